// The rules of following the rig, on readings made up as the CAT link would publish them: the
// recall of a mode group's memory and its throttle, the pass band from the rig's width and CW
// pitch with the values ignored, the data mode, the one message of a rig that went away, and the
// frequency as the status line shows it.
#include <gtest/gtest.h>

#include "ui/RigFollow.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using Clock = CRigFollower::Clock;

constexpr std::size_t Index(RigModeGroup g) { return static_cast<std::size_t>(g); }

}  // namespace

void PrintTo(const PassBand& band, std::ostream* os) {
    *os << band.nLow << ".." << band.nHigh << " Hz";
}

namespace {

class RigFollowerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RigLinkSettings s;
        s.bOn = 1;
        s.nMemory[Index(RigModeGroup::Cw)] = 2;
        s.nMemory[Index(RigModeGroup::Ssb)] = 1;
        s.nMemory[Index(RigModeGroup::Data)] = 4;
        s.bFollow[Index(RigModeGroup::Cw)] = 1;
        s.bFollow[Index(RigModeGroup::Ssb)] = 1;
        m_follower.SetSettings(s);
    }
    /// The rig answers in `mode` with `width` (and `pitch`), `ms` after the start.
    RigFollowStep Read(const char* mode, int width, int pitch = 0, int ms = -1) {
        m_state.link = RigState::Link::Answering;
        m_state.strMode = mode;
        m_state.nPassbandHz = width;
        m_state.nCwPitchHz = pitch;
        ++m_state.nReading;
        if (ms >= 0) m_now = m_t0 + std::chrono::milliseconds(ms);
        return m_follower.Take(m_state, m_now);
    }
    CRigFollower m_follower;
    RigState m_state;
    Clock::time_point m_t0 = Clock::now();
    Clock::time_point m_now = m_t0;
};

TEST_F(RigFollowerTest, AGroupChangeRecallsItsMemoryOnce) {
    RigFollowStep step = Read("USB", 2400, 0, 0);
    EXPECT_EQ(step.nRecall, 1);
    EXPECT_EQ(step.strNote, "SSB: M1");
    // The same group (another sideband, another width) recalls nothing: a memory the
    // operator chose by hand meanwhile stands.
    EXPECT_FALSE(Read("LSB", 1800, 0, 1000).nRecall);
    EXPECT_FALSE(Read("USB", 2400, 0, 2000).nRecall);
    step = Read("CWR", 500, 650, 3000);
    EXPECT_EQ(step.nRecall, 2);
    EXPECT_EQ(step.strNote, "CW: M2");
    // A group set to "none" changes nothing and says nothing.
    step = Read("AM", 6000, 0, 4000);
    EXPECT_FALSE(step.nRecall);
    EXPECT_EQ(step.strNote, "");
    EXPECT_EQ(Read("RTTY", 300, 0, 5000).nRecall, 4);
    EXPECT_TRUE(m_follower.DataMode());
    EXPECT_EQ(Read("USB", 2400, 0, 6000).nRecall, 1);
    EXPECT_FALSE(m_follower.DataMode());
}

TEST_F(RigFollowerTest, AFlappingModeRecallsAtMostTwiceASecond) {
    int recalls = 0;
    int lastRecalled = 0;
    // 20 mode changes a second for 10 s, looked at every 50 ms.
    for (int ms = 0; ms < 10000; ms += 50) {
        const RigFollowStep step = Read((ms / 50) % 2 == 0 ? "CW" : "PKTUSB", 500, 600, ms);
        if (step.nRecall) {
            ++recalls;
            lastRecalled = *step.nRecall;
        }
    }
    EXPECT_LE(recalls, 21);
    EXPECT_GE(recalls, 15);
    // Once it settles, the group it settled in has its memory within the spacing.
    const int settled = lastRecalled == 2 ? 4 : 2;
    const char* mode = settled == 2 ? "CW" : "PKTUSB";
    RigFollowStep step = Read(mode, 500, 600, 10000);
    if (!step.nRecall) {
        m_now = m_t0 + 10000ms + kRigRecallSpacing;
        step = m_follower.Take(m_state, m_now);
    }
    EXPECT_EQ(step.nRecall, settled);
}

TEST_F(RigFollowerTest, CwCentresOnThePitchWithTheRigsWidth) {
    Read("CW", 500, 650, 0);
    EXPECT_EQ(m_follower.Band({300, 2700}), (PassBand{400, 900}));
    // Nothing new: the edges the operator moves stay.
    EXPECT_FALSE(m_follower.Band({350, 950}));
    // A new width acts again; a pitch the rig stops telling keeps the last it told.
    Read("CW", 300, 0, 100);
    EXPECT_EQ(m_follower.Band({400, 900}), (PassBand{500, 800}));
}

TEST_F(RigFollowerTest, SsbKeepsTheLowEdgeAndAmTakesHalfTheWidth) {
    Read("USB", 2400, 0, 0);
    EXPECT_EQ(m_follower.Band({200, 2700}), (PassBand{200, 2600}));
    RigLinkSettings s = m_follower.Settings();
    s.bFollow[Index(RigModeGroup::Am)] = 1;
    m_follower.SetSettings(s);
    Read("AM", 6000, 0, 1000);
    EXPECT_EQ(m_follower.Band({100, 2600}), (PassBand{100, 3100}));
}

