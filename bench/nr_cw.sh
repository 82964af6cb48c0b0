#!/usr/bin/env bash
# Noise reduction on keyed CW: bench_dsp_nr_cw keys random five-letter groups at 15, 25 and 35
# words a minute into white noise at +10 to -6 dB SNR in the 300..2700 Hz pass band, runs the
# receive chain on the block path and the low-latency path, without noise reduction and with it
# at 12 and 20 dB, and prints the tone's level inside the marks and the noise in the gaps
# against the chain without it; then Debian's multimon-ng (installed here if missing) copies
# every output with its CW decoder and the share of the text it got right is printed beside
# the same path without noise reduction.
#
# Not part of the test suite. Needs a built bench_dsp_nr_cw:
#   bench/nr_cw.sh [build dir]      (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
program=$build/bench/bench_dsp_nr_cw
[ -x "$program" ] || { echo "nr_cw: no program at $program (build it first)" >&2; exit 1; }
"$root/scripts/deps.sh" multimon-ng

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "command: $program levels"
"$program" levels
echo
echo "command: $program wav $work; multimon-ng -q -c -a MORSE_CW -t wav FILE"
"$program" wav "$work"
copy() {  # copy <path> <nr> <wpm> <snr>: the decoder's share of the text
  local wav="$work/$1-$2-$3-$4.wav"
  multimon-ng -q -c -a MORSE_CW -t wav "$wav" >"$wav.txt" 2>/dev/null || true
  "$program" score "$work/sent-$3.txt" "$wav.txt"
}
printf '%4s %4s | %-17s | %-17s | %s\n' wpm SNR "block raw nr12 nr20" \
  "low raw nr12 nr20" "NR copies at least as well (+10..0 dB), better below 0 dB"
failed=0
for wpm in 15 25 35; do
  for snr in +10 +6 +3 +0 -3 -6; do
    row=()
    verdict=ok
    for path in block low; do
      raw=$(copy "$path" raw "$wpm" "$snr")
      row+=("$raw")
      for nr in nr12 nr20; do
        c=$(copy "$path" "$nr" "$wpm" "$snr")
        row+=("$c")
        if [ "${snr#-}" = "$snr" ]; then
          awk -v c="$c" -v r="$raw" 'BEGIN { exit !(c >= r) }' || verdict=FAIL
        else
          awk -v c="$c" -v r="$raw" 'BEGIN { exit !(c > r || r >= 0.99) }' || verdict=FAIL
        fi
      done
    done
    [ "$verdict" = ok ] || failed=$((failed + 1))
    printf '%4s %4s | %5s %5s %5s | %5s %5s %5s | %s\n' "$wpm" "$snr" "${row[@]}" "$verdict"
  done
done
echo "$failed of 18 rows short of the decoder's target"
# The decoder follows a broadband envelope (no tone filter) with a threshold at two thirds of
# its peak and learns the timing from what it sees; without any noise it copies this much.
for wpm in 15 25 35; do
  printf 'without noise, %s wpm: block %s, low latency %s\n' "$wpm" \
    "$(copy block raw "$wpm" clean)" "$(copy low raw "$wpm" clean)"
done
