# Sourced by the bench scripts: starts a private sound server for one run.
# shellcheck source=scripts/pipewire-private.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/pipewire-private.sh"
#
#   private_server_start SERVER DIR MODULES
#
# SERVER is pulseaudio or pipewire (PipeWire, its session manager and pipewire-pulse, with a
# D-Bus session bus of their own: scripts/pipewire-private.sh); DIR takes the logs (and
# PulseAudio's configuration); MODULES holds lines of "load-module ...",
# "set-default-source NAME" and "set-default-sink NAME", as PulseAudio's configuration has them.
# XDG_RUNTIME_DIR and PULSE_SERVER must already name the private runtime directory. PipeWire's
# processes are added to the caller's SERVER_PIDS, to be ended in reverse order; PulseAudio
# writes its pid file under XDG_RUNTIME_DIR/pulse. Returns non-zero when no server answers.
private_server_start() {
  local server=$1 dir=$2 modules=$3
  if [ "$server" = pipewire ]; then
    PIPEWIRE_PIDS=()
    pipewire_start "$dir" "$modules" || { SERVER_PIDS+=("${PIPEWIRE_PIDS[@]}"); return 1; }
    SERVER_PIDS+=("${PIPEWIRE_PIDS[@]}")
    # shellcheck disable=SC2163
    export "${PIPEWIRE_ENV[@]}"
  else
    { echo "load-module module-native-protocol-unix auth-anonymous=1"; echo "$modules"; } >"$dir/pa.conf"
    pulseaudio -n -F "$dir/pa.conf" --exit-idle-time=-1 --daemonize=yes --use-pid-file=yes \
      --log-target="file:$dir/pa.log" 2>/dev/null
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  fi
  pactl info >/dev/null 2>&1
}
