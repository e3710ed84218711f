#!/usr/bin/env bash
# The one test command: installs what the build and the tests need (only what is
# missing), builds, runs every test, then runs them again under AddressSanitizer +
# UndefinedBehaviorSanitizer and the thread tests under ThreadSanitizer.
#   ./test.sh            everything
#   ./test.sh --quick    the normal build's tests only
# The normal build's tests include the QEMU suite (tests/qemu): one boot of an emulated
# PC with the controllers the driver checks need.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev dosfstools mtools
          e2fsprogs ntfs-3g fdisk libhivex-bin xxd python3 parted
          libsdl2-dev libgif-dev libpng-dev xvfb xfonts-base
          clang libclang-rt-14-dev
          qemu-system-x86 linux-image-amd64 busybox-static cpio)

tools/ensure-packages.sh "${PACKAGES[@]}"

JOBS=$(nproc)
GEN=()
if command -v ninja >/dev/null; then GEN=(-G Ninja); fi

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" "${GEN[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

PASSED=0
run_tests() { # dir, extra ctest args...
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" "$@") | tee "$dir/ctest.out"
  local n
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest.out" | tail -n 1)
  PASSED=$((PASSED + ${n:-0}))
}

# One closing line over every run (each run above stops the script on a failure).
summary() { echo "all runs: $PASSED passed, 0 failed"; }

build build
run_tests build
if [ "${1:-}" = "--quick" ]; then summary; exit 0; fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build build-asan -DSANITIZE=address
run_tests build-asan

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
build build-tsan -DSANITIZE=thread
run_tests build-tsan -L tsan

# The fuzz targets of the on-disk parsers, a short fixed time each (built with clang).
if command -v clang++ >/dev/null; then
  tools/fuzz/run-fuzz.sh 14
fi

summary
