// PTT by CAT command through Hamlib: the dummy rig in the process, and the dummy rig behind a
// rigctld the test starts on a loopback port, read back with rigctl. Keying, every way of
// releasing (release, destruction, the signal path), a rigctld that is gone or silent, and
// Hamlib's rig list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ptt/CatPtt.h"
#include "platform/ptt/Ptt.h"
#include "platform/ptt/PttPort.h"
#include "platform/threads/MessageBox.h"
#include "support/Rigctld.h"

namespace tessaly {
namespace {

using test::CRigctld;

CatPttSettings Dummy() { return {kRigModelDummy, "", 0}; }
CatPttSettings Net(const CRigctld& server) { return {kRigModelNetRigctl, server.Address(), 0}; }

TEST(CatPtt, DummyRigKeysAndReleasesInTheProcess) {
    CPttPort port;
    std::string error;
    ASSERT_TRUE(port.OpenCat(Dummy(), &error)) << error;
    EXPECT_TRUE(port.IsOpen());
    ASSERT_NE(port.Cat(), nullptr);
    EXPECT_EQ(port.Cat()->ReadPtt(), true);
    EXPECT_TRUE(port.Close(&error)) << error;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Cat()->ReadPtt(), false);
    // Keyed again on the link kept open, and released again.
    ASSERT_TRUE(port.OpenCat(Dummy()));
    EXPECT_EQ(port.Cat()->ReadPtt(), true);
    port.Close();
    EXPECT_EQ(port.Cat()->ReadPtt(), false);
}

TEST(CatPtt, ReleaseWithoutKeyAsksNothing) {
    CCatPtt cat;
    std::string error;
    EXPECT_TRUE(cat.Release(&error)) << error;
    CPttPort port;
    EXPECT_TRUE(port.Close(&error)) << error;
}

TEST(CatPtt, UnknownModelOrMissingPortIsRefused) {
    CPttPort port;
    std::string error;
    EXPECT_FALSE(port.OpenCat({999999, "/dev/null", 0}, &error));
    EXPECT_NE(error.find("999999"), std::string::npos) << error;
    // An Icom IC-7300 (3073) on a serial device that is not there.
    EXPECT_FALSE(port.OpenCat({3073, "/nonexistent/ttyUSB9", 19200}, &error));
    EXPECT_NE(error.find("/nonexistent/ttyUSB9"), std::string::npos) << error;
    EXPECT_FALSE(port.IsOpen());
}

TEST(CatPtt, RigListComesFromHamlib) {
    const auto& models = ListRigModels();
    ASSERT_GT(models.size(), 100U);
    bool dummy = false, net = false;
    for (const RigModelInfo& m : models) {
        dummy |= m.nModel == kRigModelDummy;
        net |= m.nModel == kRigModelNetRigctl;
    }
    EXPECT_TRUE(dummy && net);
    EXPECT_EQ(RigModelName(3073), "Icom IC-7300");
    EXPECT_EQ(RigModelName(999999), "Hamlib rig 999999");
}

class RigctldPtt : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::HaveRigctld())
            GTEST_SKIP() << "rigctld/rigctl not installed (package libhamlib-utils): "
                            "CAT PTT through rigctld not tried";
        ASSERT_TRUE(m_server.Running()) << "rigctld did not start";
        ASSERT_EQ(m_server.Ptt(), 0);
    }
    /// A port connected to the server ahead of keying, as the program does once CAT is set up.
    std::unique_ptr<CPttPort> Connected() {
        auto port = std::make_unique<CPttPort>();
        EXPECT_TRUE(port->PrepareCat(Net(m_server), 10000));
        return port;
    }
    CRigctld m_server;
};

