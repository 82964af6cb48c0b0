// What a test needs of the system that an emulator may not give. qemu-user (the arm64 suite
// runs under it on a PC) does not implement every system call and ioctl: a case that depends on
// one of them skips there, with the reason these give, instead of failing for the emulator's
// sake. On a real kernel every check finds what it looks for.
#pragma once

#include <string>

namespace tessaly::test {

/// Empty where a process can be started with clone(CLONE_PIDFD), which QProcess uses; else why
/// not.
std::string LacksCloneWithPidfd();

/// Empty where a terminal's exclusive mode (TIOCEXCL) can be read back (TIOCGEXCL); else why
/// not.
std::string LacksExclusiveModeReadBack();

}  // namespace tessaly::test
