// The main dialog with the engine on a real sound server (the private one the test script
// starts): "On/Off" streams filtered audio, and closing the window, also in the middle of a
// recording, a playback or with AFC on, and many times over, stops every thread and gives every
// buffer back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "dsp/Filter.h"
#include "engine/Speaker.h"
#include "platform/sound/SystemDriver.h"
#include "platform/threads/MessageBox.h"
#include "support/EngineTestSupport.h"
#include "support/KelvoDlgTestAccess.h"
#include "support/PulsePipes.h"
#include "support/Signals.h"
#include "ui/KelvoDlg.h"

namespace tessaly {
namespace {

using test::ControlsOf;

class CFixedFileDialogs : public IFileDialogs {
  public:
    QString open;
    QString save;
    QString OpenFile(QWidget*, const QString&) override { return open; }
    QString SaveFile(QWidget*, const QString&) override { return save; }
};

// The two frequencies of the hopping tone: both fall on bins of the receive transform.
constexpr double kHopLow = 500.0;
constexpr double kHopHigh = 2500.0;

// The number of threads of this process.
// The names of the process's threads.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    const QDir tasks("/proc/self/task");
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + "/comm"));
        if (comm.open(QIODevice::ReadOnly)) names.push_back(comm.readAll().trimmed().toStdString());
    }
    return names;
}

// The threads the program and the libraries it drives run, leaving out Qt's own worker pool:
// Qt blits large images on it in parallel and keeps an idle worker for half a minute.
int ThreadCount() {
    const std::vector<std::string> names = ThreadNames();
    return static_cast<int>(std::count_if(
        names.begin(), names.end(), [](const std::string& n) { return n != "Thread (pooled)"; }));
}

std::string ThreadList() {
    std::string list;
    for (const std::string& name : ThreadNames()) list += name + "; ";
    return list;
}

}  // namespace

