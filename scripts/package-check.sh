#!/usr/bin/env bash
# Checks the Debian package (scripts/package.sh) of a build tree, build/release unless another is
# named: lintian finds no error and no warning; the desktop entry, the AppStream metadata and
# the manual pages pass their validators; unpacked into a scratch root (dpkg -x), the installed
# programs run from there, with the system's libraries only, and the filter works in a pipe; apt
# resolves its dependencies (a simulated install).
#
#   scripts/package-check.sh [--arch arm64] [build dir]
#
# With --arch arm64 the package is the cross-built one (build/arm64 unless another tree is
# named) and its programs run under qemu-user, with the arm64 libraries installed beside the
# host's.
set -euo pipefail
cd "$(dirname "$0")/.."
arch_args=()
if [ "${1:-}" = "--arch" ]; then
  arch_args=(--arch "${2:?"--arch needs a Debian architecture (arm64)"}")
  shift 2
fi

echo "=== package ${arch_args[*]}"
deb=$(scripts/package.sh "${arch_args[@]}" "$@" | tail -n 1)
version=$(dpkg-deb -f "$deb" Version)
echo "$deb"

# lintian's remarks at the info level are left: the programs are stripped as CMake strips
# (the .comment section stays) and built with the compiler's own hardening defaults.
lintian --fail-on error,warning "$deb" 2> >(grep -v "running with root privileges" >&2)
# What apt would install with it: every dependency resolves (for another architecture too,
# once it is added to dpkg's list). Only a simulation, so it takes no lock.
if ! apt-get install -s -o Debug::NoLocking=1 "./$deb" >"$(dirname "$deb")/apt-simulate.log" 2>&1; then
  cat "$(dirname "$deb")/apt-simulate.log" >&2
  exit 1
fi
grep -q "^Inst tessaly" "$(dirname "$deb")/apt-simulate.log" ||
  { echo "apt-get install -s: the package would not be installed" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/tessaly.desktop"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
done

# No display and no library path: --version ends before the window system is reached.
for program in tessaly tessaly-filter tessaly-render; do
  got=$(env -u DISPLAY -u WAYLAND_DISPLAY -u LD_LIBRARY_PATH "$root/usr/bin/$program" --version)
  [ "$got" = "$program $version" ] || { echo "$program --version: '$got'" >&2; exit 1; }
  echo "$got"
done
# The pipe of the manual page, on a second of tone (the plans are measured into the scratch
# root, not the user's cache).
sox -V1 -n -r 8000 -c 1 -b 16 -t wav - synth 1 sine 1000 |
  XDG_CACHE_HOME="$root/cache" "$root/usr/bin/tessaly-filter" --pass 300-2700 - - >"$root/out.wav"
soxi -s "$root/out.wav" | grep -qx 8000 || { echo "tessaly-filter: no 8000 samples out" >&2; exit 1; }
echo "package: $deb passes"
