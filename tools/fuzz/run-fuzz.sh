#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in its own build folder, makes seeds with the real tools
# and this system's encoders, and runs every fuzz target for a fixed time.
#   tools/fuzz/run-fuzz.sh [seconds per target]      (default 15)
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS.
# A finding stops with the target's report; its input is left in
# <build>/fuzz-artifacts/. Inputs of open faults kept in tools/fuzz/crashes/<Target>/
# are replayed and reported, without failing the run.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
TIME=${1:-15}
JOBS=${FUZZ_JOBS:-$(nproc)}

for tool in clang clang++ python3 mkfs.fat mcopy mmd mke2fs mkntfs ntfscp sfdisk; do
  command -v "$tool" >/dev/null || { echo "run-fuzz: '$tool' is missing" >&2; exit 1; }
done

GEN=()
if command -v ninja >/dev/null; then GEN=(-G Ninja); fi
cmake -S "$ROOT" -B "$BUILD" "${GEN[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DSANITIZE=address \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$BUILD" --target fuzz_all -j "$JOBS"

BIN=$BUILD/fuzz
SEEDS=$BUILD/fuzz-seeds
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
rm -rf "$SEEDS"
TARGETS=(PartitionScan BootArea Probe Fat Ext NtfsAnalyzer NtfsDriver VolumeInfo DataRuns Lznt1 ImageHeader BlockStream BcdHive UsbConfig)
for t in "${TARGETS[@]}"; do mkdir -p "$SEEDS/$t"; done

pack() { python3 "$ROOT/tools/fuzz/pack-image.py" "$@"; }
image() { rm -f "$1"; truncate -s "$2" "$1"; }

# Volumes made by the real tools, with a few files and folders where the tool can add them.
printf 'seed file contents\n%.0s' {1..300} > "$WORK/file.txt"
head -c 9000 /dev/urandom > "$WORK/file.bin"
fat() { # name, size, mkfs.fat arguments...
  local img=$WORK/$1.img; image "$img" "$2"; shift 2
  mkfs.fat "$@" "$img" >/dev/null
  mmd -i "$img" ::/DIR ::/DIR/SUB
  mcopy -i "$img" "$WORK/file.txt" ::/README.TXT
  mcopy -i "$img" "$WORK/file.bin" "::/DIR/A long file name.bin"
  mcopy -i "$img" "$WORK/file.txt" ::/DIR/SUB/NOTE.TXT
}
fat fat12 1440K -F 12 -n FLOPPY
fat fat16 16M -F 16 -n VOL16
fat fat32 40M -F 32 -s 1 -n VOL32
mkdir -p "$WORK/tree/dir"; cp "$WORK/file.txt" "$WORK/tree/"; cp "$WORK/file.bin" "$WORK/tree/dir/"
image "$WORK/ext2.img" 4M;  mke2fs -q -F -t ext2 -b 1024 -L ext2vol -d "$WORK/tree" "$WORK/ext2.img"
image "$WORK/ext3.img" 8M;  mke2fs -q -F -t ext3 -L ext3vol -d "$WORK/tree" "$WORK/ext3.img"
ntfs() { # name, cluster bytes
  local img=$WORK/$1.img; image "$img" 8M
  mkntfs -q -F -f -c "$2" -L "$1" "$img" >/dev/null 2>&1
  ntfscp -f "$img" "$WORK/file.txt" /readme.txt >/dev/null 2>&1
  ntfscp -f "$img" "$WORK/file.bin" /data.img >/dev/null 2>&1
}
ntfs ntfs512 512
ntfs ntfs4k 4096
for v in fat12 fat16 fat32 ext2 ext3 ntfs512 ntfs4k; do
  pack "$WORK/$v.img" "$SEEDS/Probe/$v"
  head -c 8192 "$WORK/$v.img" > "$SEEDS/BootArea/$v"
  cp "$SEEDS/Probe/$v" "$SEEDS/VolumeInfo/$v"
done
for v in fat12 fat16 fat32; do cp "$SEEDS/Probe/$v" "$SEEDS/Fat/$v"; done
for v in ext2 ext3; do cp "$SEEDS/Probe/$v" "$SEEDS/Ext/$v"; done
for v in ntfs512 ntfs4k; do cp "$SEEDS/Probe/$v" "$SEEDS/NtfsAnalyzer/$v"; cp "$SEEDS/Probe/$v" "$SEEDS/NtfsDriver/$v"; done

