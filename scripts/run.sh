#!/usr/bin/env bash
# Starts Tessaly: installs the Debian packages that are missing (through sudo when not root),
# builds the program and runs it as the user who started this script, so that it reaches that
# user's sound server and keeps that user's settings. Started with sudo, it installs as root and
# then builds and runs as the user behind sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh

if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  # Back to the user, with that user's session and sound server.
  runtime_dir="/run/user/$(id -u "$SUDO_USER")"
  [ -d build/run ] && chown -R "$SUDO_USER" build/run
  exec sudo -u "$SUDO_USER" -H env \
    DISPLAY="${DISPLAY:-}" WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" \
    XDG_RUNTIME_DIR="$runtime_dir" \
    DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=$runtime_dir/bus}" \
    "$(pwd)/scripts/run.sh"
fi

cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_BENCH=OFF >/dev/null
cmake --build build/run --target tessaly
exec build/run/app/tessaly
