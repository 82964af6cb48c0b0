# Sourced by the test script and the bench scripts: starts a private PipeWire (the server, its
# session manager and its PulseAudio server) in a directory of its own, with a D-Bus session bus
# of its own and a configuration that keeps the session manager away from the machine's sound
# cards, Bluetooth and cameras, so a user's own server is never touched.
#
#   pipewire_start DIR MODULES   DIR/xdg is its runtime directory; MODULES holds lines of
#                                "load-module ...", "set-default-source NAME" and
#                                "set-default-sink NAME", as PulseAudio's configuration has them.
#                                Fills PIPEWIRE_ENV with the variables that reach it (for
#                                `env "${PIPEWIRE_ENV[@]}" ...` or `export "${PIPEWIRE_ENV[@]}"`)
#                                and adds its processes to PIPEWIRE_PIDS, to be ended in reverse
#                                order. Non-zero when PipeWire is not installed or does not answer.
#   pipewire_private_start       For the tests: a fresh directory, set up as the private
#                                PulseAudio of pulse-private.sh is (a pipe source and a pipe sink
#                                as the defaults, and a null sink); PIPEWIRE_ENV also names the
#                                pipes. pipewire_private_stop ends it.
pipewire_start() {
  local d=$1 modules=$2 line
  command -v pipewire >/dev/null && command -v pipewire-pulse >/dev/null &&
    command -v wireplumber >/dev/null && command -v dbus-daemon >/dev/null || return 1
  mkdir -p -m 700 "$d/xdg" "$d/config/wireplumber/main.lua.d" "$d/config/wireplumber/bluetooth.lua.d"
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
    XDG_RUNTIME_DIR="$d/xdg" PULSE_SERVER="unix:$d/xdg/pulse/native" JACK_NO_START_SERVER=1
    DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$d/bus.address")"
  )
  env "${PIPEWIRE_ENV[@]}" pipewire >"$d/pipewire.log" 2>&1 & PIPEWIRE_PIDS+=($!)
  for _ in $(seq 100); do [ -S "$d/xdg/pipewire-0" ] && break; sleep 0.05; done
  env "${PIPEWIRE_ENV[@]}" XDG_CONFIG_HOME="$d/config" wireplumber >"$d/wireplumber.log" 2>&1 &
  PIPEWIRE_PIDS+=($!)
  env "${PIPEWIRE_ENV[@]}" pipewire-pulse >"$d/pipewire-pulse.log" 2>&1 & PIPEWIRE_PIDS+=($!)
  for _ in $(seq 100); do env "${PIPEWIRE_ENV[@]}" pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  while read -r line; do
    [ -n "$line" ] || continue
    # shellcheck disable=SC2086
    set -- $line
    case "$1" in
      load-module) env "${PIPEWIRE_ENV[@]}" pactl "$@" >/dev/null || return 1 ;;
      set-default-source | set-default-sink) env "${PIPEWIRE_ENV[@]}" pactl "$1" "$2" ;;
    esac
  done <<<"$modules"
  env "${PIPEWIRE_ENV[@]}" pactl info 2>/dev/null | grep -q 'on PipeWire'
}

pipewire_private_start() {
  PIPEWIRE_ENV=()
  PIPEWIRE_PIDS=()
  PIPEWIRE_DIR=$(mktemp -d /tmp/tessaly-pipewire.XXXXXX)
  local d=$PIPEWIRE_DIR
  pipewire_start "$d" "
load-module module-pipe-source source_name=pipesrc file=$d/src.fifo format=s16le rate=8000 channels=1
load-module module-pipe-sink sink_name=pipesink file=$d/sink.fifo format=s16le rate=8000 channels=1
load-module module-null-sink sink_name=nullsink rate=8000 channels=1 format=s16le
set-default-source pipesrc
set-default-sink pipesink
" || return 1
  PIPEWIRE_ENV+=(TESSALY_PULSE_SOURCE="$d/src.fifo" TESSALY_PULSE_SINK="$d/sink.fifo" TESSALY_PULSE=1)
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
