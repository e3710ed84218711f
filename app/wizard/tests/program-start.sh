#!/usr/bin/env bash
# The vantora program itself, started as a user starts it (headless, on small demo
# disks): it must keep running once the wizard is up and its drive detection has
# started, and end on a signal. A main that returned at once took the process down
# with it while the detection thread still ran.
#   program-start.sh BIN_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
bin=$1 src=$2 work=$3
rm -rf "$work"
"$src/tools/demo/demo-disks.sh" "$work" small >/dev/null
export QUENDA_CONFIG="$work/quenda.ini"
log="$work/root/logs/vantora.log"
"$bin/vantora" --headless >"$work/stdout" 2>&1 &
pid=$!
# The detection thread writes this line once it waits for the last kind of service.
for _ in $(seq 1 600); do
  grep -q "Wait for UHCI Services" "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid" && code=0 || code=$?
  echo "vantora ended by itself (exit $code) before its drive detection was done"
  cat "$log" 2>/dev/null || true
  exit 1
fi
grep -q "Wait for UHCI Services" "$log" || { echo "no detection lines in $log"; kill -9 "$pid"; exit 1; }
# The old fault killed the process within milliseconds of this point: give it three
# seconds to go (a slow machine can only hide the fault, never fail a sound program).
for _ in $(seq 1 30); do
  kill -0 "$pid" 2>/dev/null || { echo "vantora ended after its drive detection started"; exit 1; }
  sleep 0.1
done
kill -TERM "$pid"
wait "$pid" || true
echo "vantora kept running until it was stopped"
