#!/usr/bin/env bash
# Tessaly through the real accessibility bus, as a screen reader meets it: a private D-Bus
# session with at-spi2-core's bus, a virtual X screen (Xvfb) with a window manager (openbox), a
# private PulseAudio server fed with a 1000 Hz tone, a fresh home directory, and the program
# with Qt's AT-SPI bridge on. atspi_check.py then reads the program's tree with pyatspi and
# drives it with the keyboard (xdotool).
#
#   tests/a11y/atspi_test.sh PROGRAM
#
# Exit status: that of the check; 77 (skipped) only where the session bus or the accessibility
# bus cannot start here. Every process it starts is ended by its own id, and only the
# directory it made is removed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=$1

if [ "${TESSALY_ATSPI_INNER:-}" != 1 ]; then
  [ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
    { echo "python3-pyatspi is missing: scripts/deps.sh installs it" >&2; exit 1; }
  if ! command -v dbus-run-session >/dev/null || ! dbus-run-session -- true 2>/dev/null; then
    echo "SKIP: a private D-Bus session bus cannot start here (dbus-run-session)"
    exit 77
  fi
  export TESSALY_ATSPI_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d /tmp/tessaly-atspi.XXXXXX)
pids=()
cleanup() {
  local pid
  if [ -n "${tessaly:-}" ] && kill -0 "$tessaly" 2>/dev/null; then
    kill -TERM "$tessaly" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$tessaly" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$tessaly" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if declare -F pulse_private_stop >/dev/null; then pulse_private_stop; fi
  [ -n "$work" ] && [ -d "$work" ] && rm -rf "$work"
}
trap cleanup EXIT

# The accessibility bus: started on demand by the session bus (at-spi2-core).
if ! dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
  org.a11y.Bus.GetAddress >/dev/null 2>"$work/a11y-bus.err"; then
  echo "SKIP: the accessibility bus (at-spi2-core's org.a11y.Bus) does not start: $(cat "$work/a11y-bus.err")"
  exit 77
fi

# A virtual screen on a free display number, and the window manager.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
  sleep 0.05
done

# Sound: a private server whose default source hears a steady 1000 Hz tone.
# shellcheck source=/dev/null
source "$root/scripts/pulse-private.sh"
pulse_private_start
pactl set-default-source nullsink.monitor
sox -q -n -r 8000 -c 1 -b 16 -e signed-integer -t raw - synth 300 sine 1000 vol 0.3 2>/dev/null |
  pacat --playback --device=nullsink --rate=8000 --channels=1 --format=s16le \
    --latency-msec=50 &
pids+=($!)

mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
unset XDG_DATA_HOME
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$program" >"$work/tessaly.log" 2>&1 &
tessaly=$!

status=0
timeout 150 /usr/bin/python3 "${TESSALY_ATSPI_CHECK:-$here/atspi_check.py}" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- the program's output:"
  tail -n 40 "$work/tessaly.log"
fi
exit "$status"
