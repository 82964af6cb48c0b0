// Recordings as a newcomer meets them: where the file dialogs open and what they offer, the
// folder remembered between runs, File > "Stop", and File > "Play" at once after a recording.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/system/UserDirs.h"
#include "support/DialogFixture.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

using test::CDialogFixture;
using test::RunFor;
using test::WaitFor;

// Answers the file dialogs with fixed names and keeps the filters offered.
class CAnsweringFileDialogs : public IFileDialogs {
  public:
    QString open;
    QString save;
    QString openFilter;
    QString saveFilter;
    QString OpenFile(QWidget*, const QString& filter) override {
        openFilter = filter;
        return open;
    }
    QString SaveFile(QWidget*, const QString& filter) override {
        saveFilter = filter;
        return save;
    }
};

// Samples clearly above the silence.
std::size_t Sounding(const std::vector<int16_t>& samples) {
    return static_cast<std::size_t>(
        std::count_if(samples.begin(), samples.end(), [](int16_t s) { return std::abs(s) > 200; }));
}

class Recordings : public CDialogFixture {
  protected:
    void BeforeStart() override { m_dlg->SetFileDialogs(&m_files); }
    CAnsweringFileDialogs m_files;
};

TEST_F(Recordings, DialogsOfferWavFirstAndOpenWhereTheLastFileWas) {
    // First: the recordings folder.
    EXPECT_EQ(m_dlg->FileDialogFolder().toStdString(), RecordingsDir().string());

    QDir().mkpath(m_dir.filePath("takes"));
    m_files.open = m_dir.filePath("takes/old.wav");
    m_dlg->OnFileSelect();
    EXPECT_TRUE(m_files.openFilter.startsWith("WAV files (*.wav);;"));
    EXPECT_TRUE(m_files.openFilter.contains("(*.qln)"));
    EXPECT_EQ(m_dlg->FileDialogFolder(), m_dir.filePath("takes"));
    m_files.save.clear();  // Cancel
    m_dlg->OnFileRecord();
    EXPECT_TRUE(m_files.saveFilter.startsWith("WAV files (*.wav);;"));
    EXPECT_TRUE(m_files.saveFilter.contains("(*.qln)"));

    // The next start opens there too; a folder that has gone falls back to the recordings one.
    Stop();
    Start();
    EXPECT_EQ(m_dlg->FileDialogFolder(), m_dir.filePath("takes"));
    Stop();
    QDir(m_dir.filePath("takes")).removeRecursively();
    Start();
    EXPECT_EQ(m_dlg->FileDialogFolder().toStdString(), RecordingsDir().string());
}

TEST_F(Recordings, StopInTheFileMenuEndsARecordingAndPlayWorksAtOnceAfterIt) {
    QAction* stop = m_dlg->MenuCommand(ID_FILE_STOP);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), "S&top");
    m_dlg->OnInitMenu();
    EXPECT_FALSE(stop->isEnabled());  // nothing to stop

    SoundOn();
    m_driver.FeedInput(test::MakeTone(1000, 8000, 24 * 512));
    m_files.save = m_dir.filePath("take");
    m_dlg->OnFileRecord();
    ASSERT_EQ(m_dlg->m_nTransport, kTransportRecording);
    m_dlg->OnInitMenu();
    EXPECT_TRUE(stop->isEnabled());
    // Record until the tone has been played (and so recorded), and a little after.
    ASSERT_TRUE(WaitFor([&] { return m_driver.InputPending() == 0; }));
    RunFor(300);
    stop->trigger();
    EXPECT_EQ(m_dlg->m_nTransport, kTransportIdle);

    // "Play" at once, while the recording may still be finishing its file: the whole take plays.
    m_driver.TakeOutput();
    m_dlg->OnFilePlay();
    ASSERT_TRUE(WaitFor(
        [&] { return m_dlg->m_nTransport == kTransportIdle && Sounding(m_driver.Output()) > 0; }));
    ASSERT_TRUE(WaitFor([&] { return m_engine->WaitFileThreads(0); }));
    RunFor(300);  // the last buffers and the beep
    QFile file(m_dir.filePath("take.qln"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll().mid(46);
    std::vector<int16_t> recorded(static_cast<std::size_t>(bytes.size()) / 2);
    std::memcpy(recorded.data(), bytes.constData(), recorded.size() * 2);
    ASSERT_GT(Sounding(recorded), 10u * 512u);
    // What sounds in the output is the take (and the end beep).
    EXPECT_GE(Sounding(m_driver.Output()), Sounding(recorded));
}

}  // namespace
}  // namespace tessaly
