# Cross build for 64-bit ARM Linux (Debian arm64, Raspberry Pi OS 64-bit) on a Debian PC with
# the arm64 libraries installed beside the host's (scripts/deps.sh --arch arm64):
#
#   cmake -S . -B build/arm64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake
#
# Headers and libraries come from Debian's multiarch directories of the target; Qt's build tools
# (moc, rcc, uic) are the host's, which the target's Qt configuration finds by itself. The
# target's programs (ctest's test discovery, the tests that start the project's own programs)
# run here under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_STRIP aarch64-linux-gnu-strip CACHE FILEPATH "the target's strip")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static;-L;/)

# pkg-config reads only the target's .pc files (and the architecture-free ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
