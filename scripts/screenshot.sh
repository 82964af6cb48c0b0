#!/usr/bin/env bash
# Screenshots of Tessaly's windows on a virtual X screen (Xvfb): starts the program as it is
# built, waits until the main dialog and the display window are up, saves PNGs of the whole
# screen, the main dialog and the display window, then closes the program with SIGTERM (its
# orderly close) and reports how it ended.
#
#   scripts/screenshot.sh [--no-sound] [build dir] [output dir]
#
# The build dir holds app/tessaly (default build/release); the PNGs go to the output dir
# (default <build dir>/screenshots). The program runs with a private PulseAudio server, or with
# none at all with --no-sound, and with a fresh home directory, so the user's own sound server
# and settings are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

sound=1
if [ "${1:-}" = "--no-sound" ]; then
  sound=0
  shift
fi
build=${1:-build/release}
out=${2:-$build/screenshots}
program="$root/$build/app/tessaly"
[ -x "$program" ] || { echo "no program at $program: build the tessaly target first" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d /tmp/tessaly-shot.XXXXXX)
cleanup() {
  if [ "$sound" -eq 1 ]; then pulse_private_stop; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$sound" -eq 1 ]; then
  source scripts/pulse-private.sh
  pulse_private_start
else
  # No sound server: the program finds no device at all.
  mkdir -m 700 "$work/xdg"
  export XDG_RUNTIME_DIR="$work/xdg"
  export PULSE_SERVER="unix:$work/no-server"
  unset TESSALY_PULSE
fi
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export QT_QPA_PLATFORM=xcb

# The inner part runs inside xvfb-run, which gives it a free display and its authority file.
# The screen is tall enough that the display window (at the top, the screen's width) and the
# centred main dialog do not overlap.
export TESSALY_SHOT_PROGRAM="$program" TESSALY_SHOT_OUT="$out"
xvfb-run -a -s "-screen 0 1280x1400x24 -nolisten tcp" bash -c '
  set -u
  window_id() {  # window_id <title>: the id of the top-level window with that title
    xwininfo -root -tree 2>/dev/null | awk -v t="\"$1\"" "index(\$0, t) { print \$1; exit }"
  }
  "$TESSALY_SHOT_PROGRAM" >"$TESSALY_SHOT_OUT/tessaly.log" 2>&1 &
  pid=$!
  dialog="" display=""
  for _ in $(seq 100); do
    dialog=$(window_id "Quillon Tessaly")
    display=$(window_id "Kernel")
    [ -n "$dialog" ] && [ -n "$display" ] && break
    sleep 0.1
  done
  sleep 1  # first paint
  status=0
  if [ -z "$dialog" ] || [ -z "$display" ]; then
    echo "the windows did not appear (dialog: ${dialog:-none}, display: ${display:-none})" >&2
    status=1
  fi
  import -window root "$TESSALY_SHOT_OUT/screen.png"
  [ -n "$dialog" ] && import -window "$dialog" "$TESSALY_SHOT_OUT/dialog.png"
  [ -n "$display" ] && import -window "$display" "$TESSALY_SHOT_OUT/display.png"
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "tessaly did not end within 10 s of SIGTERM" >&2
    kill -KILL "$pid"
    status=1
  fi
  wait "$pid"
  code=$?
  echo "tessaly ended with exit code $code"
  [ "$code" -eq 0 ] || status=1
  exit $status
'
echo "screenshots in $out:"
ls "$out"/*.png
