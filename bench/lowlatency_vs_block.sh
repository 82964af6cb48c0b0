#!/usr/bin/env bash
# Compares tessaly-filter --low-latency with the block path on noise and speech: each filter
# setting runs both ways over the same input, and the level of every 100 Hz band of the two
# outputs (sox's sinc band-pass and stat) is printed with their difference, the largest
# difference among bands within 40 dB of the loudest last (a band 100 Hz wide of the noise is
# about 40 dB below full scale, so deeper bands sit at the 16-bit output's own floor). The
# low-latency path's response is the block filter's minimum-phase twin, so the band levels
# should agree; the waveforms do not (the phase differs). The automatic notcher adapts to what
# it hears, so there the two paths may differ by a fraction of a dB.
# Run by hand from the repository's root:
#
#   bench/lowlatency_vs_block.sh [BUILD_DIR]          (default build/release)
set -euo pipefail

BUILD=${1:-build/release}
FILTER="$BUILD/app/tessaly-filter"
[ -x "$FILTER" ] || { echo "build $FILTER first" >&2; exit 2; }
"$(dirname "$0")/../scripts/deps.sh" espeak-ng sox

T=$(mktemp -d /tmp/tessaly-lowlat.XXXXXX)
trap 'rm -rf "$T"' EXIT

# Ten seconds of white noise, and a minute of synthetic speech over a little noise.
sox -n -r 8000 -c 1 -b 16 "$T/noise.wav" synth 10 whitenoise vol 0.3
espeak-ng -w "$T/speech-raw.wav" -s 150 \
  "Tessaly filters the receiver's audio in real time. This is a test of the low latency path \
against the block path, with the same filter shapes, on speech. CQ CQ CQ de test test, \
please copy, over. The quick brown fox jumps over the lazy dog, again and again and again." 2>/dev/null
sox "$T/speech-raw.wav" -r 8000 -c 1 -b 16 "$T/speech-clean.wav"
sox -n -r 8000 -c 1 -b 16 "$T/hiss.wav" synth "$(soxi -D "$T/speech-clean.wav")" whitenoise vol 0.01
sox -m "$T/speech-clean.wav" "$T/hiss.wav" "$T/speech.wav"

band_db() {  # FILE LO HI -> RMS level of the band in dB
  local rms
  rms=$(sox "$1" -n sinc "$2-$3" stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
  awk -v r="$rms" 'BEGIN { if (r <= 0) r = 1e-9; printf "%.2f", 20 * log(r) / log(10) }'
}

compare() {  # NAME INPUT OPTIONS...
  local name=$1 input=$2
  shift 2
  "$FILTER" "$@" "$input" "$T/block.wav"
  "$FILTER" --low-latency "$@" "$input" "$T/low.wav"
  local lines=() top=-999 lo
  for lo in $(seq 100 100 3800); do
    local b l
    b=$(band_db "$T/block.wav" "$lo" "$((lo + 100))")
    l=$(band_db "$T/low.wav" "$lo" "$((lo + 100))")
    lines+=("$lo $b $l")
    top=$(awk -v a="$top" -v b="$b" 'BEGIN { print (b > a ? b : a) }')
  done
  printf '%s (%s):\n' "$name" "$*"
  printf '%s\n' "${lines[@]}" | awk -v top="$top" '
    { d = $3 - $2; if ($2 > top - 40 && (d < 0 ? -d : d) > worst) worst = (d < 0 ? -d : d)
      printf "  %4d-%4d Hz  block %7.2f dB  low latency %7.2f dB  diff %+6.2f\n", $1, $1 + 100, $2, $3, d }
    END { printf "  largest difference within 40 dB of the loudest band: %.2f dB\n", worst }'
}

compare noise "$T/noise.wav" --pass 300-2700
compare noise "$T/noise.wav" --pass 300-2700 --stop 1000/200 --snr
compare speech "$T/speech.wav" --pass 300-2700
compare speech "$T/speech.wav" --notcher --pass 200-3000
