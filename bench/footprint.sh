#!/usr/bin/env bash
# The program's footprint while live: CPU (percent of one core) and peak resident size with the
# display window at 1900 x 1000 on a 1920 x 1080 screen, for each display kind in turn: spectrum,
# waterfall rows, waterfall columns with scroll, four-filter, and last the display "OFF" (the
# audio path alone, the floor the views' figures are read against). Run by hand from the
# repository's root:
#
#   bench/footprint.sh [SECONDS] [BUILD_DIR]        (default 60 s per kind, build/release)
#   SERVER=pipewire KINDS=spectrum LOW_LATENCY=1 bench/footprint.sh 60
#                                                   (a private PipeWire, one kind, Low latency on)
#
# Live audio comes from a private PulseAudio (or PipeWire with pipewire-pulse): a 1000 Hz tone
# played in real time into a null sink whose monitor is the default source (PulseAudio's own sine
# source hands its samples over in bursts of up to a second, which no sound card does), and a
# null sink as the default sink; the screen is a private Xvfb. Each kind runs in a process of its
# own (bench_ui_footprint_live), so each peak is its own.
set -euo pipefail
# shellcheck source=bench/private-server.sh
source "$(dirname "$0")/private-server.sh"

RUN_SECONDS=${1:-60}
BUILD=${2:-build/release}
BENCH="$BUILD/bench/bench_ui_footprint_live"
[ -x "$BENCH" ] || { echo "build $BENCH first (-DTESSALY_BENCH=ON)" >&2; exit 2; }

T=$(mktemp -d /tmp/tessaly-footprint.XXXXXX)
mkdir -m 700 "$T/xdg" "$T/home"
export XDG_RUNTIME_DIR="$T/xdg" PULSE_SERVER="unix:$T/xdg/pulse/native" JACK_NO_START_SERVER=1
export HOME="$T/home" QT_QPA_PLATFORM=xcb
XVFB_PID=""
TONE_PID=""
SERVER_PIDS=()
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  [ -n "$TONE_PID" ] && kill "$TONE_PID" 2>/dev/null || true
  for ((i = ${#SERVER_PIDS[@]} - 1; i >= 0; i--)); do kill "${SERVER_PIDS[i]}" 2>/dev/null || true; done
  if [ -f "$T/xdg/pulse/pid" ]; then kill "$(cat "$T/xdg/pulse/pid")" 2>/dev/null || true; fi
  sleep 0.5
  rm -rf "$T"
}
trap cleanup EXIT

MODULES="
load-module module-null-sink sink_name=tone rate=8000 channels=1 format=s16le
load-module module-null-sink sink_name=out rate=8000 channels=1 format=s16le
set-default-source tone.monitor
set-default-sink out
"
private_server_start "${SERVER:-pulseaudio}" "$T" "$MODULES" ||
  { echo "the private ${SERVER:-pulseaudio} did not start" >&2; exit 1; }
sox -q -n -r 8000 -c 1 -b 16 -e signed -t raw - synth 100000 sine 1000 vol 0.5 2>/dev/null |
  pacat -p -d tone --rate=8000 --channels=1 --format=s16le & TONE_PID=$!

for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$T/xvfb.log" 2>&1 & XVFB_PID=$!
export DISPLAY=":$n"
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done

for kind in ${KINDS:-spectrum rows columns quatro off}; do
  "$BENCH" "$kind" "$RUN_SECONDS" ${LOW_LATENCY:+--low-latency} 2>>"$T/stderr.log" |
    grep -v '^$' || echo "$kind: failed" >&2
done
uptime
