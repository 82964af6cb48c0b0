#!/usr/bin/env bash
# Screenshots of Tessaly's windows on a virtual X screen (Xvfb) with a window manager (openbox),
# as a user sees them: starts the program as it is built, waits until the main dialog and the
# display window are up, then saves PNGs of the whole screen, the main dialog and the display
# window in four states: "off" (as started), "on" (On/Off pressed, a 1000 Hz tone coming in),
# "tx" (transmitting) and "rec" (back to receive and recording into a file). Finally it closes
# the program with SIGTERM (its orderly close) and reports how it ended.
#
#   scripts/screenshot.sh [--no-sound] [--size WxH] [--no-wm] [--scale F] [--font-dpi N]
#                         [--high-contrast] [build dir] [output dir]
#
# --scale runs the program at that scale factor (QT_SCALE_FACTOR: 1, 1.5, 2 ...), --font-dpi
# with the fonts of a desktop set to that many dots per inch (QT_FONT_DPI, 96 normally: 144 is a
# large system font), --high-contrast with the program's high-contrast palette.
# The build dir holds app/tessaly (default build/release); the PNGs go to the output dir
# (default <build dir>/screenshots/<W>x<H>, with the options' values after it). The program runs with a private PulseAudio server
# (or none at all with --no-sound: then only "off" is taken) and with a fresh home directory, so
# the user's own sound server and settings are never touched. The screen is 1920x1080 unless
# --size says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/deps.sh  # the window manager and the window tools among the rest

sound=1
size=1920x1080
wm=1
scale=""
fontdpi=""
args=()
variant=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-sound) sound=0; shift ;;
    --no-wm) wm=0; shift ;;
    --size) size=$2; shift 2 ;;
    --scale) scale=$2; variant+="-scale$2"; shift 2 ;;
    --font-dpi) fontdpi=$2; variant+="-dpi$2"; shift 2 ;;
    --high-contrast) args+=(--high-contrast); variant+="-hc"; shift ;;
    *) break ;;
  esac
done
build=${1:-build/release}
out=${2:-$build/screenshots/$size$variant}
program="$root/$build/app/tessaly"
[ -x "$program" ] || { echo "no program at $program: build the tessaly target first" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d /tmp/tessaly-shot.XXXXXX)
feeder=""
cleanup() {
  [ -n "$feeder" ] && kill "$feeder" 2>/dev/null || true
  if [ "$sound" -eq 1 ]; then pulse_private_stop; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$sound" -eq 1 ]; then
  source scripts/pulse-private.sh
  pulse_private_start
  # A steady 1000 Hz tone, played in real time into the null sink whose monitor becomes the
  # default source. (The pipe source would take the tone as fast as it is written, run out of
  # it within seconds and then stop delivering.)
  pactl set-default-source nullsink.monitor
  sox -q -n -r 8000 -c 1 -b 16 -e signed-integer -t raw - synth 600 sine 1000 vol 0.3 2>/dev/null |
    pacat --playback --device=nullsink --rate=8000 --channels=1 --format=s16le \
      --latency-msec=50 &
  feeder=$!
else
  # No sound server: the program finds no device at all.
  mkdir -m 700 "$work/xdg"
  export XDG_RUNTIME_DIR="$work/xdg"
  export PULSE_SERVER="unix:$work/no-server"
  unset TESSALY_PULSE
fi
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
unset XDG_DATA_HOME
export QT_QPA_PLATFORM=xcb
if [ -n "$scale" ]; then export QT_SCALE_FACTOR="$scale"; fi
if [ -n "$fontdpi" ]; then export QT_FONT_DPI="$fontdpi"; fi

# The inner part runs inside xvfb-run, which gives it a free display and its authority file.
export TESSALY_SHOT_PROGRAM="$program" TESSALY_SHOT_OUT="$out" TESSALY_SHOT_SOUND="$sound"
export TESSALY_SHOT_WM="$wm" TESSALY_SHOT_ARGS="${args[*]:-}"
xvfb-run -a -s "-screen 0 ${size}x24 -nolisten tcp" bash -c '
  set -u
  window_id() {  # window_id <title>: the id of the top-level client window with that title
    xdotool search --onlyvisible --name "^$1" 2>/dev/null | head -n 1
  }
  shoot() {  # shoot <state>: the screen and both windows
    sleep 1.5  # a few display frames and the status line
    import -window root "$TESSALY_SHOT_OUT/screen-$1.png"
    [ -n "$dialog" ] && import -window "$dialog" "$TESSALY_SHOT_OUT/dialog-$1.png"
    [ -n "$display" ] && import -window "$display" "$TESSALY_SHOT_OUT/display-$1.png"
    # Where the window manager put the windows, for the record.
    for w in $dialog $display; do
      printf "%s: %s: " "$1" "$(xdotool getwindowname "$w")"
      xdotool getwindowgeometry "$w" | tail -n 2 | tr -s " \n" " "
      echo
    done >>"$TESSALY_SHOT_OUT/geometry.txt"
  }
  key() {  # key <keys>: typed into the main dialog
    xdotool windowactivate --sync "$dialog" 2>/dev/null || true
    xdotool key --clearmodifiers "$@"
  }
  if [ "$TESSALY_SHOT_WM" = 1 ]; then
    openbox >/dev/null 2>&1 &
    for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
  fi
  rm -f "$TESSALY_SHOT_OUT/geometry.txt"
  # shellcheck disable=SC2086 # the options, split as given
  "$TESSALY_SHOT_PROGRAM" $TESSALY_SHOT_ARGS >"$TESSALY_SHOT_OUT/tessaly.log" 2>&1 &
  pid=$!
  dialog="" display=""
  for _ in $(seq 100); do
    dialog=$(window_id "Quillon Tessaly")
    display=$(window_id "Kernel")
    [ -n "$dialog" ] && [ -n "$display" ] && break
    sleep 0.1
  done
  status=0
  if [ -z "$dialog" ] || [ -z "$display" ]; then
    echo "the windows did not appear (dialog: ${dialog:-none}, display: ${display:-none})" >&2
    status=1
  fi
  shoot off
  if [ "$TESSALY_SHOT_SOUND" = 1 ] && [ -n "$dialog" ]; then
    key ctrl+o
    display=$(window_id "Spectrum scope")
    [ -n "$display" ] || display=$(window_id "Kernel")
    shoot on
    key alt+t
    shoot tx
    key alt+t
    # Record: the save dialog opens in the recordings folder; a name and Enter start it.
    key ctrl+s
    sleep 1.5
    xdotool type --delay 50 take
    xdotool key Return
    sleep 1.5
    shoot rec
  fi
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
cat "$out/geometry.txt" 2>/dev/null || true
