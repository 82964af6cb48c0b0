# Sourced by the test script: starts a private PipeWire (the server, its session manager and its
# PulseAudio server) for the sound driver's cases, set up as the private PulseAudio of
# pulse-private.sh is: a pipe source and a pipe sink as the defaults, and a null sink. It lives in
# a fresh runtime directory with a D-Bus session bus and a configuration of its own (the session
# manager leaves the machine's sound cards, Bluetooth and cameras alone), so a user's own server
# is never touched. pipewire_private_start exports nothing: it fills PIPEWIRE_ENV with the
# variables that reach it, for `env "${PIPEWIRE_ENV[@]}" ...`; it returns non-zero when PipeWire
# is not installed or does not answer. pipewire_private_stop ends it.
pipewire_private_start() {
  PIPEWIRE_ENV=()
  PIPEWIRE_PIDS=()
  command -v pipewire >/dev/null && command -v pipewire-pulse >/dev/null &&
    command -v wireplumber >/dev/null && command -v dbus-daemon >/dev/null || return 1
  PIPEWIRE_DIR=$(mktemp -d /tmp/tessaly-pipewire.XXXXXX)
  local d=$PIPEWIRE_DIR line
  mkdir -m 700 "$d/xdg" "$d/config" "$d/config/wireplumber" "$d/config/wireplumber/main.lua.d" \
    "$d/config/wireplumber/bluetooth.lua.d"
  cat >"$d/config/wireplumber/main.lua.d/99-private.lua" <<'LUA'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
LUA
  echo 'bluez_monitor.enabled = false' >"$d/config/wireplumber/bluetooth.lua.d/99-private.lua"
  dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 \
    --address="unix:path=$d/bus" 3>"$d/bus.address" 4>"$d/bus.pid" || return 1
  PIPEWIRE_PIDS+=("$(cat "$d/bus.pid")")
  PIPEWIRE_ENV=(
    XDG_RUNTIME_DIR="$d/xdg" XDG_CONFIG_HOME="$d/config"
    PULSE_SERVER="unix:$d/xdg/pulse/native" JACK_NO_START_SERVER=1
    DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$d/bus.address")"
    TESSALY_PULSE_SOURCE="$d/src.fifo" TESSALY_PULSE_SINK="$d/sink.fifo" TESSALY_PULSE=1
  )
  env "${PIPEWIRE_ENV[@]}" pipewire >"$d/pipewire.log" 2>&1 & PIPEWIRE_PIDS+=($!)
  for _ in $(seq 100); do [ -S "$d/xdg/pipewire-0" ] && break; sleep 0.05; done
  env "${PIPEWIRE_ENV[@]}" wireplumber >"$d/wireplumber.log" 2>&1 & PIPEWIRE_PIDS+=($!)
  env "${PIPEWIRE_ENV[@]}" pipewire-pulse >"$d/pipewire-pulse.log" 2>&1 & PIPEWIRE_PIDS+=($!)
  for _ in $(seq 100); do env "${PIPEWIRE_ENV[@]}" pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  while read -r line; do
    # shellcheck disable=SC2086
    env "${PIPEWIRE_ENV[@]}" pactl $line >/dev/null || return 1
  done <<CMDS
load-module module-pipe-source source_name=pipesrc file=$d/src.fifo format=s16le rate=8000 channels=1
load-module module-pipe-sink sink_name=pipesink file=$d/sink.fifo format=s16le rate=8000 channels=1
load-module module-null-sink sink_name=nullsink rate=8000 channels=1 format=s16le
set-default-source pipesrc
set-default-sink pipesink
CMDS
  env "${PIPEWIRE_ENV[@]}" pactl info 2>/dev/null | grep -q 'on PipeWire'
}

pipewire_private_stop() {
  [ -n "${PIPEWIRE_DIR:-}" ] || return 0
  local i
  for ((i = ${#PIPEWIRE_PIDS[@]} - 1; i >= 0; i--)); do kill "${PIPEWIRE_PIDS[i]}" 2>/dev/null || true; done
  for ((i = ${#PIPEWIRE_PIDS[@]} - 1; i >= 0; i--)); do
    for _ in $(seq 50); do kill -0 "${PIPEWIRE_PIDS[i]}" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$PIPEWIRE_DIR"
  PIPEWIRE_DIR=""
}
