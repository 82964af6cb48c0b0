#!/usr/bin/env bash
# Hours of audio through the engine with the display attached, on the simulated sound card at
# full speed, with a setting changed at random every few seconds of audio, the display window
# closed and reopened now and then, and a suspend (the card held, the engine's clock 20 s on)
# every hour of audio. Reports the resident size, the thread count, the open descriptors and the
# buffers at the start, after the first hour, at half time and at the end: all should be flat,
# a line says whether the resident size grew over the second half, and one how many suspends the
# engine came back from with the sound still on. Run by hand from the repository's root:
#
#   bench/soak.sh [AUDIO_SECONDS] [SPEED] [BUILD_DIR]   (default 28800 s = 8 h, 16 x real time)
#
# 8 hours of audio are about 450,000 blocks; at 16 times real time they take 30 minutes. Faster
# runs can outpace the display on a two-core machine, which then ends the program (exit 5) as a
# display stuck for good would.
set -euo pipefail

AUDIO_SECONDS=${1:-28800}
SPEED=${2:-16}
BUILD=${3:-build/release}
BENCH="$BUILD/bench/bench_ui_soak"
[ -x "$BENCH" ] || { echo "build $BENCH first (-DTESSALY_BENCH=ON)" >&2; exit 2; }

T=$(mktemp -d /tmp/tessaly-soak.XXXXXX)
trap 'rm -rf "$T"' EXIT
mkdir -m 700 "$T/xdg" "$T/home"
status=0
XDG_RUNTIME_DIR="$T/xdg" HOME="$T/home" QT_QPA_PLATFORM=offscreen \
  "$BENCH" "$AUDIO_SECONDS" "$SPEED" || status=$?
# The program ends itself with 5 when the big buffers have run out seven times within a minute
# (the display fell behind for good, as on a machine too busy for this speed).
[ "$status" -ne 5 ] || echo "ended early: the big buffers ran out seven times within a minute (exit 5)" >&2
exit "$status"