TEST_F(RigctldPtt, KeyAndEveryReleasePathClearIt) {
    struct Path {
        const char* name;
        void (*release)(std::unique_ptr<CPttPort>&);
    };
    const Path paths[] = {
        {"Close", [](std::unique_ptr<CPttPort>& p) { p->Close(); }},
        {"PttClose", [](std::unique_ptr<CPttPort>& p) { PttClose(*p); }},
        {"destruction", [](std::unique_ptr<CPttPort>& p) { p.reset(); }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        auto port = Connected();
        std::string error;
        ASSERT_TRUE(port->OpenCat(Net(m_server), &error)) << error;
        EXPECT_EQ(m_server.Ptt(), 1);
        path.release(port);
        EXPECT_EQ(m_server.Ptt(), 0);
    }
}

TEST_F(RigctldPtt, SignalPathSendsTheReleaseOnItsOwnConnection) {
    const std::unique_ptr<CPttPort> connected = Connected();
    CPttPort& port = *connected;
    ASSERT_TRUE(port.OpenCat(Net(m_server)));
    ASSERT_EQ(m_server.Ptt(), 1);
    ReleasePttFromSignal();
    EXPECT_TRUE(m_server.WaitPtt(0));
    port.Close();
    // Released: the signal path has nothing left to send.
    ASSERT_TRUE(port.OpenCat(Net(m_server)));
    port.Close();
    ReleasePttFromSignal();
    EXPECT_EQ(m_server.Ptt(), 0);
}

TEST_F(RigctldPtt, GoneRigctldGivesTheMessageAndReconnectsWhenBack) {
    CMessageRecorder messages;
    const std::unique_ptr<CPttPort> connected = Connected();
    CPttPort& port = *connected;
    ASSERT_TRUE(port.OpenCat(Net(m_server)));
    m_server.Kill();
    // Releasing towards a server that is gone: a message, no hang.
    PttClose(port);
    ASSERT_EQ(messages.Messages().size(), 1U);
    EXPECT_EQ(messages.Messages()[0].strCaption, " WARNING");
    EXPECT_EQ(messages.Messages()[0].strText.rfind(kCatReleaseFailed, 0), 0U)
        << messages.Messages()[0].strText;
    EXPECT_FALSE(port.IsOpen());
    // Keying with the server gone: a message, nothing keyed.
    messages.Clear();
    PttOpenCat(port, Net(m_server));
    ASSERT_EQ(messages.Messages().size(), 1U);
    EXPECT_EQ(messages.Messages()[0].strText.rfind(kCatKeyFailed, 0), 0U);
    EXPECT_NE(messages.Messages()[0].strText.find("cannot reach rigctld at " + m_server.Address()),
              std::string::npos)
        << messages.Messages()[0].strText;
    EXPECT_FALSE(port.IsOpen());
    // The server is back: the next key reaches it over a fresh connection.
    m_server.Restart();
    ASSERT_TRUE(m_server.Running());
    EXPECT_TRUE(port.PrepareCat(Net(m_server), 10000));
    messages.Clear();
    PttOpenCat(port, Net(m_server));
    EXPECT_TRUE(messages.Texts().empty());
    EXPECT_EQ(m_server.Ptt(), 1);
    PttClose(port);
    EXPECT_EQ(m_server.Ptt(), 0);
}

TEST_F(RigctldPtt, SilentRigctldGivesTheMessageAndTransmitStaysOff) {
    std::string error;
    {
        // Keyed, then the server stops answering: the release is not confirmed in time.
        const std::unique_ptr<CPttPort> connected = Connected();
        CPttPort& port = *connected;
        ASSERT_TRUE(port.OpenCat(Net(m_server)));
        m_server.Suspend();
        EXPECT_FALSE(port.Close(&error));
        EXPECT_NE(error.find("did not confirm"), std::string::npos) << error;
        m_server.Resume();
        // The release owed is carried out as soon as the server answers again.
        EXPECT_TRUE(m_server.WaitPtt(0));
    }
    {
        // Keying a server that answers nothing: refused in time, and once it answers again
        // the transmitter is off and stays off.
        CPttPort port;
        m_server.Suspend();
        EXPECT_FALSE(port.OpenCat(Net(m_server), &error));
        EXPECT_NE(error.find("did not answer"), std::string::npos) << error;
        EXPECT_FALSE(port.IsOpen());
        m_server.Resume();
        EXPECT_TRUE(m_server.WaitPtt(0));
        EXPECT_FALSE(m_server.WaitPtt(1, 2000));
    }
}

// The child of SignalReleasesTheRigBeforeTheProcessDies: keys through the rigctld named by
// TESSALY_CAT_CHILD, says so, and waits to be killed.
TEST(CatPttChild, DISABLED_KeyAndWait) {
    const char* where = std::getenv("TESSALY_CAT_CHILD");
    ASSERT_NE(where, nullptr);
    InstallPttSignalRelease();
    CPttPort port;
    std::string error;
    ASSERT_TRUE(port.PrepareCat({kRigModelNetRigctl, where, 0}, 10000));
    ASSERT_TRUE(port.OpenCat({kRigModelNetRigctl, where, 0}, &error)) << error;
    std::printf("keyed\n");
    std::fflush(stdout);
    for (int i = 0; i < 600; ++i) ::usleep(100000);
}

TEST_F(RigctldPtt, SignalReleasesTheRigBeforeTheProcessDies) {
    for (const int sig : {SIGTERM, SIGSEGV}) {
        SCOPED_TRACE(strsignal(sig));
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const std::string self = QCoreApplication::applicationFilePath().toStdString();
        const std::string env = "TESSALY_CAT_CHILD=" + m_server.Address();
        const pid_t child = fork();
        if (child == 0) {
            dup2(out[1], STDOUT_FILENO);
            const rlimit noCore{0, 0};  // the crash signal must not leave a core file
            setrlimit(RLIMIT_CORE, &noCore);
            putenv(const_cast<char*>(env.c_str()));
            execl(self.c_str(), self.c_str(), "--gtest_filter=CatPttChild.DISABLED_KeyAndWait",
                  "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string said;
        char c = 0;
        while (said.find("keyed\n") == std::string::npos && read(out[0], &c, 1) == 1) said += c;
        close(out[0]);
        ASSERT_NE(said.find("keyed\n"), std::string::npos) << said;
        EXPECT_EQ(m_server.Ptt(), 1);
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A sanitizer takes over a crash signal and ends the process its own way.
        if (sig == SIGTERM) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        } else {
            EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_TRUE(m_server.WaitPtt(0));
    }
}

}  // namespace
}  // namespace tessaly
