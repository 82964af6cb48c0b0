#!/usr/bin/env bash
# Installs what is missing, builds Tessaly three times (optimised, AddressSanitizer with
# UndefinedBehaviorSanitizer, ThreadSanitizer) and runs every test in each build, with a
# private PulseAudio server for the tests that use a real sound server.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}

scripts/deps.sh

source scripts/pulse-private.sh
pulse_private_start
trap pulse_private_stop EXIT

build() {  # build <dir> <sanitizer> <extra cmake args...>
  local dir=$1 san=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_WERROR=ON \
    -DTESSALY_SANITIZE="$san" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {  # run_tests <dir> <label>
  echo "=== tests: $2"
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600
}

build build/release "" -DTESSALY_BENCH=ON
run_tests build/release release

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
build build/asan address -DTESSALY_BENCH=OFF
run_tests build/asan "AddressSanitizer + UndefinedBehaviorSanitizer"

export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:second_deadlock_stack=1:halt_on_error=1"
build build/tsan thread -DTESSALY_BENCH=OFF
run_tests build/tsan ThreadSanitizer

if [ -x scripts/fuzz.sh ]; then scripts/fuzz.sh; fi
echo "all test runs passed"
