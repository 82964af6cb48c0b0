// The message keys P1 to P3 and their popup, row by row through the transport states, on a
// simulated sound card: playing a key, stopping it by a second click or "Stop", recording into a
// key from the popup, the recording limit with its beep, "Record" while the sound is off, and
// "go Tx on Pn" around a message. Also the mixer walk of transmit switching.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "devices/MixerLines.h"
#include "dsp/Filter.h"
#include "engine/WaveFile.h"
#include "support/DialogFixture.h"
#include "support/KelvoDlgTestAccess.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

using test::CDialogFixture;
using test::ControlsOf;
using test::PopupItem;
using test::RunFor;
using test::WaitFor;

constexpr int kToneHz = 1000;

// The samples of a key file (the data after the 46-byte header).
std::vector<int16_t> KeyFileSamples(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() <= 46) return {};
    std::vector<int16_t> samples(static_cast<std::size_t>(bytes.size() - 46) / 2);
    std::memcpy(samples.data(), bytes.constData() + 46, samples.size() * 2);
    return samples;
}

int Peak(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

// The samples from the first one that is not silent.
std::vector<int16_t> FromFirstSound(const std::vector<int16_t>& samples) {
    const auto first =
        std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    return {first, samples.end()};
}

void WriteKeyFile(const std::string& path, const std::vector<int16_t>& samples) {
    CWaveWriter writer;
    ASSERT_TRUE(writer.Create(path, kRateOut));
    writer.Append(samples.data(), samples.size() * 2);
    ASSERT_TRUE(writer.Close());
}

class MessageKeys : public CDialogFixture {
  protected:
    std::vector<CProgramCheck*> Keys() const {
        return {ControlsOf(*m_dlg).m_check1110, ControlsOf(*m_dlg).m_check1111,
                ControlsOf(*m_dlg).m_check1112};
    }
    std::vector<bool> Checked() const {
        std::vector<bool> states;
        for (CProgramCheck* key : Keys()) states.push_back(key->isChecked());
        return states;
    }
    bool Idle() const { return m_dlg->m_nTransport == kTransportIdle; }
    // The popup over a key while idle and while a key is busy.
    static std::vector<PopupItem> PopupIdle() {
        return {{"Stop", false}, {"Record", true}, {"NOP", true}};
    }
    static std::vector<PopupItem> PopupBusy() {
        return {{"Stop", true}, {"Record", false}, {"NOP", true}};
    }
};

// Sound off: neither a click nor "Record" does anything.
TEST_F(MessageKeys, NothingHappensWhileTheSoundIsOff) {
    WriteKeyFile(KeyFile(1), test::MakeTone(kToneHz, 3000, 4 * 512, kRateOut));
    ControlsOf(*m_dlg).m_check1110->click();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Checked(), (std::vector<bool>{false, false, false}));

    RightClick(IDC_P2, "Record");
    EXPECT_EQ(m_popup, PopupIdle());
    RunFor(100);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Checked(), (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(KeyFile(2))));
    EXPECT_FALSE(ControlsOf(*m_dlg).m_check1045->isChecked());
    EXPECT_TRUE(m_messages.Texts().empty());
}

// Idle -> recording by "Record" on P2; recording -> idle by a click on another key; idle ->
// playing by a click on P2, which plays what was recorded; playing -> idle by a second click.
TEST_F(MessageKeys, RecordOnAKeyThenPlayItAndStopByASecondClick) {
    SoundOn();
    // The pass band alone shapes the recording; the tone lies well inside it.
    m_driver.FeedInput(test::MakeTone(kToneHz, 8000, 40 * 512));

    RightClick(IDC_P2, "Record");
    EXPECT_EQ(m_popup, PopupIdle());
    EXPECT_EQ(m_dlg->m_nTransport, kTransportRecording);
    EXPECT_EQ(Checked(), (std::vector<bool>{false, true, false}));
    // While a key records, "Stop" is offered and "Record" is not.
    RightClick(IDC_P3, "");
    EXPECT_EQ(m_popup, PopupBusy());

    RunFor(1000);
    ControlsOf(*m_dlg).m_check1110->click();  // any key stops
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitFor([&] { return Checked() == std::vector<bool>{false, false, false}; }));
    const std::vector<int16_t> recorded = KeyFileSamples(KeyFile(2));
    ASSERT_GE(recorded.size(), 4u * 512u);
    EXPECT_NEAR(test::PeakFrequency(recorded, 8000.0), kToneHz, 2.0);

    // Play it: the output carries the recording, not the (now silent) input.
    ASSERT_TRUE(WaitFor([&] { return m_driver.InputPending() == 0; }));
    RunFor(300);
    m_driver.TakeOutput();
    ControlsOf(*m_dlg).m_check1111->click();
    EXPECT_EQ(m_dlg->m_nTransport, kTransportPlaying);
    EXPECT_EQ(Checked(), (std::vector<bool>{false, true, false}));
    RightClick(IDC_P1, "");
    EXPECT_EQ(m_popup, PopupBusy());
    // Half the recording reaches the output, however long the play thread took to start on a
    // busy machine, and the key still plays; the level is measured from its first sound on.
    const std::size_t half = recorded.size() / 2;
    ASSERT_TRUE(WaitFor([&] { return FromFirstSound(m_driver.Output()).size() >= half; }));
    ControlsOf(*m_dlg).m_check1111->click();  // the second click stops
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitFor([&] { return Checked() == std::vector<bool>{false, false, false}; }));
    const std::vector<int16_t> played = FromFirstSound(m_driver.TakeOutput());
    // Samples pass through unchanged: the tone keeps its 1000 Hz at the input's rate.
    EXPECT_GT(test::ToneLevel(played, kToneHz, 8000.0), 1000.0);
    EXPECT_TRUE(m_messages.Texts().empty());
}

