// The mixer line table over ALSA: a fake card (an external control plugin loaded through a
// private .asoundrc) in each of the three ways cards show their capture sources, and the real
// configuration of this machine.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices/MixerLines.h"
#include "devices/SoundCards.h"
#include "platform/mixer/AlsaMixer.h"
#include "platform/sound/SimWave.h"
#include "platform/threads/MessageBox.h"

namespace tessaly {
namespace {

// The transmit/receive walk over one mixer's column: microphone sources unmuted and line
// sources muted on transmit, the opposite on receive.
void SwitchSources(CMixerLines& lines, uint32_t m, bool transmit) {
    for (int row = 0; row < kMixerLineRows; ++row) {
        const MixerLineRec* rec = lines.m_apMixerLine[row][m].get();
        if (rec == nullptr || rec->dwDstType != MIXERLINE_COMPONENTTYPE_DST_WAVEIN) continue;
        if (rec->dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE)
            lines.SetLineMute(rec->dwLineID, transmit ? 0 : 1, m);
        if (rec->dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_LINE)
            lines.SetLineMute(rec->dwLineID, transmit ? 1 : 0, m);
    }
}

// The component types of one column, row by row, as long as the column has entries.
std::vector<uint32_t> ColumnTypes(const CMixerLines& lines, int m) {
    std::vector<uint32_t> types;
    for (int row = 0; row < kMixerLineRows; ++row)
        if (lines.m_apMixerLine[row][m])
            types.push_back(lines.m_apMixerLine[row][m]->dwComponentType);
    return types;
}

int CountEntries(const CMixerLines& lines) {
    int n = 0;
    for (const auto& row : lines.m_apMixerLine)
        for (const auto& entry : row) n += entry ? 1 : 0;
    return n;
}

// Runs each test under a test HOME whose .asoundrc defines the fake cards "fake_switches",
// "fake_capsource" and "fake_inputsource", each keeping its element values in a state file.
class FakeCardMixer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        QFile rc(m_home.filePath(".asoundrc"));
        ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
        std::string text = "ctl_type.tessalyfake { lib \"" TESSALY_FAKECARD_PLUGIN "\" }\n";
        for (const char* style : {"switches", "capsource", "inputsource"}) {
            text += std::string("ctl.fake_") + style + " { type tessalyfake style \"" + style +
                    "\" state \"" + StatePath(style) + "\" }\n";
        }
        rc.write(text.c_str());
        rc.close();
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", m_home.path().toLocal8Bit());
        snd_config_update_free_global();  // read the configuration again under this HOME
    }

    void TearDown() override {
        m_lines.UseService(nullptr);  // the cards close while this HOME is still in place
        qputenv("HOME", m_savedHome);
        snd_config_update_free_global();
    }

    std::string StatePath(const std::string& style) const {
        return m_home.filePath(QString::fromStdString("state." + style)).toStdString();
    }

    // The fake card's element values as it saved them: element name -> "v0 v1".
    std::map<std::string, std::string> State(const std::string& style) const {
        std::map<std::string, std::string> state;
        QFile file(QString::fromStdString(StatePath(style)));
        if (!file.open(QIODevice::ReadOnly)) return state;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const int tab = line.indexOf('\t');
            if (tab > 0) state[line.left(tab).toStdString()] = line.mid(tab + 1).toStdString();
        }
        return state;
    }

    int Scan(std::vector<std::string> devices) {
        m_lines.UseService(std::make_unique<CAlsaMixer>(std::move(devices)));
        return m_lines.Scan();
    }

    CMixerLines m_lines;
    QTemporaryDir m_home;
    QByteArray m_savedHome;
};

constexpr uint32_t kDst = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
constexpr uint32_t kMic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
constexpr uint32_t kLine = MIXERLINE_COMPONENTTYPE_SRC_LINE;
constexpr uint32_t kCd = MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
constexpr uint32_t kOther = MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;

