#!/usr/bin/env bash
# The one run command: installs what is missing (as ./test.sh does), builds, makes the
# demo disks and their configuration on the first start, and starts vantora in a window.
#   ./run.sh              the demo disks (build/demo), an SDL window
#   ./run.sh --headless   the same without a window (the program runs on, unseen)
# With QUENDA_CONFIG set, that configuration is used and no demo disks are made.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libsdl2-dev libgif-dev
          libpng-dev dosfstools mtools e2fsprogs ntfs-3g fdisk python3)
tools/ensure-packages.sh "${PACKAGES[@]}"

GEN=()
if command -v ninja >/dev/null; then GEN=(-G Ninja); fi
cmake -S . -B build "${GEN[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target vantora svc.spidisk.srv svc.sbp2disk.srv

if [ -z "${QUENDA_CONFIG:-}" ]; then
  demo="$PWD/build/demo"
  if [ ! -e "$demo/quenda.ini" ]; then
    echo "Making the demo disks in $demo"
    tools/demo/demo-disks.sh "$demo"
  fi
  export QUENDA_CONFIG="$demo/quenda.ini"
  echo "Demo disks: $demo/source.img (FAT32, ext3, NTFS), $demo/target.img (empty), $demo/backup.img (FAT32)"
fi
root=$(sed -n 's/^[[:space:]]*root[[:space:]]*=[[:space:]]*//p' "$QUENDA_CONFIG" | head -n 1)
case "$root" in
  "") root="$PWD/build/bin/root" ;;
  /*) ;;
  *) root="$(cd "$(dirname "$QUENDA_CONFIG")" && pwd)/$root" ;;
esac
echo "Configuration: $QUENDA_CONFIG"
echo "Logs: $root/logs (vantora.log, scsi.0.log)"
exec build/bin/vantora "$@"