# Partition tables made by sfdisk.
table() { # name, script
  local img=$WORK/$1.img; image "$img" 64M
  printf '%b' "$2" | sfdisk -q "$img" >/dev/null
  pack "$img" "$SEEDS/PartitionScan/$1"
}
table primaries 'label: dos\nstart=2048, size=20480, type=c\nstart=22528, size=20480, type=7, bootable\n'
table logicals 'label: dos\nstart=2048, size=8192, type=83\nstart=10240, type=5\nstart=12288, size=8192, type=b\nstart=22528, size=8192, type=7\nstart=32768, size=4096, type=82\n'
table full 'label: dos\nstart=2048, size=4096, type=6\nstart=6144, size=4096, type=e\nstart=10240, size=4096, type=16\nstart=14336, type=f\n'

# Mapping pairs (8 bytes of settings, then the pairs), LZNT1 data, our own headers,
# streams and boot-configuration hive.
printf '\0\x10\0\0\0\0\0\0\x21\x18\x34\x56\x11\x08\x20\x01\x10\0' > "$SEEDS/DataRuns/runs"
printf '\0\0\0\0\0\0\0\0\x31\x40\x00\x10\x01\x01\x20\x21\x10\x00\x02\0' > "$SEEDS/DataRuns/sparse"
printf '\x01\x01\x01\x01\x01\x01\x01\x01\x11\x05\xff\0' > "$SEEDS/DataRuns/legacy"
{ printf '\0'; head -c 6000 "$WORK/file.txt"; } > "$SEEDS/Lznt1/text"
{ printf '\1'; head -c 3000 "$WORK/file.bin"; } > "$SEEDS/Lznt1/random"
"$BIN/fuzz_seed_maker" "$SEEDS"
# USB configuration sets: a bulk-only stick and a keyboard with its class descriptor.
printf '\x09\x02\x20\x00\x01\x01\x00\x80\x32\x09\x04\x00\x00\x02\x08\x06\x50\x00\x07\x05\x81\x02\x00\x02\x00\x07\x05\x02\x02\x00\x02\x00' > "$SEEDS/UsbConfig/stick"
printf '\x09\x02\x22\x00\x01\x01\x00\xa0\x32\x09\x04\x00\x00\x01\x03\x01\x01\x00\x09\x21\x11\x01\x00\x01\x22\x3f\x00\x07\x05\x81\x03\x08\x00\x0a' > "$SEEDS/UsbConfig/keyboard"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$BUILD/fuzz-artifacts"
open=0
for t in "${TARGETS[@]}"; do
  bin=$BIN/fuzz_$t
  if [ -d "$ROOT/tools/fuzz/crashes/$t" ] && ls "$ROOT/tools/fuzz/crashes/$t"/* >/dev/null 2>&1; then
    for c in "$ROOT/tools/fuzz/crashes/$t"/*; do
      if ! FUZZ_STRICT=1 "$bin" "$c" >"$WORK/replay.log" 2>&1; then
        echo "run-fuzz: open fault, still failing: ${c#$ROOT/}"; open=$((open + 1))
      fi
    done
  fi
  corpus=$WORK/corpus-$t
  mkdir -p "$corpus"
  start=$(date +%s)
  "$bin" -max_total_time="$TIME" -timeout=10 -rss_limit_mb=2048 -max_len=400000 -print_final_stats=0 \
    -artifact_prefix="$BUILD/fuzz-artifacts/$t-" "$corpus" "$SEEDS/$t" >"$WORK/$t.log" 2>&1 || {
    tail -n 60 "$WORK/$t.log"; echo "run-fuzz: $t found a fault (input in $BUILD/fuzz-artifacts/)"; exit 1; }
  runs=$(grep -o 'Done [0-9]* runs' "$WORK/$t.log" | tail -1 || true)
  echo "run-fuzz: $t clean, $(( $(date +%s) - start )) s, ${runs:-no summary}"
done
[ "$open" -eq 0 ] || echo "run-fuzz: $open stored inputs of open faults in tools/fuzz/crashes/ still fail"
