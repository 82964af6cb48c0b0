// The program as the application object runs it: the main dialog in its own loop with the
// display window beside it, and the close signals with nobody at the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "display/Graph.h"
#include "dsp/Filter.h"
#include "engine/Speaker.h"
#include "platform/sound/SimWave.h"
#include "platform/threads/MessageBox.h"
#include "support/QtWait.h"
#include "ui/CloseSignals.h"
#include "ui/KelvoApp.h"
#include "ui/KelvoDlg.h"

namespace tessaly {
namespace {

// Standard error of this process goes into a file while the object lives.
class CCaptureStderr {
  public:
    explicit CCaptureStderr(std::filesystem::path file) : m_file(std::move(file)) {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        std::FILE* f = std::fopen(m_file.c_str(), "w");
        dup2(fileno(f), STDERR_FILENO);
        std::fclose(f);
    }
    ~CCaptureStderr() { Restore(); }
    std::string Text() {
        Restore();
        std::ifstream in(m_file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    void Restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    std::filesystem::path m_file;
    int m_saved = -1;
};

class StartedProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_app.SetDialogSetUp([this](CKelvoDlg& dialog) {
            dialog.SetSettingsRoot(Config());
            dialog.SetSerialRoots(
                {m_dir.filePath("sys").toStdString(), m_dir.filePath("dev").toStdString(), {}});
        });
    }
    std::filesystem::path Config() const { return m_dir.filePath("config").toStdString(); }
    // Where the key's directory belongs there is a file: nothing can be saved.
    void BlockTheStore() const {
        std::filesystem::remove_all(Config() / "Quillon");
        std::filesystem::create_directories(Config());
        std::ofstream(Config() / "Quillon") << "in the way";
    }
    // SIGTERM as the program has it: the orderly close.
    static void UseCloseSignals() {
        // Whoever started the tests may have left it ignored, which the handling respects.
        struct sigaction current {};
        if (sigaction(SIGTERM, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            std::signal(SIGTERM, SIG_DFL);
        CCloseSignals::Instance();
    }

    CSimWaveDriver m_driver{SimWaveOptions{.dSpeed = 0.0}};
    Speaker::Ptr m_engine = Speaker::Create(m_driver);
    QTemporaryDir m_dir;
    CKelvoApp m_app{m_dir.filePath("lock")};
};

}  // namespace

// While the main dialog runs, a click on the live spectrum sets the band-stop and the display's
// close box closes it (a fresh one takes its place); the main window's close box ends the run.
TEST_F(StartedProgram, DisplayTakesClicksAndItsCloseBoxWhileTheDialogRuns) {
    CMessageRecorder messages;
    int stopAfterClick = -1;
    bool replaced = false;
    QTimer::singleShot(0, [&, this] {
        ASSERT_NE(g_pMainDlg, nullptr);
        CKelvoDlg& dlg = *g_pMainDlg;
        CGraph* graph = dlg.m_pGraph;
        ASSERT_NE(graph, nullptr);
        ASSERT_TRUE(dlg.isVisible() && graph->isVisible());
        // A live spectrum on the display, with the display measurement's bin width known.
        std::vector<double> spectrum(kDisplayFftSize, 0.0), magnitudes(kDisplayValues, 0.0);
        spectrum[100] = 1000.0;
        m_engine->DisplayMeter().MeasureSpectrum(spectrum, magnitudes, kDisplayFftSize, 1, false,
                                                 {});
        std::vector<double> values(kDisplayValues, 50000.0);
        graph->UpdateData(values.data(), kDisplayValues, kKindSpectrum, 0);
        test::WaitUntil([&] { return !graph->PaintWanted(); }, 5000);

        // Clicks and close requests come through the window, as the window system sends them.
        QTest::mouseClick(graph->windowHandle(), Qt::LeftButton, {},
                          QPoint(graph->width() / 4, graph->height() / 2));
        // The click is taken at the next paint, which the next spectrum brings.
        graph->UpdateData(values.data(), kDisplayValues, kKindSpectrum, 0);
        test::WaitUntil([&] { return dlg.m_pBandFilter->m_nStopFreq != 2000; }, 5000);
        stopAfterClick = dlg.m_pBandFilter->m_nStopFreq;

        const QPointer<CGraph> old(graph);
        graph->windowHandle()->close();
        replaced = test::WaitUntil([&] { return old.isNull() && dlg.m_pGraph != nullptr; }, 5000);
        dlg.windowHandle()->close();
    });
    m_app.InitInstance();
    EXPECT_EQ(g_pMainDlg, nullptr);
    // A quarter of the way across the spectrum: about 1000 Hz.
    EXPECT_GT(stopAfterClick, 800);
    EXPECT_LT(stopAfterClick, 1200);
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(messages.Texts().empty());
}

// SIGTERM (logout, shutdown) while the settings cannot be saved: the failure goes to standard
// error and the program ends, with no box waiting for a click.
TEST_F(StartedProgram, CloseSignalReportsOnStandardErrorAndWaitsForNoClick) {
    UseCloseSignals();
    bool boxSeen = false;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxSeen = true;
            box->reject();
        }
    });
    watchdog.start(200);
    QTimer::singleShot(0, [this] {
        BlockTheStore();
        raise(SIGTERM);
    });
    CCaptureStderr err(m_dir.filePath("stderr").toStdString());
    m_app.InitInstance();
    const std::string text = err.Text();
    EXPECT_FALSE(boxSeen);
    EXPECT_NE(text.find("Could not save preferences to registry."), std::string::npos) << text;
    EXPECT_EQ(g_pMainDlg, nullptr);
}

// A close signal while start-up shows a box: the box goes at once, start-up runs to its end,
// and then the program closes, reporting on standard error.
TEST_F(StartedProgram, CloseSignalDuringStartUpClosesOnceStartUpHasFinished) {
    UseCloseSignals();
    BlockTheStore();
    // The first start's save fails and shows its box; the signal comes while it is up (a box
    // runs the event loop until it is answered).
    struct CSignalDuringBox : IMessageSink {
        std::vector<std::string> texts;
        bool workerRanAtBox = true;
        int Show(const MessageRequest& r) override {
            texts.push_back(r.strText);
            workerRanAtBox = g_pMainDlg != nullptr && g_pMainDlg->Running();
            raise(SIGTERM);
            test::WaitUntil([] { return false; }, 300);
            return kIdOk;
        }
    } sink;
    IMessageSink* previous = SetMessageSink(&sink);
    bool startedAtClose = false;
    CCaptureStderr err(m_dir.filePath("stderr").toStdString());
    m_app.SetDialogSetUp([&](CKelvoDlg& dialog) {
        dialog.SetSettingsRoot(Config());
        dialog.SetSerialRoots(
            {m_dir.filePath("sys").toStdString(), m_dir.filePath("dev").toStdString(), {}});
        QObject::connect(&dialog, &QDialog::finished,
                         [&dialog, &startedAtClose] { startedAtClose = dialog.Running(); });
    });
    m_app.InitInstance();
    SetMessageSink(previous);
    const std::string text = err.Text();
    EXPECT_EQ(sink.texts, (std::vector<std::string>{"Could not save preferences to registry."}));
    EXPECT_FALSE(sink.workerRanAtBox);
    EXPECT_TRUE(startedAtClose);
    EXPECT_NE(text.find("Could not save preferences to registry."), std::string::npos) << text;
    EXPECT_EQ(g_pMainDlg, nullptr);
}

}  // namespace tessaly
