// The rig link's polls on the CAT worker: the dummy rig behind a rigctld of the test's own,
// changed with rigctl as an operator (or a logger) would; the mode groups of Hamlib's names.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/ptt/CatPtt.h"
#include "platform/ptt/PttPort.h"
#include "platform/ptt/RigState.h"
#include "support/Rigctld.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::CRigctld;

CatPttSettings Net(const CRigctld& server) { return {kRigModelNetRigctl, server.Address(), 0}; }

// Waits up to ms for the link's state to satisfy `until`; the last state read.
RigState WaitState(const CCatPtt& cat, const std::function<bool(const RigState&)>& until,
                   int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    RigState state = cat.ReadRigState();
    while (!until(state) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        state = cat.ReadRigState();
    }
    return state;
}

TEST(RigModeGroups, HamlibNamesFallIntoTheirGroups) {
    const std::pair<const char*, RigModeGroup> cases[] = {
        {"CW", RigModeGroup::Cw},       {"CWR", RigModeGroup::Cw},
        {"USB", RigModeGroup::Ssb},     {"LSB", RigModeGroup::Ssb},
        {"AM", RigModeGroup::Am},       {"SAM", RigModeGroup::Am},
        {"FM", RigModeGroup::Fm},       {"WFM", RigModeGroup::Fm},
        {"PKTUSB", RigModeGroup::Data}, {"PKTLSB", RigModeGroup::Data},
        {"PKTFM", RigModeGroup::Data},  {"RTTY", RigModeGroup::Data},
        {"RTTYR", RigModeGroup::Data},  {"PKTAM", RigModeGroup::Data},
        {"PSK", RigModeGroup::Data},    {"D-STAR", RigModeGroup::Other},
        {"", RigModeGroup::Other},      {"cw", RigModeGroup::Other},
        {"USB ", RigModeGroup::Other},  {"garbage\x01", RigModeGroup::Other},
    };
    for (const auto& [mode, group] : cases) {
        EXPECT_EQ(ModeGroupOf(mode), group) << '"' << mode << '"';
    }
    EXPECT_STREQ(ModeGroupName(RigModeGroup::Data), "data");
}

TEST(RigPoll, DummyRigInTheProcessIsRead) {
    CCatPtt cat;
    EXPECT_EQ(cat.ReadRigState().link, RigState::Link::Off);
    cat.Follow({kRigModelDummy, "", 0}, 50);
    const RigState state =
        WaitState(cat, [](const RigState& s) { return s.link == RigState::Link::Answering; });
    ASSERT_EQ(state.link, RigState::Link::Answering) << state.strError;
    EXPECT_GT(state.dFreqHz, 0);
    EXPECT_FALSE(state.strMode.empty());
    cat.Follow({}, 0);
    EXPECT_EQ(WaitState(cat, [](const RigState& s) { return s.link == RigState::Link::Off; }).link,
              RigState::Link::Off);
}

class RigctldPoll : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::HaveRigctld())
            GTEST_SKIP() << "rigctld/rigctl not installed (package libhamlib-utils)";
        ASSERT_TRUE(m_server.Running()) << "rigctld did not start";
    }
    CRigctld m_server;
};

TEST_F(RigctldPoll, FollowsModeWidthFrequencyAndPitch) {
    CCatPtt cat;
    cat.Follow(Net(m_server), 100);
    ASSERT_TRUE(m_server.Rigctl({"F", "14074000", "M", "PKTUSB", "3000"}));
    RigState state = WaitState(cat, [](const RigState& s) { return s.strMode == "PKTUSB"; });
    EXPECT_EQ(state.link, RigState::Link::Answering) << state.strError;
    EXPECT_EQ(state.dFreqHz, 14074000.0);
    EXPECT_EQ(state.nPassbandHz, 3000);
    EXPECT_EQ(state.nCwPitchHz, 0);  // asked in CW modes only

    ASSERT_TRUE(m_server.Rigctl({"L", "CWPITCH", "650", "M", "CW", "500"}));
    const auto t0 = std::chrono::steady_clock::now();
    state = WaitState(cat, [](const RigState& s) { return s.strMode == "CW"; });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(state.nPassbandHz, 500);
    EXPECT_EQ(state.nCwPitchHz, 650);
    EXPECT_GT(state.nRoundTripUs, 0);
}

TEST_F(RigctldPoll, NoQuestionsWhileKeyedOrHeld) {
    CPttPort port;
    ASSERT_TRUE(port.PrepareCat(Net(m_server), 10000));
    CCatPtt& cat = *port.Cat();
    cat.Follow(Net(m_server), 50);
    ASSERT_EQ(WaitState(cat, [](const RigState& s) { return s.nReading >= 2; }).link,
              RigState::Link::Answering);
    // Keyed by CAT on the same connection: the readings stop, and go on after the release.
    ASSERT_TRUE(port.OpenCat(Net(m_server)));
    const uint64_t keyed = cat.ReadRigState().nReading;
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(cat.ReadRigState().nReading, keyed);
    ASSERT_TRUE(port.Close());
    const uint64_t released = cat.ReadRigState().nReading;
    EXPECT_GT(WaitState(cat, [&](const RigState& s) { return s.nReading > released + 2; }).nReading,
              released + 2);
    // Held for a transmission keyed by other means.
    cat.HoldPolls(true);
    // Requests are taken in order: once this one is answered, the hold is in force.
    (void)cat.ReadPtt();
    const uint64_t held = cat.ReadRigState().nReading;
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(cat.ReadRigState().nReading, held);
    cat.HoldPolls(false);
    EXPECT_GT(WaitState(cat, [&](const RigState& s) { return s.nReading > held; }).nReading, held);
}

