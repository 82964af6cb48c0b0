#!/usr/bin/env bash
# Format and lint gates: every source file as .clang-format lays it out, and the checks of
# .clang-tidy clean on the program's sources as the given build compiles them. Fails on any
# finding. Usage: scripts/lint.sh [build-dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
jobs=${JOBS:-$(nproc)}

mapfile -t sources < <(find engine dsp display devices ui platform app tests bench \
  \( -name '*.cpp' -o -name '*.h' \) | sort)
echo "=== format: ${#sources[@]} files"
clang-format --dry-run -Werror "${sources[@]}"

echo "=== lint"
# clang-tidy parses with clang, which rejects the GCC-only vectoriser option the DSP library uses.
mkdir -p "$build/tidy"
sed -e 's/ -fvect-cost-model=[a-z]*//g' "$build/compile_commands.json" >"$build/tidy/compile_commands.json"
log="$build/tidy/findings.log"
status=0
run-clang-tidy -p "$build/tidy" -quiet -j "$jobs" \
  "^$(pwd)/(engine|dsp|display|devices|ui|platform|platform/[a-z]+|app)/[^/]*\.cpp\$" >"$log" 2>&1 || status=$?
if [ $status -ne 0 ] || grep -qE '(warning|error): ' "$log"; then
  sed -e 's/\x1b\[[0-9;]*m//g' "$log" | grep -E -A3 '(warning|error): ' || tail -n 40 "$log"
  echo "lint: findings above (full log: $log)" >&2
  exit 1
fi
echo "lint: clean"
