#!/usr/bin/env bash
# Builds the Debian package of Tessaly (tessaly_<version>_<arch>.deb) in a build tree, build/release
# unless another is named: installs what is missing, configures the tree as an optimised build
# (RelWithDebInfo, no sanitizer), builds only the programs and their manual pages, and runs
# cpack, which strips the programs as it packages them. Prints the package's path.
#
#   ./scripts/package.sh [build dir]
#   sudo apt install ./build/release/tessaly_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/release}

scripts/deps.sh

# cpack would otherwise build every target first (the tests and benchmarks too): the package
# needs only the programs and tessaly_docs, built here.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_SANITIZE= \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target tessaly tessaly-filter tessaly-render tessaly_docs
rm -f "$dir"/tessaly_*.deb
if ! (cd "$dir" && cpack -G DEB) >"$dir/cpack.log" 2>&1; then
  cat "$dir/cpack.log" >&2
  exit 1
fi
ls "$dir"/tessaly_*.deb
