#!/usr/bin/env bash
# Builds the Debian package of Tessaly (tessaly_<version>_<arch>.deb) in a build tree, build/release
# unless another is named: installs what is missing, configures the tree as an optimised build
# (RelWithDebInfo, no sanitizer), builds only the programs and their manual pages, and runs
# cpack, which strips the programs as it packages them. Prints the package's path.
#
#   ./scripts/package.sh [--arch arm64] [build dir]
#   sudo apt install ./build/release/tessaly_*.deb
#
# --arch arm64 cross-builds the package for 64-bit ARM (a Raspberry Pi running Raspberry Pi OS
# 64-bit or Debian) in build/arm64 unless another tree is named, with the toolchain file
# cmake/<triplet>.cmake: the target's strip strips it and its dependencies are read from the
# target's libraries.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=
if [ "${1:-}" = "--arch" ]; then
  arch=${2:?"--arch needs a Debian architecture (arm64)"}
  shift 2
  [ "$arch" = "$(dpkg --print-architecture)" ] && arch=
fi
cross=()
if [ -n "$arch" ]; then
  case "$arch" in
    arm64) triplet=aarch64-linux-gnu ;;
    *) echo "package.sh: no cross build for '$arch' (arm64 is known)" >&2; exit 2 ;;
  esac
  cross=(--toolchain "cmake/$triplet.cmake")
  dir=${1:-build/$arch}
  scripts/deps.sh --arch "$arch"
else
  dir=${1:-build/release}
  scripts/deps.sh
fi

# cpack would otherwise build every target first (the tests and benchmarks too): the package
# needs only the programs and tessaly_docs, built here.
cmake -S . -B "$dir" -G Ninja "${cross[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_SANITIZE= \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target tessaly tessaly-filter tessaly-render tessaly_docs
rm -f "$dir"/tessaly_*.deb
# dpkg-shlibdeps reads the libraries of the architecture dpkg-architecture names as the host:
# the target's, for a cross build.
shlibs_env=()
[ -z "$arch" ] || shlibs_env=(DEB_HOST_ARCH="$arch")
if ! (cd "$dir" && env "${shlibs_env[@]}" cpack -G DEB) >"$dir/cpack.log" 2>&1; then
  cat "$dir/cpack.log" >&2
  exit 1
fi
ls "$dir"/tessaly_*.deb
