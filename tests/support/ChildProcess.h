// Runs this test program again as a second process and collects what it prints.
//
// A plain fork and exec: the child runs nothing before exec, so the parent stays an ordinary
// multi-threaded process in the thread sanitizer's eyes (a vfork-style start, as QProcess
// makes, leaves the sanitizer believing the parent itself is a forked child, after which its
// next thread ends the run).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tessaly::test {

/// Runs `self` with the one argument `arg` and the environment plus `extraEnv` ("NAME=value"
/// entries); returns its standard output. Fails the test when it does not exit with 0.
inline std::string RunSelf(const std::string& self, const std::string& arg,
                           const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = self;
    std::string argument = arg;
    char* argv[] = {path.data(), argument.data(), nullptr};

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(out[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
    return output;
}

}  // namespace tessaly::test
