#!/usr/bin/env bash
# Whole-process benchmark of tessaly-filter beside sox on the same audio: ten minutes of 16-bit
# mono noise with two tones at 8008 Hz, filtered to the pass band 300..2700 Hz by each program
# (tessaly-filter --pass 300-2700, sox's sinc 300-2700). Each program runs three times; the best
# user+system time and the best wall time are printed with the ratio tessaly-filter / sox.
#
# Not part of the test suite. Needs sox and a built tessaly-filter:
#   bench/filter_vs_sox.sh [path/to/tessaly-filter]     (default build/release/app/tessaly-filter)
# MINUTES (default 10) and RUNS (default 3) change the length of the audio and the runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
filter=${1:-$root/build/release/app/tessaly-filter}
minutes=${MINUTES:-10}
runs=${RUNS:-3}

command -v sox >/dev/null || { echo "filter_vs_sox: sox is not installed" >&2; exit 1; }
[ -x "$filter" ] || { echo "filter_vs_sox: no program at $filter (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))

# Noise and two tones, one in the pass band and one above it, mixed into one 16-bit file.
sox -n -r 8008 -c 1 -b 16 "$work/noise.wav" synth "$seconds" whitenoise vol 0.2
sox -n -r 8008 -c 1 -b 16 "$work/low.wav" synth "$seconds" sine 1000 vol 0.2
sox -n -r 8008 -c 1 -b 16 "$work/high.wav" synth "$seconds" sine 3500 vol 0.2
sox -m "$work/noise.wav" "$work/low.wav" "$work/high.wav" -r 8008 -c 1 -b 16 -e signed-integer \
  "$work/in.wav"
rm -f "$work/noise.wav" "$work/low.wav" "$work/high.wav"

# best <label> <command...>: runs the command $runs times and prints "cpu wall" of the best
# runs (user+system and wall chosen separately), in seconds.
best() {
  local label=$1 cpu wall bestCpu="" bestWall=""
  shift
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%U %S %e" -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
      echo "filter_vs_sox: $label failed:" >&2
      cat "$work/err" >&2
      exit 1
    }
    read -r user sys wall <"$work/time"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    if [ -z "$bestCpu" ] || awk -v a="$cpu" -v b="$bestCpu" 'BEGIN { exit !(a < b) }'; then
      bestCpu=$cpu
    fi
    if [ -z "$bestWall" ] || awk -v a="$wall" -v b="$bestWall" 'BEGIN { exit !(a < b) }'; then
      bestWall=$wall
    fi
  done
  echo "$bestCpu $bestWall"
}

read -r tessCpu tessWall < <(best tessaly-filter "$filter" --pass 300-2700 "$work/in.wav" \
  "$work/tessaly.wav")
read -r soxCpu soxWall < <(best sox sox "$work/in.wav" "$work/sox.wav" sinc 300-2700)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo "audio: $minutes min, 8008 Hz, 16-bit mono noise + 1000 Hz + 3500 Hz; best of $runs runs"
printf '%-16s %10s %10s\n' "" "user+sys s" "wall s"
printf '%-16s %10s %10s\n' "tessaly-filter" "$tessCpu" "$tessWall"
printf '%-16s %10s %10s\n' "sox sinc" "$soxCpu" "$soxWall"
printf '%-16s %10s %10s\n' "ratio" "$(ratio "$tessCpu" "$soxCpu")" "$(ratio "$tessWall" "$soxWall")"