// A key plays to its end by itself; "Stop" from the popup ends another playback; a key whose
// file is missing ends at once. Each end unchecks the keys.
TEST_F(MessageKeys, PlaybackEndsAtTheEndOfTheFileByStopOrAtOnceWithoutAFile) {
    SoundOn();
    WriteKeyFile(KeyFile(1), test::MakeTone(kToneHz, 3000, 3 * 512, kRateOut));
    WriteKeyFile(KeyFile(3), test::MakeTone(kToneHz, 3000, 400 * 512, kRateOut));

    ControlsOf(*m_dlg).m_check1110->click();
    EXPECT_EQ(Checked(), (std::vector<bool>{true, false, false}));
    ASSERT_TRUE(WaitFor([&] { return Idle() && !ControlsOf(*m_dlg).m_check1110->isChecked(); }));

    ControlsOf(*m_dlg).m_check1112->click();
    EXPECT_EQ(m_dlg->m_nTransport, kTransportPlaying);
    RightClick(IDC_P3, "Stop");
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitFor([&] { return !ControlsOf(*m_dlg).m_check1112->isChecked(); }));

    ControlsOf(*m_dlg).m_check1111->click();  // no file for P2
    ASSERT_TRUE(WaitFor([&] { return Idle() && !ControlsOf(*m_dlg).m_check1111->isChecked(); }));
}

// The recording limit (shortened here) ends a key's recording, and a beep reaches the output.
TEST_F(MessageKeys, RecordingLimitEndsTheRecordingWithABeep) {
    // A flat filter, so the beep's own frequency reaches the output unchanged.
    ControlsOf(*m_dlg).m_check1065->click();
    ASSERT_FALSE(ControlsOf(*m_dlg).m_check1065->isChecked());
    m_dlg->SetRecordLimitMs(400);
    SoundOn();
    RunFor(200);

    RightClick(IDC_P1, "Record");
    ASSERT_EQ(m_dlg->m_nTransport, kTransportRecording);
    m_driver.TakeOutput();  // silence so far
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, 5000));
    ASSERT_TRUE(WaitFor([&] { return !ControlsOf(*m_dlg).m_check1110->isChecked(); }));
    RunFor(600);
    const std::vector<int16_t> out = m_driver.TakeOutput();
    const double beep = kInitialBeepFreq;
    EXPECT_GT(Peak(out), 1000);
    EXPECT_NEAR(test::PeakFrequency(out, kRateOut), beep, 10.0);
    // One beep per recording: the limit does not fire again.
    RunFor(900);
    EXPECT_LT(Peak(m_driver.TakeOutput()), 10);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(KeyFile(1))));
}

// "go Tx on Pn": a key goes on the air for its message and back to receive at its end, with
// the speech processor following "&Tx speech proc".
TEST_F(MessageKeys, GoTxOnPnTransmitsForTheMessageOnly) {
    m_dlg->m_pConfig->m_chkTxOnPn = 1;
    m_dlg->m_pConfig->m_chkTxSpeechProc = 1;
    SoundOn();
    WriteKeyFile(KeyFile(2), test::MakeTone(kToneHz, 3000, 12 * 512, kRateOut));

    ControlsOf(*m_dlg).m_check1111->click();
    EXPECT_TRUE(ControlsOf(*m_dlg).m_check1045->isChecked());
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nTxProc, 1);
    EXPECT_EQ(Checked(), (std::vector<bool>{false, true, false}));
    ASSERT_TRUE(WaitFor([&] { return Idle() && !ControlsOf(*m_dlg).m_check1111->isChecked(); }));
    EXPECT_FALSE(ControlsOf(*m_dlg).m_check1045->isChecked());
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nTxProc, 0);

    // Without it, a key plays on receive.
    m_dlg->m_pConfig->m_chkTxOnPn = 0;
    ControlsOf(*m_dlg).m_check1111->click();
    EXPECT_FALSE(ControlsOf(*m_dlg).m_check1045->isChecked());
    ASSERT_TRUE(WaitFor([&] { return Idle() && !ControlsOf(*m_dlg).m_check1111->isChecked(); }));
}

