// The main dialog with the engine on a real sound server (the private one the test script
// starts): "On/Off" streams filtered audio, and closing the window, also in the middle of a
// recording, a playback or with AFC on, stops every thread and gives every buffer back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "dsp/Filter.h"
#include "engine/Speaker.h"
#include "platform/MessageBox.h"
#include "platform/PortAudioWave.h"
#include "support/PulsePipes.h"
#include "support/Signals.h"
#include "ui/KelvoDlg.h"

using namespace tessaly;

namespace {

class CFixedFileDialogs : public IFileDialogs {
public:
    QString save;
    QString OpenFile(QWidget*, const QString&) override { return {}; }
    QString SaveFile(QWidget*, const QString&) override { return save; }
};

}  // namespace

TEST(DialogLive, OnOffStreamsFilteredAudioAndClosingAlwaysEndsClean) {
    if (!testsig::CPulsePipes::Available()) GTEST_SKIP() << "no private sound server";
    testsig::CPulsePipes pipes;
    ASSERT_TRUE(pipes.Ok());
    // One tone inside the default pass band (300..2700 Hz), one far outside it.
    pipes.Feed(testsig::MakeTones({{1000.0, 6000.0}, {3600.0, 6000.0}}, 8000));
    pipes.SetRepeat(true);

    CMessageRecorder messages;
    CPortAudioWaveDriver driver;
    Speaker::Ptr engine = Speaker::Create(driver);
    QTemporaryDir dir;
    CFixedFileDialogs files;
    files.save = dir.filePath("take");

    enum Round { kFilter, kRecording, kPlayback, kAfc, kRounds };
    for (int round = kFilter; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto dlg = std::make_unique<CKelvoDlg>();
        dlg->SetFileDialogs(&files);
        dlg->OnInitDialog();
        dlg->m_check1044->click();
        ASSERT_TRUE(dlg->m_check1044->isChecked());
        ASSERT_TRUE(messages.Texts().empty());

        switch (round) {
            case kFilter: {
                QTest::qWait(1000);  // the streams settle
                pipes.DiscardSink();
                QTest::qWait(1500);
                const std::vector<int16_t> out = pipes.TakeSink();
                ASSERT_GT(out.size(), 4000U);
                // The output runs at 8008 Hz into an 8000 Hz sink: tones come out 0.1 % higher.
                const double pass = testsig::ToneLevel(out, 1001.0);
                const double stop = testsig::ToneLevel(out, 3603.6);
                EXPECT_GT(pass, 1000.0);
                EXPECT_GT(testsig::Db(pass, stop), 30.0);
                break;
            }
            case kRecording:
                dlg->OnFileRecord();
                EXPECT_EQ(dlg->GetTransport(), kTransportRecording);
                QTest::qWait(1000);
                break;
            case kPlayback:
                dlg->m_strFilePath = dir.filePath("take.qln");
                dlg->m_check1092->click();  // "loop": the file would play for ever
                dlg->OnFilePlay();
                EXPECT_EQ(dlg->GetTransport(), kTransportPlaying);
                QTest::qWait(700);
                break;
            case kAfc:
                dlg->m_check1072->click();
                QTest::qWait(1000);
                break;
        }
        dlg->close();
        EXPECT_EQ(dlg->GetTransport(), kTransportIdle);
        dlg.reset();
    }
    EXPECT_TRUE(messages.Texts().empty());

    // The recording was finished when its window closed.
    QFile take(dir.filePath("take.qln"));
    ASSERT_TRUE(take.open(QIODevice::ReadOnly));
    EXPECT_GT(take.size(), 46 + 4000);
    EXPECT_EQ(take.read(4), "RIFF");

    // Every buffer is back where it rests once the file threads have ended: nothing waits in
    // a working queue; the free queues hold all but the noise snapshot's buffer and the display
    // windows the engine keeps open between blocks.
    CBuffpool& pool = engine->Pool();
    for (int i = 0; i < 100 && !pool.q_write.empty(); ++i) QTest::qWait(20);
    for (BuffQueue* q : {&pool.q_In_rx, &pool.q_Out_mike, &pool.q_fft, &pool.q_temp, &pool.q_write,
                         &pool.q_display, &pool.q_In_done})
        EXPECT_TRUE(q->empty());
    EXPECT_GE(pool.q_Pool.size(), static_cast<std::size_t>(kSmallBuffers - 1));
    EXPECT_GE(pool.q_PoolBig.size(), static_cast<std::size_t>(kBigBuffers - 4));
}