TEST_F(FakeCardMixer, EachStyleGivesItsSourcesAndSwitchesTheRightElements) {
    struct Case {
        std::string style;
        std::multiset<uint32_t> sources;
        // Element values after transmit and after receive; elements not listed must not change.
        std::map<std::string, std::string> transmit, receive;
    };
    const std::vector<Case> cases = {
        // "Aux" has only a playback switch: no source. "Mic" also has a playback (loop-back)
        // switch, which the capture switching leaves alone.
        {"switches",
         {kMic, kLine, kCd},
         {{"Mic Capture Switch", "1 0"}, {"Line Capture Switch", "0 0"}},
         {{"Mic Capture Switch", "0 0"}, {"Line Capture Switch", "1 1"}}},
        // alsa-lib splits the enumeration (Mic, CD, Line, Mix) into capture-exclusive elements.
        {"capsource",
         {kMic, kCd, kLine, kOther},
         {{"Capture Source", "0 0"}},
         {{"Capture Source", "2 2"}}},
        // One enumerated element (Front Mic, Rear Mic, Line, CD): unmuting an item selects it,
        // so of two microphone items the one unmuted last (in item order) is selected.
        {"inputsource",
         {kMic, kMic, kLine, kCd},
         {{"Input Source", "1 0"}},
         {{"Input Source", "2 0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        CMessageRecorder messages;
        m_lines.Clear();
        ASSERT_EQ(Scan({"fake_" + c.style}), 1);
        EXPECT_EQ(m_lines.Caps()[0].cDestinations, 1u);

        // Row 0: the wave-in destination itself; then its sources.
        ASSERT_TRUE(m_lines.m_apMixerLine[0][0]);
        EXPECT_EQ(m_lines.m_apMixerLine[0][0]->dwDstType, kDst);
        EXPECT_EQ(m_lines.m_apMixerLine[0][0]->dwComponentType, kDst);
        std::vector<uint32_t> types = ColumnTypes(m_lines, 0);
        ASSERT_FALSE(types.empty());
        types.erase(types.begin());
        EXPECT_EQ(std::multiset<uint32_t>(types.begin(), types.end()), c.sources);
        for (int row = 0; row <= static_cast<int>(types.size()); ++row)
            EXPECT_EQ(m_lines.m_apMixerLine[row][0]->dwDstType, kDst);

        // The card's starting values, to which elements the switching leaves alone are compared.
        const std::map<std::string, std::string> before = State(c.style);
        ASSERT_FALSE(before.empty());

        for (bool transmit : {true, false, true, false}) {
            SwitchSources(m_lines, 0, transmit);
            std::map<std::string, std::string> expected = before;
            for (const auto& [name, value] : transmit ? c.transmit : c.receive)
                expected[name] = value;
            EXPECT_EQ(State(c.style), expected) << (transmit ? "transmit" : "receive");
        }
        EXPECT_TRUE(messages.Texts().empty());
    }
}

TEST_F(FakeCardMixer, SeveralMixersContinueTheRowsAndAnEmptyMixerShowsNothing) {
    CMessageRecorder messages;
    // Mixer 0 has no card behind it (the default device on a network source, say).
    ASSERT_EQ(Scan({"", "fake_switches", "fake_inputsource"}), 3);
    const std::map<std::string, std::string> switchesBefore = State("switches");
    EXPECT_TRUE(ColumnTypes(m_lines, 0).empty());
    EXPECT_EQ(ColumnTypes(m_lines, 1), (std::vector<uint32_t>{kDst, kLine, kCd, kMic}));
    // Mixer 2's rows start where mixer 1's stopped.
    for (int row = 0; row < 4; ++row) EXPECT_FALSE(m_lines.m_apMixerLine[row][2]) << row;
    EXPECT_EQ(ColumnTypes(m_lines, 2), (std::vector<uint32_t>{kDst, kMic, kMic, kLine, kCd}));
    EXPECT_TRUE(m_lines.m_apMixerLine[4][2]);
    EXPECT_TRUE(messages.Texts().empty());

    // Transmit on mixer 2 touches only the card behind it.
    SwitchSources(m_lines, 2, true);
    EXPECT_EQ(State("inputsource")["Input Source"], "1 0");
    EXPECT_EQ(State("switches"), switchesBefore);
    SwitchSources(m_lines, 0, true);  // nothing to switch
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(FakeCardMixer, FailuresShowTheMessagesWithTheirNumbers) {
    CMessageRecorder messages;
    ASSERT_EQ(Scan({"fake_switches", "no_such_card"}), 2);
    EXPECT_EQ(CountEntries(m_lines), 4);
    const std::vector<MessageRequest> shown = messages.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].strText.starts_with("mixerGetDevCaps() failed on hmx=0001h, mmr="))
        << shown[0].strText;
    EXPECT_EQ(shown[0].icon, MsgIcon::Warning);
    EXPECT_FALSE(shown[0].strDetail.empty());  // the sound system's own words

    messages.Clear();
    m_lines.SetLineMute(0x63, 1, 0);
    m_lines.SetLineMute(2, 1, 4);
    EXPECT_EQ(messages.Texts(),
              (std::vector<std::string>{
                  "mixerGetLineInfo(lineid=00000063h) failed on hmx=0000h, mmr=22!",
                  "mixerGetLineInfo(lineid=00000002h) failed on hmx=0004h, mmr=19!"}));
}

// The program's own configuration on this machine: no sound card, perhaps a sound server. The
// default device's source is no ALSA card, so every column stays empty and nothing is shown.
TEST(SystemMixer, RealConfigurationScansCleanlyWithAnEmptyTable) {
    CMessageRecorder messages;
    CMixerLines lines;
    // The input list as the wave service gives it here: the default device, then the cards.
    SimWaveOptions options;
    options.inputs = {kDefaultDeviceName};
    options.inputCards = {-1};
    for (int card : AlsaCaptureCards()) {
        options.inputs.push_back("card " + std::to_string(card));
        options.inputCards.push_back(card);
    }
    CSimWaveDriver driver(options);
    lines.UseService(SystemMixers(driver));
    EXPECT_EQ(lines.Scan(), static_cast<int>(options.inputs.size()));
    if (AlsaCaptureCards().empty() && DefaultSourceCard() < 0) {
        EXPECT_EQ(CountEntries(lines), 0);
        EXPECT_TRUE(messages.Texts().empty());
    }

    // Without any mixer service at all: no mixers.
    CMixerLines none;
    EXPECT_EQ(none.Scan(), 0);
    EXPECT_EQ(CountEntries(none), 0);
}

TEST(SystemMixer, DefaultSourceCardFromTheSoundServersAnswers) {
    ServerDevices server;
    server.sources = {
        {"alsa_output.pci-0000_00_1f.3.analog-stereo.monitor", "Monitor", false, true, 0},
        {"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in", true, false, 1},
        {"rtp", "RTP", false, false, -1},
    };
    server.strDefaultSource = "alsa_input.pci-0000_00_1f.3.analog-stereo";
    EXPECT_EQ(DefaultSourceCardOf(server), 1);
    // A monitor, a source without a card, or no default source at all: no card.
    server.strDefaultSource = "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor";
    EXPECT_EQ(DefaultSourceCardOf(server), -1);
    server.strDefaultSource = "rtp";
    EXPECT_EQ(DefaultSourceCardOf(server), -1);
    server.strDefaultSource.clear();
    EXPECT_EQ(DefaultSourceCardOf(server), -1);

    // The test sound server's default source is a pipe, not a card.
    if (qEnvironmentVariableIsSet("TESSALY_PULSE")) {
        EXPECT_EQ(DefaultSourceCard(), -1);
    }
    EXPECT_EQ(MixerDevicesOf({-1, 0, 2}), (std::vector<std::string>{"", "hw:0", "hw:2"}));
}

}  // namespace
}  // namespace tessaly