TEST(DialogLive, OnOffStreamsFilteredAudioAndClosingAlwaysEndsClean) {
    if (!test::CPulsePipes::Available()) GTEST_SKIP() << "no private sound server";
    test::CPulsePipes pipes;
    ASSERT_TRUE(pipes.Ok());
    // One tone inside the default pass band (300..2700 Hz), one far outside it, and a louder
    // one that hops between 500 and 2500 Hz every two blocks, so the receive peak keeps moving
    // and AFC keeps sending its requests.
    std::vector<int16_t> signal = test::MakeTones({{1000.0, 5000.0}, {3600.0, 5000.0}}, 8000);
    const std::vector<int16_t> low = test::MakeTone(kHopLow, 8000.0, 8000);
    const std::vector<int16_t> high = test::MakeTone(kHopHigh, 8000.0, 8000);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<int16_t>(signal[i] + ((i / 1024) % 2 == 0 ? low[i] : high[i]));
    pipes.Feed(signal);
    pipes.SetRepeat(true);

    CMessageRecorder messages;
    const std::unique_ptr<IWaveDriver> system = MakeSystemWaveDriver();
    IWaveDriver& driver = *system;
    Speaker::Ptr engine = Speaker::Create(driver);
    QTemporaryDir dir;
    QTemporaryDir settings;
    CFixedFileDialogs files;
    files.save = dir.filePath("take");

    // The threads that run before any dialog exists (the engine's, the server connection's).
    const int threadsBefore = ThreadCount();

    // The first round of each kind waits long enough for the streams to settle; then every
    // kind again and again with short, varied waits, so that the window also closes while
    // the streams are still starting, a recording opens its file or an AFC request is on its
    // way to the dialog.
    enum Kind { kFilter, kRecording, kPlayback, kAfc, kPlain, kKinds };
    constexpr int kRounds = 20;
    const int quickWaits[] = {0, 30, 120, 260, 500};
    for (int round = 0; round < kRounds; ++round) {
        const bool first = round < kKinds;
        const int kind = first ? round : 1 + round % (kKinds - 1);
        const int wait = first ? 1000 : quickWaits[round % std::size(quickWaits)];
        SCOPED_TRACE(testing::Message() << "round " << round << ", kind " << kind);
        auto dlg = std::make_unique<CKelvoDlg>();
        // Later recordings go to files of their own: the first one is played back.
        files.save = dir.filePath(first ? QString("take") : QString("quick%1").arg(round));
        dlg->SetFileDialogs(&files);
        // Settings and serial ports of the test's own; each round starts where the previous
        // one was closed, as the program does from one run to the next.
        dlg->SetSettingsRoot(settings.path().toStdString());
        dlg->SetSerialRoots(
            {settings.filePath("sys").toStdString(), settings.filePath("dev").toStdString(), {}});
        dlg->OnInitDialog();
        ControlsOf(*dlg).m_check1044->click();
        ASSERT_TRUE(ControlsOf(*dlg).m_check1044->isChecked());
        ASSERT_TRUE(messages.Texts().empty()) << messages.Texts().front();

        switch (kind) {
            case kFilter: {
                QTest::qWait(1000);  // the streams settle
                pipes.DiscardSink();
                QTest::qWait(1500);
                const std::vector<int16_t> out = pipes.TakeSink();
                ASSERT_GT(out.size(), 4000U);
                // The live output is converted to the output's 8008 Hz: the 8000 Hz sink
                // hears the tones at their own frequencies.
                const double pass = test::ToneLevel(out, 1000.0);
                const double stop = test::ToneLevel(out, 3600.0);
                EXPECT_GT(pass, 1000.0);
                EXPECT_GT(test::Db(pass, stop), 30.0);
                break;
            }
            case kRecording:
                dlg->OnFileRecord();
                EXPECT_EQ(dlg->GetTransport(), kTransportRecording);
                QTest::qWait(wait);
                break;
            case kPlayback:
                files.open = dir.filePath("take.qln");
                dlg->OnFileSelect();
                if (!ControlsOf(*dlg).m_check1092->isChecked())
                    ControlsOf(*dlg).m_check1092->click();  // "loop": the file would play for ever
                dlg->OnFilePlay();
                EXPECT_EQ(dlg->GetTransport(), kTransportPlaying);
                QTest::qWait(wait);
                break;
            case kAfc:
                ControlsOf(*dlg).m_check1072->click();
                QTest::qWait(wait);
                if (first) {
                    // The band-stop left its reset place (2000 Hz) for the moving peak: the
                    // hopping tone, or the 1000 Hz tone in a block that straddles a hop.
                    const int stop = dlg->m_pBandFilter->m_nStopFreq;
                    EXPECT_TRUE(stop == static_cast<int>(kHopLow) ||
                                stop == static_cast<int>(kHopHigh) || stop == 1000)
                        << stop;
                }
                break;
            case kPlain:
                QTest::qWait(wait);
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
    // windows the engine keeps open between blocks. The one exception is the input's last full
    // blocks, handed back by the device as the window closed: the processing thread has
    // stopped before the cards close, so they rest in q_In_rx (the next start processes them).
    CBuffpool& pool = test::PoolOf(*engine);
    for (int i = 0; i < 100 && !pool.q_write.empty(); ++i) QTest::qWait(20);
    const std::pair<const char*, BuffQueue*> working[] = {
        {"q_Out_mike", &pool.q_Out_mike}, {"q_fft", &pool.q_fft},
        {"q_temp", &pool.q_temp},         {"q_write", &pool.q_write},
        {"q_display", &pool.q_display},   {"q_In_done", &pool.q_In_done}};
    for (const auto& [name, q] : working) EXPECT_EQ(q->size(), 0U) << name;
    EXPECT_LE(pool.q_In_rx.size(), static_cast<std::size_t>(kReadBuffers));
    EXPECT_GE(pool.q_Pool.size() + pool.q_In_rx.size(),
              static_cast<std::size_t>(kSmallBuffers - 1));
    EXPECT_GE(pool.q_PoolBig.size(), static_cast<std::size_t>(kBigBuffers - 4));

    // Every thread that the dialogs, their display windows, the streams and the file threads
    // started has ended (a file thread may take a few polls after its window closed).
    int threadsAfter = ThreadCount();
    for (int i = 0; i < 100 && threadsAfter > threadsBefore; ++i) {
        QTest::qWait(20);
        threadsAfter = ThreadCount();
    }
    EXPECT_LE(threadsAfter, threadsBefore) << ThreadList();
}

}  // namespace tessaly
