#!/usr/bin/env bash
# Installs every Debian package Tessaly needs to build, run and test, and nothing when all are
# present; packages named as arguments are installed too (a bench script's extra tools). Runs apt
# as root, or through sudo for an ordinary user.
#
#   scripts/deps.sh [--arch arm64] [package...]
#
# --arch ARCH adds what a cross build for that Debian architecture needs besides: the
# architecture itself (dpkg --add-architecture), the cross toolchain, the libraries as
# NAME:ARCH (all Multi-Arch: same, so they sit beside the host's), qemu-user to run the target's
# programs here, and the kernel's binfmt registration of qemu-user, so that a target program
# started by another one (a test that runs the filter, ctest's test discovery) runs too.
set -euo pipefail

arch=
if [ "${1:-}" = "--arch" ]; then
  arch=${2:?"--arch needs a Debian architecture (arm64)"}
  shift 2
fi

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

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
host_arch=$(dpkg --print-architecture)
[ "$arch" = "$host_arch" ] && arch=
updated=
if [ -n "$arch" ]; then
  case "$arch" in
    arm64) triplet=aarch64-linux-gnu qemu=aarch64 ;;
    *) echo "deps.sh: no cross build for '$arch' (arm64 is known)" >&2; exit 2 ;;
  esac
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${as_root[@]}" dpkg --add-architecture "$arch"
    "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    updated=1
  fi
  # The target's libraries (headers, pkg-config files, what the tests link and load), the
  # cross compilers, and qemu. Qt's build tools (moc, rcc, uic) stay the host's: the target's
  # Qt configuration finds them in the host's qt6-base-dev-tools.
  packages+=(
    "crossbuild-essential-$arch" qemu-user-static binfmt-support
    "qt6-base-dev:$arch" "libfftw3-dev:$arch" "portaudio19-dev:$arch" "libasound2-dev:$arch"
    "libsndfile1-dev:$arch" "libspeexdsp-dev:$arch" "libgtest-dev:$arch" "libgmock-dev:$arch"
    "libbenchmark-dev:$arch" "libhamlib-dev:$arch" "libpulse-dev:$arch"
    "libasound2-plugins:$arch" "libhamlib4:$arch"
  )
fi

# A name without an architecture means the host's (or an architecture-free package): once a
# second architecture is added, dpkg-query lists both twins of a library under the bare name.
missing=()
for p in "${packages[@]}"; do
  want=$host_arch
  case "$p" in *:*) want=${p##*:} ;; esac
  found=$(dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "$p" 2>/dev/null || true)
  grep -Eqx "installed ($want|all)" <<<"$found" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  [ -n "$updated" ] || "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
    install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The kernel runs the target's programs through qemu once their format is registered:
# binfmt-support does it at boot, where systemd runs; in a container without either, the
# registration file qemu-user-static ships is written to the kernel's interface here.
if [ -n "$arch" ]; then
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/register" ]; then
    "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if [ ! -e "$binfmt/qemu-$qemu" ]; then
    conf=/usr/lib/binfmt.d/qemu-$qemu.conf
    [ -r "$conf" ] || { echo "deps.sh: $conf is missing (qemu-user-static)" >&2; exit 1; }
    "${as_root[@]}" sh -c "cat '$conf' > '$binfmt/register'"
  fi
  [ -x "/usr/bin/$triplet-g++" ] || { echo "deps.sh: no $triplet-g++" >&2; exit 1; }
fi
