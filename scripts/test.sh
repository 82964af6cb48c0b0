#!/usr/bin/env bash
# Installs what is missing, builds Tessaly three times (optimised, AddressSanitizer with
# UndefinedBehaviorSanitizer and LeakSanitizer, ThreadSanitizer) and runs every test in each
# build, with a private PulseAudio server for the tests that use a real sound server; the sound
# driver's own cases run once more on a private PipeWire. The optimised build is also the one
# the format and lint gates check (scripts/lint.sh): a finding fails the run, and its Debian
# package is built and checked (scripts/package-check.sh).
#
# Then the arm64 build (a Raspberry Pi's): cross-built optimised, its suite run here under
# qemu-user against the same private PulseAudio, with tessaly-filter compared to the PC build's
# on the same input, and its Debian package built and checked. The default run takes the
# suites of dsp, engine, display and ui there; `scripts/test.sh --arch arm64` runs only the
# arm64 stage, with every test.
#
#   scripts/test.sh [--arch arm64]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}

only_arch=
if [ "${1:-}" = "--arch" ]; then
  only_arch=${2:?"--arch needs a Debian architecture (arm64)"}
  [ "$only_arch" = arm64 ] || { echo "test.sh: no cross build for '$only_arch' (arm64 is known)" >&2; exit 2; }
fi

scripts/deps.sh
scripts/deps.sh --arch arm64

source scripts/pulse-private.sh
source scripts/pipewire-private.sh
pulse_private_start
trap 'pipewire_private_stop; pulse_private_stop' EXIT

build() {  # build <dir> <sanitizer> <extra cmake args...>
  local dir=$1 san=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_WERROR=ON \
    -DTESSALY_SANITIZE="$san" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

passed=0
failed=0
RUN_ENV=()  # variables the tests of run_tests see besides the script's own
run_tests() {  # run_tests <dir> <label> <log name> [ctest arguments...]
  local dir=$1 log="$1/$3" status=0
  echo "=== tests: $2"
  shift 3
  env "${RUN_ENV[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "$@" |
    tee "$log" || status=$?
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + ${total:-0} - ${bad:-0}))
  failed=$((failed + ${bad:-0}))
  return $status
}

# The libpulse driver's conformance and real-device cases once more, through PipeWire's
# PulseAudio server; where PipeWire is not there or does not start, they ran on PulseAudio only.
run_pipewire_cases() {  # run_pipewire_cases <dir> <label>
  if ! pipewire_private_start; then
    echo "=== PipeWire did not start: the sound driver's cases ran on PulseAudio only ($2)"
    pipewire_private_stop
    return 0
  fi
  local status=0
  RUN_ENV=("${PIPEWIRE_ENV[@]}")
  run_tests "$1" "$2, the sound driver's cases on PipeWire" ctest-pipewire.log \
    -R 'DriverConformance.*"pulse"|RealWave.*"pulse"' || status=$?
  RUN_ENV=()
  pipewire_private_stop
  return $status
}

# The arm64 stage: the optimised tree cross-built, its tests under qemu-user (which the kernel
# starts for each arm64 program, scripts/deps.sh registers it), then its package. Cases that
# need what the emulator lacks skip with the reason, printed at the end of the stage.
arm64_stage() {  # arm64_stage all|core
  local start=$SECONDS labels=()
  echo "=== arm64 (cross-built, tests under qemu-user)"
  build build/arm64 "" --toolchain cmake/aarch64-linux-gnu.cmake -DTESSALY_BENCH=OFF
  [ "$1" = all ] || labels=(-L '^(dsp|engine|app|display|ui)$')
  # The PC build's tessaly-filter, for the comparison of the two on the same input.
  cmake --build build/release -j "$jobs" --target tessaly-filter >/dev/null
  local status=0
  RUN_ENV=(TESSALY_FILTER_OTHER="$root/build/release/app/tessaly-filter")
  run_tests build/arm64 "arm64 under qemu-user${labels:+ (dsp, engine, display, ui)}" \
    ctest-summary.log "${labels[@]}" || status=$?
  RUN_ENV=()
  grep -ho 'this system (qemu-user?)[^"]*$' build/arm64/Testing/Temporary/LastTest.log |
    sort | uniq -c | sed 's/^ */=== left out under qemu-user (cases): /' || true
  [ $status -eq 0 ] || return $status
  scripts/package-check.sh --arch arm64 build/arm64
  echo "=== arm64 stage: $((SECONDS - start)) s"
}

if [ -n "$only_arch" ]; then
  # The PC build only as far as the comparison needs it.
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_WERROR=ON \
    -DTESSALY_SANITIZE= -DTESSALY_BENCH=ON >/dev/null
  arm64_stage all
  echo "tests: $passed passed, $failed failed"
  exit 0
fi

build build/release "" -DTESSALY_BENCH=ON
scripts/lint.sh build/release
run_tests build/release release ctest-summary.log
run_pipewire_cases build/release release
# The Debian package of the optimised build: lintian, the validators, the installed programs.
scripts/package-check.sh build/release

# LeakSanitizer checks every test program at its end; tests/lsan.supp lists the system
# libraries' own leaks.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:verify_asan_link_order=0"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
build build/asan address -DTESSALY_BENCH=OFF
# While PortAudio looks for devices, ALSA loads its a52 plugin, which brings libpixman, and
# unloads it again: what pixman's constructor allocated is then lost, in a library no longer
# there for a suppression to name. Loaded from the start, pixman stays to the end. (awk reads
# the whole list: leaving early would end ldconfig on a broken pipe, and the script with it.)
pixman=$(ldconfig -p | awk '$1 == "libpixman-1.so.0" && !found { print $NF; found = 1 }')
LD_PRELOAD="$pixman" run_tests build/asan "AddressSanitizer + UndefinedBehaviorSanitizer" \
  ctest-summary.log
LD_PRELOAD="$pixman" run_pipewire_cases build/asan "AddressSanitizer + UndefinedBehaviorSanitizer"

export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:second_deadlock_stack=1:halt_on_error=1"
build build/tsan thread -DTESSALY_BENCH=OFF
run_tests build/tsan ThreadSanitizer ctest-summary.log
run_pipewire_cases build/tsan ThreadSanitizer

if [ -x scripts/fuzz.sh ]; then scripts/fuzz.sh; fi

# No sanitizer for the arm64 tree: the sanitizer options above are the PC builds'.
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
arm64_stage core
echo "tests: $passed passed, $failed failed"
