// Runs a helper program of the system and collects what it prints (the sound server's command
// line tool, for instance), without a shell: the program and its arguments are passed as they
// are, so no text can change what runs.
//
// A plain fork and exec is used rather than Qt's process class. Qt starts the child in the
// parent's memory until it executes the program, which the thread sanitizer cannot tell from a
// forked child: it then refuses every thread the program starts afterwards. After the fork the
// child only redirects its standard files and executes; everything it needs is prepared before.
// Any thread; the call blocks until the program has ended or its time is up.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

/// Runs program (a name looked up in PATH, or a path with a '/') with args; its environment is
/// this process's with the "NAME=value" entries of extraEnv added or replacing; its standard
/// input and error are /dev/null. Returns its standard output (at most 1 MiB) when it ends with
/// exit code 0 within timeoutMs; nothing when it cannot be found or started, fails, or runs
/// longer (it is then killed).
std::optional<std::string> RunProgramOutput(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const std::vector<std::string>& extraEnv,
                                            int timeoutMs);

}  // namespace tessaly