TEST_F(RigctldPoll, GoneRigctldReadsNoAnswerAndTheLinkComesBack) {
    CCatPtt cat;
    cat.Follow(Net(m_server), 100);
    ASSERT_EQ(WaitState(cat, [](const RigState& s) { return s.nReading > 0; }).link,
              RigState::Link::Answering);
    m_server.Kill();
    RigState state =
        WaitState(cat, [](const RigState& s) { return s.link == RigState::Link::NoAnswer; });
    ASSERT_EQ(state.link, RigState::Link::NoAnswer);
    EXPECT_FALSE(state.strError.empty());
    m_server.Restart();
    ASSERT_TRUE(m_server.Running());
    ASSERT_TRUE(m_server.Rigctl({"M", "LSB", "2400"}));
    // Opened again within the retry interval, with no request from anyone.
    state = WaitState(
        cat, [](const RigState& s) { return s.link == RigState::Link::Answering; },
        kRigRetryMs + 3000);
    EXPECT_EQ(state.link, RigState::Link::Answering) << state.strError;
    EXPECT_EQ(state.strMode, "LSB");
}

TEST_F(RigctldPoll, AnotherClientsShortConnectionsDoNotBreakTheLink) {
    // A logger that opens, asks and closes again and again beside the link: rigctld's habit of
    // resetting a connection accepted right after a close must not leave the link down.
    CCatPtt cat;
    cat.Follow(Net(m_server), 20);
    ASSERT_EQ(WaitState(cat, [](const RigState& s) { return s.nReading > 0; }).link,
              RigState::Link::Answering);
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(m_server.Rigctl({"f"}));
    const RigState state = cat.ReadRigState();
    EXPECT_EQ(state.link, RigState::Link::Answering) << state.strError;
}

// A loopback port between the link and a rigctld that passes everything on, until told to answer
// every command with bytes no rigctld would send.
class CGarblingProxy {
  public:
    explicit CGarblingProxy(int serverPort) : m_nServerPort(serverPort) {
        m_listenFd = test::ListenOnLoopback(m_nPort);
        m_thread = std::thread([this] { Run(); });
    }
    ~CGarblingProxy() {
        m_bStop = true;
        m_thread.join();
        ::close(m_listenFd);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    void Garble(bool on) { m_bGarble = on; }

  private:
    void Run() {
        int client = -1, server = -1;
        while (!m_bStop) {
            pollfd fds[3] = {{m_listenFd, POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 3, 50) <= 0) continue;
            char buffer[4096];
            if ((fds[0].revents & POLLIN) != 0) {
                // One client at a time: a new one replaces the last.
                if (client >= 0) ::close(client);
                if (server >= 0) ::close(server);
                client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                server = test::ConnectLoopback(m_nServerPort);
                continue;
            }
            if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(client);
                    client = -1;
                } else if (m_bGarble) {
                    static constexpr char kGarbage[] = "\x01\xff%%garbage 12e99999 -7\n";
                    ::send(client, kGarbage, sizeof kGarbage - 1, MSG_NOSIGNAL);
                } else {
                    ::send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                }
            }
            if (server >= 0 && (fds[2].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                if (n > 0 && !m_bGarble && client >= 0) {
                    ::send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                }
            }
        }
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }

    int m_nServerPort;
    int m_nPort = 0;
    int m_listenFd = -1;
    std::atomic<bool> m_bGarble{false};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

TEST_F(RigctldPoll, RepliesHamlibCannotParseAreNoAnswerAndTheLinkRecovers) {
    CGarblingProxy proxy(m_server.Port());
    CCatPtt cat;
    cat.Follow({kRigModelNetRigctl, proxy.Address(), 0}, 100);
    ASSERT_EQ(WaitState(cat, [](const RigState& s) { return s.nReading > 0; }).link,
              RigState::Link::Answering);
    proxy.Garble(true);
    // Whatever Hamlib makes of it, the state stays readable at once and the link says so.
    const auto t0 = std::chrono::steady_clock::now();
    const RigState state = WaitState(
        cat, [](const RigState& s) { return s.link == RigState::Link::NoAnswer; }, 10000);
    EXPECT_EQ(state.link, RigState::Link::NoAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    proxy.Garble(false);
    EXPECT_EQ(WaitState(
                  cat, [](const RigState& s) { return s.link == RigState::Link::Answering; },
                  kRigRetryMs + 5000)
                  .link,
              RigState::Link::Answering);
}

}  // namespace
}  // namespace tessaly
