# Sourced by the bench scripts: starts a private sound server for one run.
#
#   private_server_start SERVER DIR MODULES
#
# SERVER is pulseaudio or pipewire (PipeWire, its session manager and pipewire-pulse); DIR takes
# the logs (and PulseAudio's configuration); MODULES holds lines of "load-module ...",
# "set-default-source NAME" and "set-default-sink NAME", as PulseAudio's configuration has them.
# XDG_RUNTIME_DIR and PULSE_SERVER must already name the private runtime directory. PipeWire's
# processes are added to the caller's SERVER_PIDS, to be ended in reverse order; PulseAudio
# writes its pid file under XDG_RUNTIME_DIR/pulse. Returns non-zero when no server answers.
private_server_start() {
  local server=$1 dir=$2 modules=$3 line
  if [ "$server" = pipewire ]; then
    pipewire >"$dir/pipewire.log" 2>&1 & SERVER_PIDS+=($!)
    sleep 0.5
    wireplumber >"$dir/wireplumber.log" 2>&1 & SERVER_PIDS+=($!)
    pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 & SERVER_PIDS+=($!)
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
    while read -r line; do
      [ -n "$line" ] || continue
      set -- $line
      case "$1" in
        load-module) shift; pactl load-module "$@" >/dev/null ;;
        set-default-source|set-default-sink) pactl "$1" "$2" 2>/dev/null || true ;;
      esac
    done <<<"$modules"
  else
    { echo "load-module module-native-protocol-unix auth-anonymous=1"; echo "$modules"; } >"$dir/pa.conf"
    pulseaudio -n -F "$dir/pa.conf" --exit-idle-time=-1 --daemonize=yes --use-pid-file=yes \
      --log-target="file:$dir/pa.log" 2>/dev/null
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  fi
  pactl info >/dev/null 2>&1
}
