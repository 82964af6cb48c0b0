#!/usr/bin/env bash
# What following the rig costs: the program live (a 1000 Hz tone coming in, the display window
# showing it) with the rig link polling Hamlib's dummy rig through a rigctld, beside the same
# program without the link, each for SECONDS; then the rigctld round trip of each poll as the
# link measured it. Run by hand from the repository's root:
#
#   bench/rig_link.sh [SECONDS] [BUILD_DIR] [POLLS]     (default 600 s, build/release, 4 a second)
#   ROUNDS=1 bench/rig_link.sh 600                      (one run of each instead of two)
#
# The runs take turns (without, with, without, with) so that a machine that gets busier or
# quieter meanwhile weighs on both alike. The sound server is a private PulseAudio, the screen a
# private Xvfb, the rigctld listens on loopback only; everything is ended at the end.
set -euo pipefail
# shellcheck source=bench/private-server.sh
source "$(dirname "$0")/private-server.sh"

RUN_SECONDS=${1:-600}
BUILD=${2:-build/release}
POLLS=${3:-4}
BENCH="$BUILD/bench/bench_ui_rig_live"
[ -x "$BENCH" ] || { echo "build $BENCH first (-DTESSALY_BENCH=ON)" >&2; exit 2; }
command -v rigctld >/dev/null || { echo "rigctld is not installed (libhamlib-utils)" >&2; exit 2; }

T=$(mktemp -d /tmp/tessaly-riglink.XXXXXX)
mkdir -m 700 "$T/xdg" "$T/home"
export XDG_RUNTIME_DIR="$T/xdg" PULSE_SERVER="unix:$T/xdg/pulse/native" JACK_NO_START_SERVER=1
export HOME="$T/home" QT_QPA_PLATFORM=xcb
XVFB_PID=""
TONE_PID=""
RIGCTLD_PID=""
SERVER_PIDS=()
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  [ -n "$TONE_PID" ] && kill "$TONE_PID" 2>/dev/null || true
  [ -n "$RIGCTLD_PID" ] && kill "$RIGCTLD_PID" 2>/dev/null || true
  for ((i = ${#SERVER_PIDS[@]} - 1; i >= 0; i--)); do kill "${SERVER_PIDS[i]}" 2>/dev/null || true; done
  if [ -f "$T/xdg/pulse/pid" ]; then kill "$(cat "$T/xdg/pulse/pid")" 2>/dev/null || true; fi
  sleep 0.5
  rm -rf "$T"
}
trap cleanup EXIT
# A copy of the program: a rebuild during a long run must not change it between the runs.
cp "$BENCH" "$T/bench_ui_rig_live"
BENCH="$T/bench_ui_rig_live"

MODULES="
load-module module-null-sink sink_name=tone rate=8000 channels=1 format=s16le
load-module module-null-sink sink_name=out rate=8000 channels=1 format=s16le
set-default-source tone.monitor
set-default-sink out
"
private_server_start pulseaudio "$T" "$MODULES" || { echo "the private PulseAudio did not start" >&2; exit 1; }
sox -q -n -r 8000 -c 1 -b 16 -e signed -t raw - synth 100000 sine 1000 vol 0.5 2>/dev/null |
  pacat -p -d tone --rate=8000 --channels=1 --format=s16le & TONE_PID=$!

for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$T/xvfb.log" 2>&1 & XVFB_PID=$!
export DISPLAY=":$n"
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done

# The dummy rig in USB on 14.2 MHz behind a rigctld on a loopback port nobody else uses.
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
rigctld -m 1 -T 127.0.0.1 -t "$PORT" >"$T/rigctld.log" 2>&1 & RIGCTLD_PID=$!
for _ in $(seq 100); do rigctl -m 2 -r "127.0.0.1:$PORT" F 14200000 M USB 2400 2>/dev/null && break; sleep 0.05; done

for round in $(seq "${ROUNDS:-2}"); do
  "$BENCH" "$RUN_SECONDS" 2>>"$T/stderr.log" | grep -v '^$' || echo "no rig link: failed" >&2
  "$BENCH" "$RUN_SECONDS" "--rig=2,127.0.0.1:$PORT" "--polls=$POLLS" 2>>"$T/stderr.log" |
    grep -v '^$' || echo "rig link: failed" >&2
done
uptime
