#!/usr/bin/env bash
# Makes the demo disks (image files) and a runtime configuration that offers them:
#   source.img   a FAT32, an ext3 and an NTFS partition, each with a few files
#   target.img   an empty disk, larger than the source
#   backup.img   one FAT32 partition to back disks up to
#   quenda.ini   the configuration: runtime root <dir>/root (logs in root/logs), the
#                three disks as SCSI disks of the runtime's disk stand-in
#   files/       the files put on the source, for comparing what a copy read back
#
#   tools/demo/demo-disks.sh DIR [demo|small|bench]
# "small" makes disks of tens of MiB (the journeys); "demo" (default) a few hundred;
# "bench" 4 GiB partitions with 1.6 GiB used in all (the wizard benchmark).
# The disks are sparse files. An existing DIR/quenda.ini is left alone.
set -euo pipefail

dir=${1:?usage: demo-disks.sh DIR [demo|small]}
scale=${2:-demo}
export PATH="$PATH:/usr/sbin:/sbin"

case "$scale" in
  small) fat=40 ext=12 ntfs=12 target=100 backup=100 fill=64 ;;
  demo)  fat=256 ext=128 ntfs=128 target=1024 backup=1024 fill=4096 ;;
  bench) fat=4096 ext=4096 ntfs=4096 target=16384 backup=1024 fill=$((540 * 1024)) ;;
  *) echo "demo-disks.sh: unknown size '$scale' (demo, small or bench)" >&2; exit 2 ;;
esac

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ -e "$dir/quenda.ini" ]; then exit 0; fi
work="$dir/.parts"
rm -rf "$work" "$dir/files"
mkdir -p "$work" "$dir/files/fat/DOCS" "$dir/files/ext/docs" "$dir/files/ntfs"

# The files: a text, a binary of fill KiB, one in a folder.
for fs in fat ext ntfs; do
  printf 'Vantora demo disk, %s partition.\nCopy it, back it up, restore it.\n' "$fs" >"$dir/files/$fs/README.TXT"
  head -c $((fill * 1024)) /dev/urandom >"$dir/files/$fs/DATA.BIN"
done
printf 'a file in a folder\n' >"$dir/files/fat/DOCS/NOTE.TXT"
printf 'a file in a folder\n' >"$dir/files/ext/docs/note.txt"

mib=2048  # sectors per MiB
fat_start=2048
ext_start=$((fat_start + fat * mib))
ntfs_start=$((ext_start + ext * mib))
source_sectors=$((ntfs_start + ntfs * mib + 2048))

# put PART DISK START: copies a partition image into a disk at a sector.
put() { dd if="$1" of="$2" bs=512 seek="$3" conv=notrunc,sparse status=none; }

truncate -s $((source_sectors * 512)) "$dir/source.img"
sfdisk -q "$dir/source.img" <<SFDISK
label: dos
start=$fat_start, size=$((fat * mib)), type=c
start=$ext_start, size=$((ext * mib)), type=83
start=$ntfs_start, size=$((ntfs * mib)), type=7
SFDISK

truncate -s "${fat}M" "$work/fat.img"
# (one-sector clusters: a FAT32 volume of tens of MiB has enough clusters only so)
cluster=(); if [ "$scale" = small ]; then cluster=(-s 1); fi
mkfs.fat -F 32 "${cluster[@]}" -h "$fat_start" -n DEMOFAT "$work/fat.img" >/dev/null
mcopy -s -i "$work/fat.img" "$dir/files/fat/README.TXT" "$dir/files/fat/DATA.BIN" "$dir/files/fat/DOCS" ::/
put "$work/fat.img" "$dir/source.img" "$fat_start"

truncate -s "${ext}M" "$work/ext.img"
mke2fs -q -F -t ext3 -L demo-ext3 -d "$dir/files/ext" "$work/ext.img"
put "$work/ext.img" "$dir/source.img" "$ext_start"

truncate -s "${ntfs}M" "$work/ntfs.img"
# (mkntfs says on standard error that an image file is not a block device)
mkntfs -q -F -Q -s 512 -p "$ntfs_start" -H 255 -S 63 -L DemoNTFS "$work/ntfs.img" >"$work/mkntfs.log" 2>&1 ||
  { cat "$work/mkntfs.log" >&2; exit 1; }
for f in README.TXT DATA.BIN; do ntfscp -q -f "$work/ntfs.img" "$dir/files/ntfs/$f" "$f" >/dev/null; done
put "$work/ntfs.img" "$dir/source.img" "$ntfs_start"

truncate -s "${target}M" "$dir/target.img"

truncate -s "${backup}M" "$dir/backup.img"
sfdisk -q "$dir/backup.img" <<SFDISK
label: dos
start=2048, type=c
SFDISK
truncate -s $(((backup - 1) * 1024 * 1024)) "$work/backup.img"
mkfs.fat -F 32 -h 2048 -n BACKUP "$work/backup.img" >/dev/null
put "$work/backup.img" "$dir/backup.img" 2048
rm -rf "$work"

mkdir -p "$dir/root/logs"
cat >"$dir/quenda.ini" <<INI
; Written by the demo set-up. Every disk the program may open is named here: add a
; [blockdev] section to offer another image file or a drive (path = /dev/sdX).
[runtime]
root = root
; display = headless

[sysinfo]
; the disks come from this file: the IDE and AHCI driver programs are not started
; (on Linux they reach no controller unless [hw] backend = linux is set up)
11 = 0x210

[blockdev]
name = SCSI000
path = source.img
model = Demo Source

[blockdev]
name = SCSI010
path = target.img
model = Demo Target

[blockdev]
name = SCSI020
path = backup.img
model = Demo Backup
INI
