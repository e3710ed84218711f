#!/usr/bin/env bash
# The disks of the ahcicopy scenario.
#   ahcicopy-disks.sh make DIR    source disk (MBR; FAT32, ext4 and NTFS with data) and a
#                                 blank target of the same size
#   ahcicopy-disks.sh check DIR   the target's file systems checked by their own tools,
#                                 then the target compared with the source
set -uo pipefail
what=$1 dir=$2
src="$dir/copy-source.img" tgt="$dir/copy-target.img" tmp="$dir/copy-parts"
# Partitions: start and size in sectors.
fat_start=2048 ext_start=83968 ntfs_start=165888 part_size=81920

fail() { echo "FAIL host: $*"; exit 1; }
part() { dd if="$1" of="$2" bs=512 skip="$3" count="$part_size" status=none; }

make() {
  rm -rf "$tmp" "$src" "$tgt"
  mkdir -p "$tmp/files/docs" || return 1
  truncate -s 128M "$src" "$tgt" || return 1
  printf 'label: dos\nstart=%s, size=%s, type=c\nstart=%s, size=%s, type=83\nstart=%s, size=%s, type=7\n' \
    $fat_start $part_size $ext_start $part_size $ntfs_start $part_size | sfdisk -q "$src" || return 1
  head -c 3M /dev/urandom > "$tmp/files/big.bin"
  head -c 700K /dev/urandom > "$tmp/files/docs/mid.bin"
  seq 1 20000 > "$tmp/files/docs/numbers.txt"
  local p="$tmp/part.img"
  rm -f "$p"; truncate -s $((part_size * 512)) "$p"
  mkfs.fat -F 32 -h $fat_start -n VANTORA "$p" >/dev/null || return 1
  mcopy -s -i "$p" "$tmp/files/big.bin" "$tmp/files/docs" ::/ || return 1
  dd if="$p" of="$src" bs=512 seek=$fat_start conv=notrunc status=none || return 1
  rm -f "$p"; truncate -s $((part_size * 512)) "$p"
  mke2fs -q -F -t ext4 -d "$tmp/files" "$p" || return 1
  dd if="$p" of="$src" bs=512 seek=$ext_start conv=notrunc status=none || return 1
  rm -f "$p"; truncate -s $((part_size * 512)) "$p"
  mkntfs -q -Q -F -s 512 -p $ntfs_start -H 255 -S 63 "$p" >/dev/null 2>&1 || return 1
  ntfscp -q "$p" "$tmp/files/big.bin" big.bin >/dev/null || return 1
  ntfscp -q "$p" "$tmp/files/docs/numbers.txt" numbers.txt >/dev/null || return 1
  dd if="$p" of="$src" bs=512 seek=$ntfs_start conv=notrunc status=none || return 1
  rm -f "$p"
}

check() {
  local p="$tmp/check.img"
  rm -f "$p"; part "$tgt" "$p" $fat_start
  fsck.fat -n "$p" >/dev/null || fail "fsck.fat finds faults in the target's FAT32 partition"
  rm -f "$p"; part "$tgt" "$p" $ext_start
  e2fsck -fn "$p" >/dev/null 2>&1 || fail "e2fsck finds faults in the target's ext4 partition"
  rm -f "$p"; part "$tgt" "$p" $ntfs_start
  ntfsfix -n "$p" >/dev/null 2>&1 || fail "ntfsfix finds faults in the target's NTFS partition"
  rm -f "$p"
  cmp "$src" "$tgt" || fail "the target differs from the source"
  echo "PASS host: the copied disk's file systems are sound and it equals the source"
}

case "$what" in
  make) make ;;
  check) check ;;
  *) echo "usage: $0 make|check DIR"; exit 1 ;;
esac
