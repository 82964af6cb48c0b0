// A program killed while its transmitter is keyed by CAT: the standard-error guard, which
// outlives it, releases the rig. Through the dummy rig behind a rigctld of the test's own (read
// back with rigctl, released within a second of the kill), and through Hamlib's dummy rig
// reached directly (which lives in the killed process: what the guard's release did is read
// from the line it writes to standard error).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/ptt/CatPtt.h"
#include "support/Rigctld.h"

namespace tessaly {
namespace {

// The probe keying a rig and waiting to be killed, with its standard output and error in pipes.
class CKeyedProbe {
  public:
    CKeyedProbe(int model, const std::string& port) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        std::string path = TESSALY_STDERR_PROBE;
        std::string mode = "cat-keyed", m = std::to_string(model), p = port;
        char* argv[] = {path.data(), mode.data(), m.data(), p.data(), nullptr};
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            execv(path.c_str(), argv);
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~CKeyedProbe() {
        if (m_pid > 0) Kill();
        if (m_out >= 0) close(m_out);
        if (m_err >= 0) close(m_err);
    }
    CKeyedProbe(const CKeyedProbe&) = delete;
    CKeyedProbe& operator=(const CKeyedProbe&) = delete;

    /// The probe's first line of standard output ("keyed" once it has keyed the rig).
    std::string FirstLine() { return ReadAll(m_out, true); }
    void Kill() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    /// Its standard error to the end: the guard has ended once it comes.
    std::string Stderr() { return ReadAll(m_err, false); }

  private:
    static std::string ReadAll(int fd, bool lineOnly) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (lineOnly && text.find('\n') != std::string::npos) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) != 1) continue;
            char chunk[512];
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got <= 0) break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return lineOnly ? text.substr(0, text.find('\n')) : text;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
};

TEST(CatReleaseAfterExit, AKilledProgramsRigBehindRigctldIsReleasedWithinASecond) {
    if (!test::HaveRigctld()) GTEST_SKIP() << "rigctld not installed (libhamlib-utils)";
    test::CRigctld server;
    ASSERT_TRUE(server.Running());
    CKeyedProbe probe(kRigModelNetRigctl, server.Address());
    ASSERT_EQ(probe.FirstLine(), "keyed");
    ASSERT_EQ(server.Ptt(), 1);
    const auto killed = std::chrono::steady_clock::now();
    probe.Kill();
    EXPECT_TRUE(server.WaitPtt(0, 1000)) << "still transmitting a second after the kill";
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(1200));
    const std::string err = probe.Stderr();
    EXPECT_NE(err.find("released it through rigctld at " + server.Address()), std::string::npos)
        << err;
}

// The dummy rig lives in the killed process and goes with it; the guard still opens the rig of
// the will afresh and tells it to receive, as it would a rig on its own serial CAT port.
TEST(CatReleaseAfterExit, AKilledProgramsDirectRigIsToldToReceive) {
    CKeyedProbe probe(kRigModelDummy, "");
    ASSERT_EQ(probe.FirstLine(), "keyed");
    probe.Kill();
    const std::string err = probe.Stderr();
    EXPECT_NE(err.find("keyed by CAT; released " + RigModelName(kRigModelDummy)), std::string::npos)
        << err;
}

// A will is carried out only if it stands when the program ends: released rigs are left alone.
TEST(CatReleaseAfterExit, WillsAreReadBackAndOthersIgnored) {
    EXPECT_EQ(ReleaseCatPttAfterExit("something else"), "");
    EXPECT_EQ(WillOf({kRigModelNetRigctl, "host:4532", 0}), "cat\n2\nhost:4532\n0");
}

}  // namespace
}  // namespace tessaly