// ---- mixer walk ----------------------------------------------------------------------------

// Mute controls of made-up lines: control identifier = line identifier * 10.
class CMuteMixer : public IMixerService {
  public:
    std::map<uint32_t, int32_t> values;  // control -> value written
    uint32_t mixerGetNumDevs() override { return 0; }
    MMRESULT mixerGetDevCaps(uint32_t, MixerCaps*) override { return 2; }
    MMRESULT mixerGetLineInfo(uint32_t, MixerLine* line, MixerLineQuery query) override {
        if (query != MixerLineQuery::LineId) return 1024;
        line->cControls = 1;
        return 0;
    }
    MMRESULT mixerGetLineControls(uint32_t, uint32_t lineId,
                                  std::vector<MixerControl>* controls) override {
        *controls = {MixerControl{lineId * 10, MIXERCONTROL_CONTROLTYPE_MUTE}};
        return 0;
    }
    MMRESULT mixerGetControlDetails(uint32_t, uint32_t id, int32_t* value) override {
        *value = values.count(id) ? values[id] : -1;
        return 0;
    }
    MMRESULT mixerSetControlDetails(uint32_t, uint32_t id, int32_t value) override {
        values[id] = value;
        return 0;
    }
    std::string LastErrorDetail() override { return {}; }
};

class TransmitMixer : public CDialogFixture {
  protected:
    TransmitMixer() = default;
    explicit TransmitMixer(SimWaveOptions options) : CDialogFixture(std::move(options)) {}
    // In place of the mixers start-up found; shutdown lets go of it.
    void SetUp() override {
        CDialogFixture::SetUp();
        auto mixer = std::make_unique<CMuteMixer>();
        m_mixer = mixer.get();
        m_previous = m_dlg->MixerLines()->UseService(std::move(mixer));
    }
    void Put(int row, int mixer, uint32_t dst, uint32_t type, uint32_t lineId) {
        MixerLineTable& table = m_dlg->MixerLines()->m_apMixerLine;
        table[static_cast<std::size_t>(row)][static_cast<std::size_t>(mixer)] =
            std::make_unique<MixerLineRec>(MixerLineRec{dst, type, lineId});
    }
    std::map<uint32_t, int32_t> Mutes() const { return m_mixer->values; }

    CMuteMixer* m_mixer = nullptr;
    std::unique_ptr<IMixerService> m_previous;
};

TEST_F(TransmitMixer, TransmitRecordsTheMicrophoneAndReceiveTheLineInput) {
    constexpr uint32_t kWaveIn = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    constexpr uint32_t kMic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    constexpr uint32_t kLine = MIXERLINE_COMPONENTTYPE_SRC_LINE;
    m_dlg->MixerLines()->Clear();
    Put(0, 0, kWaveIn, kMic, 1);
    Put(1, 0, kWaveIn, kLine, 2);
    Put(2, 0, kWaveIn, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, 3);  // not a source we switch
    Put(3, 0, 4 /* speakers */, kMic, 4);                            // playback side: untouched
    Put(44, 0, kWaveIn, kMic, 5);                                    // the last row counts too
    Put(0, 1, kWaveIn, kLine, 6);                                    // another card's mixer
    m_dlg->m_pConfig->m_chkTxSpeechProc = 0;

    ControlsOf(*m_dlg).m_check1045->click();
    EXPECT_EQ(Mutes(), (std::map<uint32_t, int32_t>{{10, 0}, {20, 1}, {50, 0}}));
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nTxProc, 0);  // "&Tx speech proc" off

    ControlsOf(*m_dlg).m_check1045->click();
    EXPECT_EQ(Mutes(), (std::map<uint32_t, int32_t>{{10, 1}, {20, 0}, {50, 1}}));
}

class TransmitMixerWithoutInput : public TransmitMixer {
  protected:
    TransmitMixerWithoutInput() : TransmitMixer(SimWaveOptions{.inputs = {}, .dSpeed = 4.0}) {}
};

TEST_F(TransmitMixerWithoutInput, TxChangesItsStateAndNothingElse) {
    Put(0, 0, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1);
    ControlsOf(*m_dlg).m_check1045->click();
    EXPECT_TRUE(ControlsOf(*m_dlg).m_check1045->isChecked());
    EXPECT_TRUE(Mutes().empty());
    EXPECT_TRUE(m_messages.Texts().empty());
}

}  // namespace
}  // namespace tessaly
