#!/usr/bin/env bash
# Noise reduction beside speex's preprocessor denoiser on speech in noise. espeak-ng speaks the
# same sentences in three voices (installed here if missing); bench_dsp_nr_compare mixes each
# with white, pink and band-limited noise at 0, 5 and 10 dB SNR, runs the receive chain with the
# pass band 300..2700 Hz, then nothing, Tessaly's noise reduction and speex's denoiser, and
# prints segmental SNR gain, noise in the pauses and speech distortion with the targets'
# verdicts (exit 1 when one fails); then bench/stoi.py gives the short-time objective
# intelligibility (STOI) of each output against the clean speech through the same chain.
#
# Not part of the test suite. Needs a built bench_dsp_nr_compare:
#   bench/nr_vs_speex.sh [build dir] [-- options of bench_dsp_nr_compare]
# (default build/release; --depth DB for Tessaly's depth, --speex DB for speex's suppression,
# --oracle for what a gain that knows the speech reaches with the same floor and frames)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  build=$1
  shift
fi
[ "${1:-}" = "--" ] && shift
program=$build/bench/bench_dsp_nr_compare
[ -x "$program" ] || { echo "nr_vs_speex: no program at $program (build it first)" >&2; exit 1; }
"$root/scripts/deps.sh" espeak-ng python3-numpy python3-scipy

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A second of silence before the speech, and a second between sentences: the pauses. sox runs
# repeatable (-R: the dither it adds when it lowers the resolution is seeded the same way each
# time), so that two runs of the bench give the same figures.
sentences=(
  "CQ contest, CQ contest, this is a test station calling and listening."
  "Your signal is five by seven, with some fading and noise on the band tonight."
  "The weather here is cloudy, the temperature is twelve degrees."
  "Thank you for the contact, seventy three and good luck in the contest."
)
for voice in en-us en-gb+m3 en-us+f3; do
  parts=()
  sox -R -n -r 8000 -c 1 -b 16 -e signed-integer "$work/gap.wav" trim 0 1
  parts+=("$work/gap.wav")
  i=0
  for s in "${sentences[@]}"; do
    espeak-ng -v "$voice" -s 150 -w "$work/$voice-$i.raw.wav" "$s"
    sox -R "$work/$voice-$i.raw.wav" -r 8000 -c 1 -b 16 -e signed-integer "$work/$voice-$i.wav" \
      norm -6
    parts+=("$work/$voice-$i.wav" "$work/gap.wav")
    i=$((i + 1))
  done
  sox -R "${parts[@]}" -t raw -r 8000 -c 1 -b 16 -e signed-integer "$work/$voice.raw"
done

mkdir "$work/out"
echo "command: $program $* --write $work/out $work/{en-us,en-gb+m3,en-us+f3}.raw"
status=0
"$program" "$@" --write "$work/out" "$work/en-us.raw" "$work/en-gb+m3.raw" "$work/en-us+f3.raw" ||
  status=$?
echo
echo "command: bench/stoi.py $work/out"
/usr/bin/python3 "$root/bench/stoi.py" "$work/out"
exit "$status"
