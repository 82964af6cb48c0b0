#!/usr/bin/env bash
# Installs every Debian package Tessaly needs to build, run and test, and nothing when all are
# present; packages named as arguments are installed too (a bench script's extra tools). Runs apt
# as root, or through sudo for an ordinary user.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libfftw3-dev portaudio19-dev libasound2-dev libsndfile1-dev libspeexdsp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  pulseaudio pulseaudio-utils libasound2-plugins alsa-utils pipewire pipewire-pulse wireplumber dbus
  xvfb xauth openbox xdotool x11-utils at-spi2-core python3-pyatspi sox imagemagick time clang libclang-rt-14-dev clang-format clang-tidy
  libhamlib-dev libhamlib-utils libpulse-dev
  dpkg-dev lintian appstream desktop-file-utils man-db
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}" >&2
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
  install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
