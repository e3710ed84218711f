#!/usr/bin/env bash
# Sequential read of a 1 GiB emulated AHCI disk under QEMU (TCG): through ahci.exe and the
# block-device protocol, against dd through the guest kernel's own ahci driver in a
# second boot. Prints MB/s of each and the ratios.
#   bench/ahci-read-bench.sh [BUILD]    BUILD: the build tree (default build)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
suite="$here/../tests/qemu/qemu-suite.sh"
out=$(mktemp -d)
"$suite" --bin "$build/bin" --work "$out/driver" ahcibench > "$out/driver.txt" 2>&1 || { cat "$out/driver.txt"; exit 1; }
"$suite" --bin "$build/bin" --work "$out/kernel" ahcibench-kernel > "$out/kernel.txt" 2>&1 || { cat "$out/kernel.txt"; exit 1; }
fig() { tr -d '\r' < "$out/$1/console.log" | awk -v n="$2" '$1 == "RESULT" && $2 == n {print $3}'; }
msg=$(fig driver ahci.exe-messages) buf=$(fig driver ahci.exe-shared-buffer) dd=$(fig kernel kernel-dd)
printf '%-34s %10s\n' "1 GiB sequential read" "MB/s"
printf '%-34s %10s\n' "ahci.exe, 256-sector requests" "$msg" "ahci.exe, shared buffer" "$buf" "kernel ahci driver, dd bs=1M" "$dd"
awk -v m="$msg" -v b="$buf" -v d="$dd" 'BEGIN { if (d > 0) printf "ratio messages/dd %.2f, shared buffer/dd %.2f\n", m / d, b / d }'
rm -rf "$out"
