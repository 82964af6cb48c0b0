#!/usr/bin/env bash
# Noise reduction on keyed CW: bench_dsp_nr_cw keys random five-letter groups at 15, 25 and 35
# words a minute into white noise at +10 to -6 dB SNR in the 300..2700 Hz pass band, runs the
# receive chain on the block path and the low-latency path, without noise reduction and with it
# at 12 and 20 dB, and prints the tone's level inside the marks and the noise in the gaps
# against the chain without it; then Debian's multimon-ng (installed here if missing) copies
# every output with its CW decoder and the share of the text it got right is printed beside
# the same path without noise reduction: first with the decoder's own automatic threshold and
# timing, then set as an operator sets it: the speed at the sent one (dit and gap 1200 / wpm
# ms, automatic timing off) and the threshold knob at its best for the file (automatic
# threshold off; the best copy over a fixed ladder of thresholds, 0.5 dB apart from 250 to
# 16000, the same for every file).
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
# table <copy function> <what>: the target's verdict for every speed and SNR, and the count short.
table() {
  local copier=$1 failed=0 wpm snr path nr raw c verdict row
  printf '%4s %4s | %-17s | %-17s | %s\n' wpm SNR "block raw nr12 nr20" \
    "low raw nr12 nr20" "NR copies at least as well (+10..0 dB), better below 0 dB"
  for wpm in 15 25 35; do
    for snr in +10 +6 +3 +0 -3 -6; do
      row=()
      verdict=ok
      for path in block low; do
        raw=$("$copier" "$path" raw "$wpm" "$snr")
        row+=("$raw")
        for nr in nr12 nr20; do
          c=$("$copier" "$path" "$nr" "$wpm" "$snr")
          row+=("$c")
          if [ "${snr#-}" = "$snr" ]; then
            awk -v c="$c" -v r="$raw" 'BEGIN { exit !(c >= r) }' || verdict=FAIL
          else
            awk -v c="$c" -v r="$raw" 'BEGIN { exit !(c > r || r >= 0.99) }' || verdict=FAIL
          fi
        done
      done
      [ "$verdict" = ok ] || failed=$((failed + 1))
      # Random five-letter groups in place of the copy score 0.18 against the text.
      if printf '%s\n' "${row[@]}" | awk '$1 >= 0.3 { found = 1 } END { exit found }'; then
        verdict="$verdict (every copy at chance)"
      fi
      printf '%4s %4s | %5s %5s %5s | %5s %5s %5s | %s\n' "$wpm" "$snr" "${row[@]}" "$verdict"
    done
  done
  echo "$failed of 18 rows short of the decoder's target ($2)"
}
table copy "automatic decoder"
# The decoder follows a broadband envelope (no tone filter) with a threshold at two thirds of
# its peak and learns the timing from what it sees; without any noise it copies this much.
for wpm in 15 25 35; do
  printf 'without noise, %s wpm: block %s, low latency %s\n' "$wpm" \
    "$(copy block raw "$wpm" clean)" "$(copy low raw "$wpm" clean)"
done

echo
# The threshold ladder: 250 to 16000 in steps of 0.5 dB (the decoder's envelope units; a clean
# mark of this bench lies near 2500).
ladder=$(awk 'BEGIN { for (i = 0; i <= 72; i++) printf "%d ", 250 * 2 ^ (i / 12) }')
echo "operator-set decoder: multimon-ng -q -c -a MORSE_CW -d DIT -g DIT -y -x -o T -t wav FILE,"
echo "DIT = 1200 / wpm ms, the best copy over T from 250 to 16000 in steps of 0.5 dB"
best_of() {  # best_of <wav> <wpm>: prints the file and its best share over the ladder
  local best=0.00 c t dit=$((1200 / $2))
  for t in $ladder; do
    multimon-ng -q -c -a MORSE_CW -d "$dit" -g "$dit" -y -x -o "$t" -t wav "$1" \
      >"$1.set.txt" 2>/dev/null || true
    c=$("$program" score "$work/sent-$2.txt" "$1.set.txt")
    best=$(awk -v c="$c" -v b="$best" 'BEGIN { print (c > b ? c : b) }')
  done
  echo "$1 $best"
}
export -f best_of
export ladder program work
# Every file at once, eight at a time; the names are <path>-<nr>-<wpm>-<snr>.wav.
for wav in "$work"/*.wav; do
  name=${wav##*/}
  rest=${name#*-*-}
  printf '%s %s\n' "$wav" "${rest%%-*}"
done >"$work/files.txt"
# shellcheck disable=SC2016  # the arguments expand in the shell xargs starts
xargs -P 8 -n 2 bash -c 'best_of "$0" "$1"' <"$work/files.txt" >"$work/best.txt"
copy_set() {  # copy_set <path> <nr> <wpm> <snr>: the file's best share over the ladder
  awk -v f="$work/$1-$2-$3-$4.wav" '$1 == f { print $2 }' "$work/best.txt"
}
table copy_set "operator-set decoder"
echo "(at chance: every copy of the row below 0.3; random groups in place of a copy score 0.18)"
for wpm in 15 25 35; do
  printf 'without noise, %s wpm: block %s, low latency %s\n' "$wpm" \
    "$(copy_set block raw "$wpm" clean)" "$(copy_set low raw "$wpm" clean)"
done
