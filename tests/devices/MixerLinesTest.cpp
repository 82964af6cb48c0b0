// The scan and the mute routine against a simulated mixer service, for the failures and limits
// a real card cannot be made to show.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices/MixerLines.h"
#include "platform/threads/MessageBox.h"

namespace tessaly {
namespace {

// Mixers of one destination each; mixer m's source s has line identifier m*100+s+1 and the
// controls given; failures are injected per call.
class CSimMixer : public IMixerService {
  public:
    // A source stores no identifier of its own. Its place in the mixer's list gives it, so
    // inserting one renumbers those after it.
    struct Source {
        uint32_t type;
        std::vector<MixerControl> controls;
    };
    std::vector<std::vector<Source>> mixers;
    // Keyed by mixer number, while failSource takes mixer and source index. A failure stays in
    // force until the test clears its set.
    std::set<uint32_t> failCaps, failDestination;
    std::set<std::pair<uint32_t, uint32_t>> failSource;
    // The first set holds line identifiers and the other two control identifiers. The mixer number
    // plays no part, so an entry hits that identifier on whichever mixer asks.
    std::set<uint32_t> failLineControls, failGetDetails, failSetDetails;
    // A control never written has no entry and reads as 0, so a missing key proves that no write
    // succeeded.
    std::map<uint32_t, int32_t> values;  // control identifier -> value written

    uint32_t mixerGetNumDevs() override { return static_cast<uint32_t>(mixers.size()); }
    MMRESULT mixerGetDevCaps(uint32_t m, MixerCaps* caps) override {
        *caps = {};
        if (failCaps.count(m)) return 2;
        caps->cDestinations = 1;
        return 0;
    }
    // Failure codes differ between the mixer calls (2, 1024, 1025, 1026, 1027), so the number in a
    // message shows which one failed. The three line queries share 1024.
    MMRESULT mixerGetLineInfo(uint32_t m, MixerLine* line, MixerLineQuery query) override {
        switch (query) {
            case MixerLineQuery::Destination:
                if (failDestination.count(m)) return 1024;
                // The same value for every mixer, far above the source identifiers used here, so a
                // column shows plainly which row holds the destination.
                line->dwLineID = 0xFFFF0000;
                line->dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
                line->cConnections = static_cast<uint32_t>(mixers[m].size());
                return 0;
            case MixerLineQuery::Source:
                if (failSource.count({m, line->dwSource})) return 1024;
                line->dwLineID = m * 100 + line->dwSource + 1;
                line->dwComponentType = mixers[m][line->dwSource].type;
                return 0;
            // Only the control count is filled in; the other fields stay as the caller passed
            // them.
            case MixerLineQuery::LineId: {
                const Source* s = Find(m, line->dwLineID);
                if (s == nullptr) return 1024;
                line->cControls = static_cast<uint32_t>(s->controls.size());
                return 0;
            }
        }
        return 1;
    }
    MMRESULT mixerGetLineControls(uint32_t m, uint32_t lineId,
                                  std::vector<MixerControl>* controls) override {
        if (failLineControls.count(lineId)) return 1025;
        *controls = Find(m, lineId)->controls;
        return 0;
    }
    MMRESULT mixerGetControlDetails(uint32_t, uint32_t id, int32_t* value) override {
        if (failGetDetails.count(id)) return 1026;
        *value = values.count(id) ? values[id] : 0;
        return 0;
    }
    MMRESULT mixerSetControlDetails(uint32_t, uint32_t id, int32_t value) override {
        if (failSetDetails.count(id)) return 1027;
        values[id] = value;
        return 0;
    }
    std::string LastErrorDetail() override { return {}; }

