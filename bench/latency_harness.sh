#!/usr/bin/env bash
# Live latency and dropouts of the engine on a private sound server, beside the server's own
# loopback measured the same way in the same run. Run by hand, from the repository's root:
#
#   bench/latency_harness.sh [SECONDS] [BUILD_DIR]       (default 600 s, build/release)
#   SERVER=pipewire bench/latency_harness.sh 60          (a private PipeWire instead)
#
# The set-up: one null sink "mix" of three channels, cut into three one-channel sinks A, B and R
# that each feed one of its channels, so the monitor of "mix" records all three side by side,
# sample-aligned. A marked signal (1000 Hz, 200 ms of silence every 2 s) is played into A in real
# time with pacat --latency-msec=10; the engine (bench_engine_live, or ENGINE_CMD) captures
# A.monitor (the default source) and plays to B (the default sink); module-loopback copies
# A.monitor to R. parec --latency-msec=10 records mix.monitor; bench_engine_live analyse then
# reports, for the engine (B) and the reference (R), the latency of every mark (median, min,
# max) and every dropout. KEEP=1 keeps the recording and logs in the printed directory.
#
# On a machine busy with other work a player at 10 ms of latency runs late and the measurement
# means nothing, so the player and the recorder run at real-time priority (chrt, as root), and
# the engine at ENGINE_PRIO (default "chrt -f 20"; ENGINE_PRIO= runs it at normal priority).
set -euo pipefail
# shellcheck source=bench/private-server.sh
source "$(dirname "$0")/private-server.sh"

RUN_SECONDS=${1:-600}
BUILD=${2:-build/release}
BENCH="$BUILD/bench/bench_engine_live"
SERVER=${SERVER:-pulseaudio}
[ -x "$BENCH" ] || { echo "build $BENCH first (-DTESSALY_BENCH=ON)" >&2; exit 2; }
ENGINE_CMD=${ENGINE_CMD:-"$BENCH run --seconds $((RUN_SECONDS + 10)) --every 60"}
TOOL_PRIO=""
if [ "$(id -u)" -eq 0 ] && command -v chrt >/dev/null; then TOOL_PRIO="chrt -f 30"; fi
ENGINE_PRIO=${ENGINE_PRIO-${TOOL_PRIO:+chrt -f 20}}

T=$(mktemp -d /tmp/tessaly-latency.XXXXXX)
mkdir -m 700 "$T/xdg"
export XDG_RUNTIME_DIR="$T/xdg" PULSE_SERVER="unix:$T/xdg/pulse/native" JACK_NO_START_SERVER=1
# The engine's streams go to the default devices, named here for any libpulse client.
export PULSE_SOURCE=A.monitor PULSE_SINK=B
PIDS=()
SERVER_PIDS=()

cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  for ((i = ${#SERVER_PIDS[@]} - 1; i >= 0; i--)); do kill "${SERVER_PIDS[i]}" 2>/dev/null || true; done
  if [ -f "$T/xdg/pulse/pid" ]; then kill "$(cat "$T/xdg/pulse/pid")" 2>/dev/null || true; fi
  sleep 0.5
  if [ "${KEEP:-0}" = 1 ]; then echo "kept: $T"; else rm -rf "$T"; fi
}
trap cleanup EXIT

MODULES="
load-module module-null-sink sink_name=mix rate=8000 channels=3 format=s16le channel_map=front-left,front-right,front-center
load-module module-remap-sink sink_name=A master=mix channels=1 channel_map=mono master_channel_map=front-left remix=no rate=8000 format=s16le
load-module module-remap-sink sink_name=B master=mix channels=1 channel_map=mono master_channel_map=front-right remix=no rate=8000 format=s16le
load-module module-remap-sink sink_name=R master=mix channels=1 channel_map=mono master_channel_map=front-center remix=no rate=8000 format=s16le
load-module module-loopback source=A.monitor sink=R latency_msec=20 source_dont_move=true sink_dont_move=true
set-default-source A.monitor
set-default-sink B
"

private_server_start "$SERVER" "$T" "$MODULES" ||
  { echo "the private $SERVER did not start" >&2; exit 1; }

"$BENCH" tone --seconds "$RUN_SECONDS" "$T/tone.raw"
$TOOL_PRIO parec --latency-msec=10 -d mix.monitor --format=s16le --rate=8000 --channels=3 --raw \
  >"$T/rec.raw" 2>"$T/parec.log" & PIDS+=($!)
$ENGINE_PRIO $ENGINE_CMD >"$T/engine.log" 2>&1 & ENGINE_PID=$!
PIDS+=("$ENGINE_PID")
sleep 3  # the engine settles
echo "playing ${RUN_SECONDS} s of marked tone through $SERVER (engine: ${ENGINE_PRIO:+$ENGINE_PRIO }$ENGINE_CMD)"
date -u +"start %H:%M:%S UTC"
$TOOL_PRIO pacat --latency-msec=10 -d A --format=s16le --rate=8000 --channels=1 --raw "$T/tone.raw"
sleep 2
kill -INT "$ENGINE_PID" 2>/dev/null || true
wait "$ENGINE_PID" 2>/dev/null || true
sleep 0.5
echo "--- engine"
cat "$T/engine.log"
echo "--- analysis"
"$BENCH" analyse --channels 3 "$T/rec.raw"
uptime
