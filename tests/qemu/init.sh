#!/bin/busybox sh
# The guest's first process: mounts the kernel's file systems, loads the interrupt
# modules, runs every scenario program with the Linux hardware backend and prints the
# totals on the serial console for the host to read.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp/quenda
for m in /modules/*.ko; do insmod "$m" || echo "module not loaded: $m"; done
export QUENDA_CONFIG=/etc/quenda.ini
passed=0
failed=0
for p in $(cat /etc/programs); do
  echo "== $p"
  /opt/vantora/bin/$p > /tmp/out.txt 2>&1
  rc=$?
  cat /tmp/out.txt
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' /tmp/out.txt | tail -n 1)
  if [ -z "$line" ]; then
    echo "FAIL $p ended ($rc) without its totals"
    failed=$((failed + 1))
  else
    passed=$((passed + ${line%% *}))
    f=${line#*, }
    failed=$((failed + ${f%% *}))
    if [ "$rc" -ne 0 ] && [ "${f%% *}" -eq 0 ]; then
      echo "FAIL $p exit code $rc"
      failed=$((failed + 1))
    fi
  fi
done
echo "qemu suite: $passed passed, $failed failed"
poweroff -f
