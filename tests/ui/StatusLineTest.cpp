// The status line under the main dialog's controls, through the states an operator goes through:
// off, on, transmitting, recording with its time and file, playing, and what the engine reports.
#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>

#include "support/DialogFixture.h"
#include "support/KelvoDlgTestAccess.h"

namespace tessaly {
namespace {

using test::CDialogFixture;
using test::ControlsOf;
using test::RunFor;
using test::WaitFor;

class AnsweringSave : public IFileDialogs {
  public:
    QString save;
    QString OpenFile(QWidget*, const QString&) override { return {}; }
    QString SaveFile(QWidget*, const QString&) override { return save; }
};

class StatusLine : public CDialogFixture {
  protected:
    void BeforeStart() override { m_dlg->SetFileDialogs(&m_files); }
    // The line as shown, without its markup.
    QString Shown() const {
        auto* label = m_dlg->findChild<QLabel*>("status");
        if (label == nullptr) return {};
        QString text = label->text();
        text.replace("&nbsp;", " ");
        text.remove(QRegularExpression("<[^>]*>"));
        return text;
    }
    AnsweringSave m_files;
};

TEST_F(StatusLine, FollowsSoundTransmitRecordAndPlay) {
    auto* label = m_dlg->findChild<QLabel*>("status");
    ASSERT_NE(label, nullptr);
    // The dialog's own state first; the engine's figures below.
    m_dlg->SetEngineStatusSource([] { return CKelvoDlg::EngineStatus{}; });
    // Under the controls and inside the window.
    EXPECT_GE(label->geometry().top(), ControlsOf(*m_dlg).m_check1044->geometry().bottom());
    EXPECT_LE(label->geometry().bottom(), m_dlg->height());
    EXPECT_EQ(Shown(), "Sound off  |  RX");

    SoundOn();
    m_dlg->UpdateStatusLine();
    EXPECT_EQ(Shown(), "Sound on  |  RX");

    ControlsOf(*m_dlg).m_check1045->click();
    m_dlg->UpdateStatusLine();
    EXPECT_EQ(Shown(), "Sound on  |  TX");
    EXPECT_TRUE(label->text().contains("color:#c00000")) << label->text().toStdString();
    ControlsOf(*m_dlg).m_check1045->click();

    m_files.save = m_dir.filePath("take.wav");
    m_dlg->OnFileRecord();
    EXPECT_EQ(Shown(), "Sound on  |  RX  |  REC 0:00 take.wav");
    ASSERT_TRUE(WaitFor([&] { return Shown().contains("REC 0:01 take.wav"); }, 3000))
        << Shown().toStdString();
    m_dlg->OnFileStop();
    ASSERT_TRUE(WaitFor([&] { return m_engine->WaitFileThreads(0); }));
    m_dlg->OnFilePlay();
    ASSERT_TRUE(WaitFor([&] { return Shown().contains("PLAY take.wav"); }, 3000))
        << Shown().toStdString();
    m_dlg->OnFileStop();
    EXPECT_EQ(Shown(), "Sound on  |  RX");

    // The engine's own figures while the cards run.
    m_dlg->SetEngineStatusSource({});
    m_dlg->UpdateStatusLine();
    EXPECT_TRUE(Shown().contains("dropouts")) << Shown().toStdString();
}

TEST_F(StatusLine, ShowsWhatTheEngineReports) {
    CKelvoDlg::EngineStatus status;
    m_dlg->SetEngineStatusSource([&status] { return status; });
    m_dlg->UpdateStatusLine();
    EXPECT_EQ(Shown(), "Sound off  |  RX");  // nothing reported: nothing shown
    status = {120, 3, "Output device failed"};
    m_dlg->UpdateStatusLine();
    EXPECT_EQ(Shown(),
              "Sound off  |  RX  |  latency 120 ms  |  dropouts 3  |  Output device failed");
}

}  // namespace
}  // namespace tessaly