  private:
    const Source* Find(uint32_t m, uint32_t lineId) const {
        // Unsigned arithmetic makes one bound check enough. Identifier 202 on mixer 2 gives index
        // 1, while identifier 1 on mixer 1 wraps round to a huge index and is rejected.
        const uint32_t s = lineId - m * 100 - 1;
        return m < mixers.size() && s < mixers[m].size() ? &mixers[m][s] : nullptr;
    }
};

constexpr uint32_t kMic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
constexpr uint32_t kLine = MIXERLINE_COMPONENTTYPE_SRC_LINE;
constexpr uint32_t kMute = MIXERCONTROL_CONTROLTYPE_MUTE;
constexpr uint32_t kVolume = MIXERCONTROL_CONTROLTYPE_VOLUME;

class SimMixerLines : public ::testing::Test {
  protected:
    void SetUp() override {
        auto sim = std::make_unique<CSimMixer>();
        // The plain pointer has to be taken before the move empties sim. m_lines owns the service
        // from then on, and the tests use m_sim only to set it up and inspect it.
        m_sim = sim.get();
        m_lines.UseService(std::move(sim));
    }
    // Empty rows above the last entry appear as 0 and those below it are trimmed, so the size is
    // the last used row plus one. No simulated line has identifier 0, so 0 can only mean an empty
    // row.
    std::vector<uint32_t> Column(int m) const {
        std::vector<uint32_t> ids;
        for (const auto& row : m_lines.m_apMixerLine) ids.push_back(row[m] ? row[m]->dwLineID : 0);
        while (!ids.empty() && ids.back() == 0) ids.pop_back();
        return ids;
    }
    CMixerLines m_lines;
    CSimMixer* m_sim = nullptr;
    CMessageRecorder m_messages;
};

TEST_F(SimMixerLines, ScanFailuresAreShownAndSkipped) {
    m_sim->mixers = {{{kMic, {}}, {kLine, {}}}, {{kMic, {}}}, {{kMic, {}}, {kLine, {}}}};
    m_sim->failDestination = {1};  // mixer 1: one message, none of its sources read
    m_sim->failSource = {{2, 0}};  // mixer 2 source 0: its row is not used
    EXPECT_EQ(m_lines.Scan(), 3);
    EXPECT_EQ(m_messages.Texts(),
              (std::vector<std::string>{"mixerGetLineInfo(dst=0) failed on hmx=0001h, mmr=1024!",
                                        "mixerGetLineInfo(src=0) failed on hmx=0002h, mmr=1024!"}));
    EXPECT_EQ(Column(0), (std::vector<uint32_t>{0xFFFF0000, 1, 2}));
    EXPECT_TRUE(Column(1).empty());
    // Mixer 0 used rows 0 to 2 and mixer 1 none, so this destination lands on row 3. The failed
    // source leaves no gap: source 1, with identifier 2*100+1+1 = 202, follows on row 4.
    EXPECT_EQ(Column(2), (std::vector<uint32_t>{0, 0, 0, 0xFFFF0000, 202}));
    EXPECT_EQ(m_lines.m_apMixerLine[4][2]->dwDstType, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    EXPECT_EQ(m_lines.m_apMixerLine[4][2]->dwComponentType, kLine);

    // A failing capability read: its message, and the mixer has no lines.
    m_lines.Clear();
    m_messages.Clear();
    m_sim->failCaps = {0};
    m_sim->failDestination.clear();
    m_sim->failSource.clear();
    // The result counts the mixers present, including the one whose capabilities could not be
    // read.
    EXPECT_EQ(m_lines.Scan(), 3);
    EXPECT_EQ(m_messages.Texts(),
              (std::vector<std::string>{"mixerGetDevCaps() failed on hmx=0000h, mmr=2!"}));
    EXPECT_TRUE(Column(0).empty());
    // Mixer 0 took no rows this time, so mixer 1 starts at row 0.
    EXPECT_EQ(Column(1), (std::vector<uint32_t>{0xFFFF0000, 101}));
}

TEST_F(SimMixerLines, OnlyFiveMixersAndFortyFiveRowsAreKept) {
    // Each mixer needs ten rows, one for the destination and nine for sources, so mixer 3 ends at
    // row 39. The sixth mixer is beyond the table's five columns.
    m_sim->mixers.assign(6, std::vector<CSimMixer::Source>(9, {kMic, {}}));
    EXPECT_EQ(m_lines.Scan(), 5);
    EXPECT_EQ(Column(0).size(), 10u);
    EXPECT_EQ(Column(3).size(), 40u);
    // Mixer 4's lines would start at row 40: five fit, the rest are dropped without a message.
    EXPECT_EQ(Column(4).size(), 45u);
    // Row 40 holds the destination and rows 41 to 44 sources 0 to 3, so the last kept is 4*100+3+1
    // = 404.
    EXPECT_EQ(m_lines.m_apMixerLine[44][4]->dwLineID, 404u);
    EXPECT_TRUE(m_messages.Texts().empty());

    // A second scan without emptying the table keeps the records there.
    m_lines.m_apMixerLine[1][0]->dwLineID = 77;
    EXPECT_EQ(m_lines.Scan(), 5);
    EXPECT_EQ(m_lines.m_apMixerLine[1][0]->dwLineID, 77u);
}

TEST_F(SimMixerLines, SetLineMuteWritesTheFirstMuteControlAndReportsFailures) {
    // The four sources get line identifiers 1 to 4, and the numbers inside them are control
    // identifiers.
    m_sim->mixers = {{{kMic, {{10, kVolume}, {11, kMute}, {12, kMute}}},
                      {kLine, {}},
                      {kLine, {{20, kMute}}},
                      {kLine, {{30, kVolume}}}}};
    EXPECT_EQ(m_lines.SetLineMute(1, 1, 0), 1);
    // Control 10 is passed over for its type and 12 because the search ends at the first mute
    // control.
    EXPECT_EQ(m_sim->values, (std::map<uint32_t, int32_t>{{11, 1}}));
    EXPECT_EQ(m_lines.SetLineMute(4, 1, 0), 1);  // no mute control: nothing written, nothing shown
    EXPECT_TRUE(m_messages.Texts().empty());

    m_lines.SetLineMute(2, 1, 0);
    m_sim->failLineControls = {3};
    m_lines.SetLineMute(3, 0, 0);
    m_sim->failLineControls.clear();
    // The value is read before it is written. Writing would succeed at this point, so the final
    // check on control 20 also shows that a failed read stops the routine.
    m_sim->failGetDetails = {20};
    m_lines.SetLineMute(3, 0, 0);
    m_sim->failGetDetails.clear();
    m_sim->failSetDetails = {20};
    m_lines.SetLineMute(3, 0, 0);
    m_lines.SetLineMute(0x1234ABCD, 0, 0);
    // Identifiers are printed in hexadecimal, so control 20 shows as 14h. In the
    // mixerGetLineControls message the number is the line identifier, 3.
    EXPECT_EQ(m_messages.Texts(),
              (std::vector<std::string>{
                  "There are no controls associated with the selected line.",
                  "mixerGetLineControls(ctrlid=00000003h) failed on hmx=0000h, mmr=1025!",
                  "mixerGetControlDetails(ctrlid=00000014h) failed on hmx=0000h, mmr=1026!",
                  "mixerSetControlDetails(ctrlid=00000014h) failed on hmx=0000h, mmr=1027!",
                  "mixerGetLineInfo(lineid=1234ABCDh) failed on hmx=0000h, mmr=1024!"}));
    for (const MessageRequest& m : m_messages.Messages()) EXPECT_EQ(m.icon, MsgIcon::Warning);
    EXPECT_EQ(m_sim->values.count(20), 0u);
}

}  // namespace
}  // namespace tessaly
