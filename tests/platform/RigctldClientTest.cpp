// The CAT link's own rigctld client: PTT and the rig's state against a real rigctld in both of
// its command styles, and against scripted servers for the answers a real one gives rarely (a
// failed question, a missing level, a flood, a port that is no rigctld, a silent one).
#include <gtest/gtest.h>
#include <hamlib/rig.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "platform/ptt/RigctldClient.h"
#include "support/Rigctld.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::CRigctld;

// A loopback server that answers each line it receives from a table (a line not in the table
// gets nothing), one client at a time.
class CScriptedServer {
  public:
    explicit CScriptedServer(std::map<std::string, std::string> answers)
        : m_answers(std::move(answers)) {
        m_listenFd = test::ListenOnLoopback(m_nPort);
        m_thread = std::thread([this] { Run(); });
    }
    ~CScriptedServer() {
        m_bStop = true;
        m_thread.join();
        ::close(m_listenFd);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }

  private:
    void Run() {
        int client = -1;
        std::string line;
        while (!m_bStop) {
            pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {client, POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0) continue;
            if ((fds[0].revents & POLLIN) != 0) {
                if (client >= 0) ::close(client);
                client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                line.clear();
                continue;
            }
            char c = 0;
            if (::recv(client, &c, 1, 0) != 1) {
                ::close(client);
                client = -1;
            } else if (c != '\n') {
                line += c;
            } else {
                if (const auto a = m_answers.find(line); a != m_answers.end()) {
                    ::send(client, a->second.data(), a->second.size(), MSG_NOSIGNAL);
                }
                line.clear();
            }
        }
        if (client >= 0) ::close(client);
    }

    std::map<std::string, std::string> m_answers;
    int m_nPort = 0;
    int m_listenFd = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

class RigctldClientStyles : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!test::HaveRigctld()) GTEST_SKIP() << "rigctld is not installed (libhamlib-utils)";
        ASSERT_TRUE(m_server.Running());
    }
    // One rigctl command, naming the VFO when the server wants it; its output.
    std::string Rigctl(std::vector<std::string> command) const {
        if (GetParam()) command.insert(command.begin() + 1, "currVFO");
        return m_server.Rigctl(command).value_or("(failed)");
    }
    CRigctld m_server{GetParam() ? std::vector<std::string>{"-o"} : std::vector<std::string>{}};
};

// Plain commands, and a rigctld in its VFO mode (-o), where each command names its VFO.
TEST_P(RigctldClientStyles, KeysReadsAndReleasesOnOneConnection) {
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"F", "7030000"}, {"L", "CWPITCH", "650"}, {"M", "CW", "500"}}) {
        Rigctl(command);
    }
    CRigctldClient client;
    ASSERT_EQ(client.Open(m_server.Address()), "");
    RigState state;
    ASSERT_EQ(client.AskState(state), RIG_OK);
    EXPECT_EQ(state.dFreqHz, 7030000.0);
    EXPECT_EQ(state.strMode, "CW");
    EXPECT_EQ(state.nPassbandHz, 500);
    EXPECT_EQ(state.nCwPitchHz, 650);

    ASSERT_EQ(client.SetPtt(true), RIG_OK);
    bool on = false;
    ASSERT_EQ(client.GetPtt(on), RIG_OK);
    EXPECT_TRUE(on);
    EXPECT_EQ(Rigctl({"t"}), "1\n");
    ASSERT_EQ(client.SetPtt(false), RIG_OK);
    EXPECT_EQ(Rigctl({"t"}), "0\n");

    Rigctl({"M", "PKTUSB", "3000"});
    ASSERT_EQ(client.AskState(state), RIG_OK);
    EXPECT_EQ(state.strMode, "PKTUSB");
    EXPECT_EQ(state.nPassbandHz, 3000);
    EXPECT_EQ(state.nCwPitchHz, 0);  // asked in CW modes only
    EXPECT_TRUE(client.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Rigctld, RigctldClientStyles, ::testing::Bool());

TEST(RigctldClient, AFailedQuestionKeepsTheConnectionInStep) {
    CScriptedServer server({{"\\chk_vfo", "0\n"},
                            {"f", "RPRT -5\n"},
                            {"m", "CW\n400\n"},
                            {"l CWPITCH", "RPRT -11\n"},
                            {"t", "0\n"}});
    CRigctldClient client;
    ASSERT_EQ(client.Open(server.Address()), "");
    RigState state;
    // The rig behind rigctld timed out: its code comes back, and the mode's answer, read all
    // the same, does not become the answer to the next question.
    EXPECT_EQ(client.AskState(state), -RIG_ETIMEOUT);
    EXPECT_TRUE(client.IsOpen());
    bool on = true;
    EXPECT_EQ(client.GetPtt(on), RIG_OK);
    EXPECT_FALSE(on);
}

TEST(RigctldClient, ARigWithoutACwPitchAnswersTheRoundAllTheSame) {
    CScriptedServer server({{"\\chk_vfo", "CHKVFO 0\n"},
                            {"f", "3560000.000000\n"},
                            {"m", "CWR\n250\n"},
                            {"l CWPITCH", "RPRT -11\n"}});
    CRigctldClient client;
    ASSERT_EQ(client.Open(server.Address()), "");
    RigState state;
    ASSERT_EQ(client.AskState(state), RIG_OK);
    EXPECT_EQ(state.dFreqHz, 3560000.0);
    EXPECT_EQ(state.strMode, "CWR");
    EXPECT_EQ(state.nPassbandHz, 250);
    EXPECT_EQ(state.nCwPitchHz, 0);
}

// Answers no rigctld gives close the connection with a protocol error, promptly.
TEST(RigctldClient, AnswersThatAreNoAnswerCloseTheConnection) {
    struct Case {
        const char* what;
        std::string freq;
        std::string mode;
    };
    const Case cases[] = {
        {"a frequency that is no number", "fourteen\n", "USB\n2400\n"},
        {"an infinite frequency", "12e99999\n", "USB\n2400\n"},
        {"a negative frequency", "-7\n", "USB\n2400\n"},
        {"a mode name of control bytes", "14074000\n", "\x01\xff%%\n2400\n"},
        {"a width that is no number", "14074000\n", "USB\nwide\n"},
        {"a line without end", std::string(4000, '7'), "USB\n2400\n"},
    };
    for (const Case& c : cases) {
        CScriptedServer server({{"\\chk_vfo", "0\n"}, {"f", c.freq}, {"m", c.mode}});
        CRigctldClient client;
        ASSERT_EQ(client.Open(server.Address()), "") << c.what;
        RigState state;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(client.AskState(state), -RIG_EPROTO) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms) << c.what;  // not its timeout
        EXPECT_FALSE(client.IsOpen()) << c.what;
    }
}

TEST(RigctldClient, APortThatIsNoRigctldIsToldApart) {
    CScriptedServer other(
        std::map<std::string, std::string>{{"\\chk_vfo", "HTTP/1.0 400 Bad Request\n"}});
    CRigctldClient client;
    EXPECT_EQ(client.Open(other.Address()), "the port answers, but not as rigctld does");
    EXPECT_FALSE(client.IsOpen());

    CScriptedServer silent(std::map<std::string, std::string>{});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Open(silent.Address()), "rigctld does not answer");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

    const std::string closed = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
    EXPECT_EQ(client.Open(closed), "Connection refused");
}

}  // namespace
}  // namespace tessaly
