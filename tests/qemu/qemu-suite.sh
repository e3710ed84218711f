#!/usr/bin/env bash
# The QEMU suite: builds a guest from the host's Debian packages (linux-image-amd64's
# kernel and uio modules, busybox-static) and our programs with the libraries they load,
# boots it once under TCG with every device the named scenarios need, and turns the
# guest's "N passed, N failed" into this script's result.
#   qemu-suite.sh --bin BUILD/bin --work DIR scenario...
# Exit codes: 0 all checks passed, 1 a check failed or the guest did not report,
# 77 the machine cannot run the suite (the reason is printed).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) break ;;
  esac
done
[ -n "$bin" ] && [ -n "$work" ] && [ $# -gt 0 ] || { echo "usage: $0 --bin DIR --work DIR scenario..."; exit 1; }

skip() { echo "qemu suite skipped: $*"; exit 77; }
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 not installed (package qemu-system-x86)"
command -v cpio >/dev/null || skip "cpio not installed"
busybox=/bin/busybox
[ -x "$busybox" ] && "$busybox" --list >/dev/null 2>&1 && ! ldd "$busybox" >/dev/null 2>&1 ||
  skip "no statically linked busybox (package busybox-static)"
kernel=$(ls -1 /boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -n 1)
[ -n "$kernel" ] && [ -r "$kernel" ] || skip "no readable kernel in /boot (package linux-image-amd64)"
version=${kernel#/boot/vmlinuz-}
moddir=/lib/modules/$version/kernel/drivers/uio
[ -r "$moddir/uio.ko" ] && [ -r "$moddir/uio_pci_generic.ko" ] || skip "uio modules of $version missing"

mkdir -p "$work"
work=$(cd "$work" && pwd)
root="$work/initramfs"
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,etc,modules,opt/vantora/bin}

# programs run in the guest one after another; tools are only copied (programs start
# them); after runs on the host once the guest has ended, each a check of its own;
# modules (paths under the kernel's module tree) load in their order before the uio ones.
devices=() disks=() programs=() tools=() after=() modules=()
for s in "$@"; do
  [ -r "$here/scenarios/$s.conf" ] || { echo "no scenario $s"; exit 1; }
  # shellcheck source=/dev/null
  . "$here/scenarios/$s.conf"
done
for d in "${disks[@]}"; do
  rm -f "$work/${d%%:*}"
  truncate -s "${d#*:}" "$work/${d%%:*}"
done

# Our programs with every library they load, at the host's paths.
copy_with_libs() {
  local f=$1 dest=$2
  cp "$f" "$dest"
  ldd "$f" | awk '$3 ~ /^\//{print $3} $1 ~ /^\//{print $1}' | while read -r lib; do
    [ -e "$root$lib" ] || { mkdir -p "$root$(dirname "$lib")"; cp -L "$lib" "$root$lib"; }
  done
}
for p in "${programs[@]}" "${tools[@]}"; do
  [ -x "$bin/$p" ] || { echo "program $p not built in $bin"; exit 1; }
  copy_with_libs "$bin/$p" "$root/opt/vantora/bin/"
done
for lib in "$bin"/libqruntime.so; do copy_with_libs "$lib" "$root/opt/vantora/bin/"; done
printf '%s\n' "${programs[@]}" > "$root/etc/programs"

cp "$busybox" "$root/bin/busybox"
cp "$moddir/uio.ko" "$moddir/uio_pci_generic.ko" "$root/modules/"
n=10
for m in "${modules[@]}"; do
  cp "/lib/modules/$version/kernel/$m" "$root/modules/$n-$(basename "$m")" || { echo "module $m missing"; exit 1; }
  n=$((n + 1))
done
# The DMA window: 4 MiB at 128 MiB, kept from the kernel by memmap= below.
dma_base=0x8000000 dma_size=0x400000
cat > "$root/etc/quenda.ini" <<INI
[runtime]
root = /tmp/quenda
[hw]
backend = linux
dmaBase = $dma_base
dmaSize = $dma_size
INI
cp "$here/init.sh" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/initramfs.cpio" || { echo "initramfs not made"; exit 1; }

log="$work/console.log"
start=$(date +%s)
# KVM guests hang on these machines: always TCG.
timeout 300 qemu-system-x86_64 -accel tcg -M pc -m 512 -nographic -no-reboot \
  -kernel "$kernel" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 nokaslr quiet memmap=4M\$$dma_base" \
  "${devices[@]}" > "$log" 2>&1 < /dev/null
rc=$?
end=$(date +%s)
tr -d '\r' < "$log" | sed -n '/^== /,$p'
echo "boot and checks: $((end - start)) s"
line=$(tr -d '\r' < "$log" | grep -E '^qemu suite: [0-9]+ passed, [0-9]+ failed$' | tail -n 1)
if [ -z "$line" ]; then
  echo "the guest ended (qemu exit $rc) without its totals; console log: $log"
  tail -n 30 "$log"
  exit 1
fi
echo "$line"
n_passed=$(echo "$line" | sed 's/qemu suite: \([0-9]*\) passed.*/\1/')
n_failed=$(echo "$line" | sed 's/.* \([0-9]*\) failed/\1/')
for a in "${after[@]}"; do
  $a || n_failed=$((n_failed + 1))
done
[ "$n_failed" -eq 0 ] && [ "$n_passed" -gt 0 ]