TEST_F(RigFollowerTest, WidthsAndPitchesOutOfRangeAreIgnoredAndSaidOnce) {
    struct Case {
        const char* mode;
        int width, pitch;
        const char* note;
    };
    // The last good value stands; without one, the memory's edges do.
    const Case cases[] = {
        {"USB", 0, 0, "rig width 0 Hz ignored"},
        {"USB", -1, 0, ""},  // said once, not at every poll
        {"USB", 2400, 0, ""},
        {"USB", 9000, 0, "rig width 9000 Hz ignored"},
    };
    Read(cases[0].mode, cases[0].width, cases[0].pitch, 0);
    EXPECT_FALSE(m_follower.Band({300, 2700}));  // no good width yet: the memory's edges
    for (std::size_t i = 1; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Read(cases[i].mode, cases[i].width, cases[i].pitch).strNote, cases[i].note);
    }
    EXPECT_FALSE(m_follower.Band({300, 2700}));  // 2400 stands: set already

    RigFollowStep step = Read("CW", 40000, 5000, 1000);
    EXPECT_EQ(step.strNote, "CW: M2; rig width 40000 Hz ignored; rig CW pitch 5000 Hz ignored");
    // The operator's pitch, the memory's width.
    EXPECT_EQ(m_follower.Band({300, 700}), (PassBand{400, 800}));
    EXPECT_EQ(Read("CW", 40000, 5000).strNote, "");
}

TEST_F(RigFollowerTest, FollowOffLeavesThePassBandAlone) {
    Read("PKTUSB", 3000, 0, 0);
    EXPECT_FALSE(m_follower.Band({300, 2700}));
    EXPECT_EQ(Read("PKTUSB", 0).strNote, "");  // widths not judged where nothing follows
}

TEST_F(RigFollowerTest, ALostRigIsSaidOnceUntilItAnswersAgain) {
    Read("PKTUSB", 3000, 0, 0);
    RigState lost = m_state;
    lost.link = RigState::Link::NoAnswer;
    EXPECT_TRUE(m_follower.Take(lost, m_now).bLinkLost);
    RigState connecting = lost;
    connecting.link = RigState::Link::Connecting;
    EXPECT_FALSE(m_follower.Take(connecting, m_now).bLinkLost);
    EXPECT_FALSE(m_follower.Take(lost, m_now).bLinkLost);
    // Still in the data mode last read: transmit stays unprocessed.
    EXPECT_TRUE(m_follower.DataMode());
    Read("PKTUSB", 3000, 0, 100);
    EXPECT_FALSE(m_follower.Take(m_state, m_now).bLinkLost);
    EXPECT_TRUE(m_follower.Take(lost, m_now).bLinkLost);
    // The link switched off: voice again.
    RigState off;
    m_follower.Take(off, m_now);
    EXPECT_FALSE(m_follower.DataMode());
}

TEST(RigFollow, FrequencyAsTheStatusLineShowsIt) {
    const std::pair<double, const char*> cases[] = {
        {14074000.0, "14 074.000 kHz"},
        {145000000.0, "145 000.000 kHz"},
        {7074500.4, "7 074.500 kHz"},
        {475000.0, "475.000 kHz"},
        {0.0, "0.000 kHz"},
        {-5.0, "0.000 kHz"},
        {1.0e12, "1 000 000 000.000 kHz"},
    };
    for (const auto& [hz, text] : cases) EXPECT_EQ(FormatRigFrequency(hz), text) << hz;
}

TEST(RigFollow, PassBandRulesClipToTheBand) {
    EXPECT_EQ(FollowedPassBand(RigModeGroup::Cw, 3000, 600, {300, 2700}), (PassBand{0, 2100}));
    EXPECT_EQ(FollowedPassBand(RigModeGroup::Ssb, 6000, std::nullopt, {300, 2700}),
              (PassBand{300, 4000}));
    EXPECT_FALSE(FollowedPassBand(RigModeGroup::Ssb, std::nullopt, std::nullopt, {300, 2700}));
    EXPECT_FALSE(FollowedPassBand(RigModeGroup::Cw, 500, std::nullopt, {300, 2700}));
}

TEST(RigFollow, CommandLineRigIsModelPortAndSpeed) {
    EXPECT_EQ(ParseRigArgument("2,localhost:4532"),
              (CatPttSettings{kRigModelNetRigctl, "localhost:4532", 0}));
    EXPECT_EQ(ParseRigArgument("3073,/dev/ttyUSB0,19200"),
              (CatPttSettings{3073, "/dev/ttyUSB0", 19200}));
    for (const char* bad : {"", "2", "2,", "a,b", "0,x", "-1,x", "2,x,", "2,x,-1", "2,x,9,9",
                            " 2,x", "99999999999,x"}) {
        EXPECT_FALSE(ParseRigArgument(bad)) << bad;
    }
}

}  // namespace
}  // namespace tessaly
