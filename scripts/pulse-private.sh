# Sourced by the test script: starts a private PulseAudio server for the tests that run audio
# through a real sound server. It lives in a fresh runtime directory and is reached only through
# the variables exported here, so a user's own server is never touched. Its default source reads
# $TESSALY_PULSE_SOURCE (a FIFO the tests write) and its default sink writes
# $TESSALY_PULSE_SINK (a FIFO the tests read). pulse_private_stop ends it.
pulse_private_start() {
  TESSALY_PULSE_DIR=$(mktemp -d /tmp/tessaly-pulse.XXXXXX)
  mkdir -m 700 "$TESSALY_PULSE_DIR/xdg"
  export XDG_RUNTIME_DIR="$TESSALY_PULSE_DIR/xdg"
  export PULSE_SERVER="unix:$TESSALY_PULSE_DIR/xdg/pulse/native"
  export JACK_NO_START_SERVER=1
  export TESSALY_PULSE_SOURCE="$TESSALY_PULSE_DIR/src.fifo"
  export TESSALY_PULSE_SINK="$TESSALY_PULSE_DIR/sink.fifo"
  cat > "$TESSALY_PULSE_DIR/pa.conf" <<CONF
load-module module-native-protocol-unix auth-anonymous=1
load-module module-pipe-source source_name=pipesrc file=$TESSALY_PULSE_SOURCE format=s16le rate=8000 channels=1
load-module module-pipe-sink sink_name=pipesink file=$TESSALY_PULSE_SINK format=s16le rate=8000 channels=1 use_system_clock_for_timing=yes
load-module module-null-sink sink_name=nullsink rate=8000 channels=1 format=s16le
set-default-source pipesrc
set-default-sink pipesink
CONF
  pulseaudio -n -F "$TESSALY_PULSE_DIR/pa.conf" --exit-idle-time=-1 --daemonize=yes \
    --use-pid-file=yes --log-target="file:$TESSALY_PULSE_DIR/pa.log" 2>/dev/null || true
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  # The pipe modules make their FIFOs themselves (the source refuses one that exists already).
  for _ in $(seq 100); do [ -p "$TESSALY_PULSE_SOURCE" ] && [ -p "$TESSALY_PULSE_SINK" ] && break; sleep 0.05; done
  if pactl info >/dev/null 2>&1; then
    export TESSALY_PULSE=1
  else
    echo "warning: the private PulseAudio server did not start; real-device tests will skip" >&2
  fi
}

pulse_private_stop() {
  [ -n "${TESSALY_PULSE_DIR:-}" ] || return 0
  local pid=""
  [ -f "$TESSALY_PULSE_DIR/xdg/pulse/pid" ] && pid=$(cat "$TESSALY_PULSE_DIR/xdg/pulse/pid")
  if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
    # The server tidies its runtime directory as it ends: let it finish, so that the directory
    # removed below is not written again afterwards and left behind.
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -rf "$TESSALY_PULSE_DIR"
}
