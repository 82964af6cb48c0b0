// The main dialog's control logic on a started dialog, with the engine on a simulated sound card.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <cstdlib>
#include <vector>

#include "devices/WaveDevices.h"
#include "display/Graph.h"
#include "dsp/Filter.h"
#include "engine/Speaker.h"
#include "platform/sound/SimWave.h"
#include "platform/threads/MessageBox.h"
#include "support/EngineTestSupport.h"
#include "support/KelvoDlgTestAccess.h"
#include "support/QtWait.h"
#include "support/Signals.h"
#include "ui/KelvoDlg.h"

namespace tessaly {
namespace {

using test::ControlsOf;

// Answers the file dialogs with fixed names.
class CFixedFileDialogs : public IFileDialogs {
  public:
    // OpenFile and SaveFile read these at the moment of the call, so a test can change them
    // between two calls of OnFileSelect or OnFileRecord.
    QString open;
    QString save;
    QString OpenFile(QWidget*, const QString&) override { return open; }
    QString SaveFile(QWidget*, const QString&) override { return save; }
};

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dlg = std::make_unique<CKelvoDlg>();
        m_dlg->SetFileDialogs(&m_files);
        // Each test starts as a first start on a machine without serial ports.
        m_dlg->SetSettingsRoot(m_settings.path().toStdString());
        m_dlg->SetSerialRoots({m_settings.filePath("sys").toStdString(),
                               m_settings.filePath("dev").toStdString(),
                               {}});
        m_dlg->OnInitDialog();
        ASSERT_TRUE(m_dlg->Running());
    }
    void TearDown() override { m_dlg.reset(); }

    CFilter& Band() { return *m_dlg->m_pBandFilter; }

    // The user types text into an edit box in one go (as a paste does): one change.
    static void Type(CEditBox* edit, const QString& text) {
        edit->selectAll();
        edit->insert(text);
    }
    // The user drags a slider's thumb through the given positions.
    static void Drag(CSlider* slider, std::initializer_list<int> positions) {
        slider->setSliderDown(true);
        for (int p : positions) slider->setSliderPosition(p);
        slider->setSliderDown(false);
    }
    // The user drags the shift slider (a negative shift cannot be typed).
    void SetShift(int v) { Drag(ControlsOf(*m_dlg).m_slider1060, {v}); }
    void TurnShiftOn() {
        if (m_dlg->Shift() == 0) ControlsOf(*m_dlg).m_check1046->click();
    }
    // Puts a peak into the display's measurement (slot 1, 4096 points) at the given bin.
    static void DisplayPeakAt(int bin) {
        std::vector<double> spectrum(4096, 0.0), magnitudes(2049, 0.0);
        spectrum[static_cast<std::size_t>(bin)] = 1000.0;
        g_pSpeaker->DisplayMeter().MeasureSpectrum(spectrum, magnitudes, 4096, 1, false, {});
    }
    // A receive-chain peak at the bin of a 1024-point spectrum (7.8125 Hz a bin).
    void ReceivePeakAt(int bin) {
        std::vector<double> spectrum(1024, 0.0), magnitudes(513, 0.0);
        spectrum[static_cast<std::size_t>(bin)] = 1000.0;
        test::CSpeakerTestAccess access(*m_engine);
        access.Meter().MeasureSpectrum(spectrum, magnitudes, 1024, 0, false, {});
        access.NoteAfcPeak(access.Meter().PeakFrequency(0));
    }

    // With a speed of 0 the tests move the audio themselves, block by block through Step, so the
    // result does not hang on the clock of a sound card.
    CSimWaveDriver m_driver{SimWaveOptions{.dSpeed = 0.0}};
    Speaker::Ptr m_engine = Speaker::Create(m_driver);
    CMessageRecorder m_messages;
    CFixedFileDialogs m_files;
    QTemporaryDir m_settings;
    std::unique_ptr<CKelvoDlg> m_dlg;
};

}  // namespace

TEST_F(DialogTest, StartsWithTheResetValuesAndTheFilterCurveShown) {
    EXPECT_EQ(Band().m_nPassLow, 300);
    EXPECT_EQ(Band().m_nPassHigh, 2700);
    EXPECT_EQ(Band().m_nStopFreq, 2000);
    EXPECT_EQ(Band().m_nStopWidth, 100);
    EXPECT_EQ(Band().m_bPass, 1);
    EXPECT_EQ(ControlsOf(*m_dlg).m_edit1081->text(), "150");
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1060->Pos(), 150);
    EXPECT_EQ(test::ParamsOf(*m_engine).m_bNoAvg, 1);
    EXPECT_FALSE(test::ParamsOf(*m_engine).m_bShowInput);
    EXPECT_EQ(m_dlg->m_nTransport, kTransportIdle);
    EXPECT_FALSE(ControlsOf(*m_dlg).m_check1044->isChecked());
    ASSERT_NE(m_dlg->m_pGraph, nullptr);
    EXPECT_TRUE(m_dlg->m_pGraph->isVisible());
    EXPECT_EQ(m_dlg->DisplayHistory().m_nLastKind.load(), kKindFilterShape);
    EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(DialogTest, DraggingThePassBandSliderSetsTheEdgeOnceWithoutParsingTheEdit) {
    Drag(ControlsOf(*m_dlg).m_slider1002, {305, 310});
    EXPECT_EQ(Band().m_nPassLow, 310);
    EXPECT_EQ(ControlsOf(*m_dlg).m_edit1063->text(), "310");
    // The hand-off flag was consumed by the edit's handler: the next typed value is taken.
    EXPECT_FALSE(m_dlg->SliderMoved());
    Type(ControlsOf(*m_dlg).m_edit1063, "1000");
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1002->Pos(), 1000);
    EXPECT_EQ(Band().m_nPassLow, 1000);
}

TEST_F(DialogTest, TypedValuesOutsideTheSliderRangeChangeNothing) {
    Type(ControlsOf(*m_dlg).m_edit1063, "5000");
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1002->Pos(), 300);
    EXPECT_EQ(Band().m_nPassLow, 300);
    EXPECT_EQ(ControlsOf(*m_dlg).m_edit1063->text(), "5000");  // the text stays as typed

    // The band-stop slider starts at 500.
    Type(ControlsOf(*m_dlg).m_edit1069, "400");
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1059->Pos(), 2000);
    EXPECT_EQ(Band().m_nStopFreq, 2000);

    // The band-stop width takes only numbers within the spin's range.
    Type(ControlsOf(*m_dlg).m_edit1068, "250");
    EXPECT_EQ(Band().m_nStopWidth, 250);
    Type(ControlsOf(*m_dlg).m_edit1068, "4001");
    EXPECT_EQ(Band().m_nStopWidth, 250);
    Type(ControlsOf(*m_dlg).m_edit1068, "");
    EXPECT_EQ(Band().m_nStopWidth, 250);
}

TEST_F(DialogTest, ShiftModeFollowsTheShiftAndMovesTheFilter) {
    m_dlg->m_pConfig->m_chkShiftFilter = 1;
    TurnShiftOn();
    const struct {
        int shift;
        int mode;
    } cases[] = {{39, 0}, {40, 2}, {-40, 1}, {-39, 0}, {150, 2}};
    for (const auto& c : cases) {
        SetShift(c.shift);
        EXPECT_EQ(test::ParamsOf(*m_engine).m_nShiftMode, c.mode) << c.shift;
        EXPECT_EQ(ControlsOf(*m_dlg).m_slider1060->Pos(), c.shift);
    }
    // At 150 the filter holds the shifted band, the sliders the unshifted one.
    EXPECT_EQ(Band().m_nPassLow, 450);
    EXPECT_EQ(Band().m_nPassHigh, 2850);
    EXPECT_EQ(Band().m_nStopFreq, 2150);
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1002->Pos(), 300);
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1007->Pos(), 2700);

    // Below 40 Hz the shift is off and the filter goes back to the unshifted band.
    SetShift(20);
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nShiftMode, 0);
    EXPECT_EQ(Band().m_nPassLow, 300);

    // "shift" off: mode 0 and the unshifted band.
    SetShift(150);
    ControlsOf(*m_dlg).m_check1046->click();
    EXPECT_EQ(m_dlg->Shift(), 0);
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nShiftMode, 0);
    EXPECT_EQ(Band().m_nPassLow, 300);
    EXPECT_EQ(Band().m_nPassHigh, 2700);
}

TEST_F(DialogTest, ShiftedBandIsClippedToTheSpectrum) {
    m_dlg->m_pConfig->m_chkShiftFilter = 1;
    Type(ControlsOf(*m_dlg).m_edit1062, "3800");
    TurnShiftOn();
    SetShift(500);
    EXPECT_EQ(Band().m_nPassHigh, 4000);
    SetShift(-500);
    EXPECT_EQ(Band().m_nPassLow, 0);
    EXPECT_EQ(Band().m_nPassHigh, 3300);
}

TEST_F(DialogTest, ShiftFilterOffLeavesTheBandAlone) {
    m_dlg->m_pConfig->m_chkShiftFilter = 0;
    TurnShiftOn();
    SetShift(150);
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nShiftMode, 2);
    EXPECT_EQ(Band().m_nPassLow, 300);
}

TEST_F(DialogTest, NegateButtonNegatesTheShift) {
    ControlsOf(*m_dlg).m_check1047->click();
    EXPECT_EQ(ControlsOf(*m_dlg).m_edit1081->text(), "-150");
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1060->Pos(), -150);
    EXPECT_FALSE(ControlsOf(*m_dlg).m_check1047->isChecked());
}

TEST_F(DialogTest, MaxSetsTheBandStopBeyondTheSliderRange) {
    DisplayPeakAt(1946);  // 1946 * 8000 / 4096 = 3800.8 Hz
    ASSERT_EQ(m_engine->PeakFrequency(1), 3800);
    QPushButton* max = qobject_cast<QPushButton*>(m_dlg->Control(IDC_MAX));
    ASSERT_NE(max, nullptr);
    max->click();
    EXPECT_EQ(Band().m_nStopFreq, 3800);
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1059->Pos(), 3500);
    EXPECT_EQ(ControlsOf(*m_dlg).m_edit1069->text(), "3800");
}

TEST_F(DialogTest, MaxTakesThePeakTheDisplayMeasuredInLiveAudio) {
    // The display window measures into the engine's meter, so "Max" finds the tone that the
    // cards carry (1500 Hz, inside the pass band) once the display thread has analysed it.
    m_driver.FeedInput(test::MakeTone(1500.0, 8000.0, 8000 * 4));
    ControlsOf(*m_dlg).m_check1044->click();
    ASSERT_TRUE(ControlsOf(*m_dlg).m_check1044->isChecked());
    for (int i = 0; i < 200 && std::abs(m_engine->PeakFrequency(1) - 1500) > 4; ++i) {
        m_driver.Step(512, 512);
        QTest::qWait(10);
    }
    qobject_cast<QPushButton*>(m_dlg->Control(IDC_MAX))->click();
    EXPECT_NEAR(Band().m_nStopFreq, 1500, 4);
    EXPECT_NEAR(ControlsOf(*m_dlg).m_slider1059->Pos(), 1500, 4);
    ControlsOf(*m_dlg).m_check1044->click();
}

TEST_F(DialogTest, ClickOnTheDisplayWithShiftSetsTheUnshiftedBandStop) {
    m_dlg->m_pConfig->m_chkShiftFilter = 1;
    TurnShiftOn();
    SetShift(150);
    DisplayPeakAt(100);     // sets the display's bin width: 8000 / 4096 Hz
    m_dlg->OnAfcFreq(512);  // 1000 Hz
    EXPECT_EQ(ControlsOf(*m_dlg).m_edit1069->text(), "850");
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1059->Pos(), 850);
    EXPECT_EQ(Band().m_nStopFreq, 1000);
}

TEST_F(DialogTest, AfcMovesTheFilterOnlyAndHandsTheBandStopBackWhenSwitchedOff) {
    ControlsOf(*m_dlg).m_check1072->click();
    EXPECT_EQ(test::ParamsOf(*m_engine).m_bAfc, 1);
    ReceivePeakAt(128);  // 1000 Hz
    m_dlg->OnAfcPeak();
    EXPECT_EQ(Band().m_nStopFreq, 1000);
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1059->Pos(), 2000);

    ControlsOf(*m_dlg).m_check1072->click();
    EXPECT_EQ(test::ParamsOf(*m_engine).m_bAfc, 0);
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1059->Pos(), 1000);
    EXPECT_EQ(ControlsOf(*m_dlg).m_edit1069->text(), "1000");
    EXPECT_EQ(Band().m_nStopFreq, 1000);
}

TEST_F(DialogTest, FilterCurveIsRedrawnUnlessALiveViewOtherThanFftRuns) {
    const struct {
        int display;
        bool soundOn;
        bool drawn;
    } cases[] = {
        {0, false, true}, {0, true, true}, {1, false, true}, {1, true, false}, {2, true, false}};
    for (const auto& c : cases) {
        test::ParamsOf(*m_engine).m_nDisplay = c.display;
        ControlsOf(*m_dlg).m_check1044->setChecked(c.soundOn);
        m_dlg->m_pGraph->PaintPending();  // what was asked for before is drawn
        Type(ControlsOf(*m_dlg).m_edit1062, "2600");
        EXPECT_EQ(m_dlg->m_pGraph->PaintWanted(), c.drawn) << c.display << " " << c.soundOn;
        if (c.drawn) {
            m_dlg->m_pGraph->PaintPending();
            EXPECT_EQ(m_dlg->m_pGraph->Kind(), kKindFilterShape);
        }
    }
    ControlsOf(*m_dlg).m_check1044->setChecked(false);
}

TEST_F(DialogTest, ResetWithShiftOnPutsTheFilterBackEvenWhenTextsAreUnchanged) {
    m_dlg->m_pConfig->m_chkShiftFilter = 1;
    TurnShiftOn();
    SetShift(300);
    EXPECT_EQ(Band().m_nPassLow, 600);
    ControlsOf(*m_dlg).m_check1073->click();  // "log" on
    m_dlg->ResetControls();
    // Every text write of Reset ran its handler: the band is shifted by the reset shift, 150.
    EXPECT_EQ(Band().m_nPassLow, 450);
    EXPECT_EQ(Band().m_nPassHigh, 2850);
    EXPECT_EQ(Band().m_nStopFreq, 2150);
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nShiftMode, 2);
    EXPECT_EQ(test::ParamsOf(*m_engine).m_bLog, 0);
    EXPECT_FALSE(ControlsOf(*m_dlg).m_check1073->isChecked());
    EXPECT_EQ(m_dlg->CurMemory(), 0);
}

TEST_F(DialogTest, CheckBoxesSetTheirValues) {
    ControlsOf(*m_dlg).m_check1090->click();
    EXPECT_EQ(test::ParamsOf(*m_engine).m_bMute, 1);
    ControlsOf(*m_dlg).m_check1075->click();  // "Output" off: the display shows the input
    EXPECT_TRUE(test::ParamsOf(*m_engine).m_bShowInput);
    ControlsOf(*m_dlg).m_check1067->click();  // "avrg" on
    EXPECT_EQ(test::ParamsOf(*m_engine).m_bNoAvg, 0);
    ControlsOf(*m_dlg).m_check1092->click();
    EXPECT_TRUE(m_dlg->GetLoop());
    ControlsOf(*m_dlg).m_check1066->click();
    EXPECT_EQ(Band().m_bStop, 1);
    ControlsOf(*m_dlg).m_check1116->click();
    EXPECT_EQ(Band().m_bSnr, 1);
    ControlsOf(*m_dlg).m_check1091->click();
    EXPECT_EQ(test::ParamsOf(*m_engine).m_bNotcher, 1);
    // A programmatic selection is no selection end; the user's choice is.
    ControlsOf(*m_dlg).m_combo1113->setCurrentIndex(2);
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nDisplay, 0);
    emit ControlsOf(*m_dlg).m_combo1113->activated(2);
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nDisplay, 2);
}

TEST(DialogWithoutInputCard, OnOffSaysSoAndStaysDown) {
    CSimWaveDriver driver{SimWaveOptions{.inputs = {}, .dSpeed = 0.0}};
    Speaker::Ptr engine = Speaker::Create(driver);
    CMessageRecorder messages;
    QTemporaryDir settings;
    CKelvoDlg dlg;
    dlg.SetSettingsRoot(settings.path().toStdString());
    dlg.SetSerialRoots(
        {settings.filePath("sys").toStdString(), settings.filePath("dev").toStdString(), {}});
    dlg.OnInitDialog();
    ControlsOf(dlg).m_check1044->click();
    EXPECT_TRUE(ControlsOf(dlg).m_check1044->isChecked());
    ASSERT_EQ(messages.Texts().size(), 1U);
    EXPECT_EQ(messages.Texts()[0], "OpenSndRx() failed! \n can not open device");
    // Closing has no card to close and says nothing more.
    dlg.DestroyWindow();
    EXPECT_EQ(messages.Texts().size(), 1U);
}

TEST_F(DialogTest, OnOffThatCannotOpenTheInputSaysSoAndPopsUp) {
    m_driver.FailOpen(WaveDir::In);  // the card is taken by another program
    ControlsOf(*m_dlg).m_check1044->click();
    EXPECT_FALSE(ControlsOf(*m_dlg).m_check1044->isChecked());
    ASSERT_EQ(m_messages.Texts().size(), 1U);
    EXPECT_EQ(m_messages.Texts()[0], "OpenSndIn() failed! \nThe port is used by another program");
}

TEST_F(DialogTest, OnOffOpensAndClosesTheCardsAndNamesTheScope) {
    ControlsOf(*m_dlg).m_check1044->click();
    ASSERT_TRUE(ControlsOf(*m_dlg).m_check1044->isChecked());
    EXPECT_EQ(m_dlg->m_pGraph->windowTitle(), "Spectrum scope");
    // Switching off ends a recording that runs.
    QTemporaryDir dir;
    m_files.save = dir.filePath("take");
    m_dlg->OnFileRecord();
    ASSERT_EQ(m_engine->Transport(), kTransportRecording);
    ControlsOf(*m_dlg).m_check1044->click();
    EXPECT_EQ(m_engine->Transport(), kTransportIdle);
    EXPECT_EQ(m_dlg->m_nTransport, kTransportIdle);
    EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(DialogTest, DebugShowsTheQueuesAndTheLiveAudiosLatencyDropoutsAndOverruns) {
    ControlsOf(*m_dlg).m_check1044->click();
    ASSERT_TRUE(ControlsOf(*m_dlg).m_check1044->isChecked());
    // Once the first blocks have gone out, the engine has a latency estimate.
    ASSERT_TRUE(test::WaitUntil([&] {
        m_driver.Step(kBlockSamples, kBlockSamples);
        return m_engine->LiveStats().nLatencyMs > 0;
    }));
    m_dlg->OnBnClicked1126();
    ASSERT_EQ(m_messages.Texts().size(), 1U);
    const std::string text = m_messages.Texts()[0];
    EXPECT_EQ(text.rfind("pool status q_Pool = ", 0), 0U) << text;
    const auto at = text.find("\nlatency= ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GT(std::atoi(text.c_str() + at + 10), 64) << text;  // more than a block
    EXPECT_NE(text.find(" ms \noutput dropouts= "), std::string::npos) << text;
    EXPECT_NE(text.find(" \ninput overruns= "), std::string::npos) << text;
    ControlsOf(*m_dlg).m_check1044->click();
}

TEST_F(DialogTest, ClosingTheDisplayGivesAFreshHiddenOneShownAtTheNextFilterChange) {
    CGraph* first = m_dlg->m_pGraph;
    first->close();
    QCoreApplication::processEvents();
    CGraph* second = m_dlg->m_pGraph;
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->isVisible());
    Type(ControlsOf(*m_dlg).m_edit1062, "2500");
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->m_bShown, 1);
}

// The waterfall options of "General setup" hold for a display window that replaces a closed one.
TEST_F(DialogTest, ReplacedDisplayKeepsScrollAndHorizontal) {
    m_dlg->m_pConfig->m_chkScroll = 1;
    m_dlg->m_pConfig->m_chkHorizontal = 1;
    m_dlg->m_pGraph->SetWaterfallOptions(1, 1);
    m_dlg->m_pGraph->close();
    QCoreApplication::processEvents();
    ASSERT_NE(m_dlg->m_pGraph, nullptr);
    EXPECT_EQ(m_dlg->m_pGraph->WaterfallScroll(), 1);
    EXPECT_EQ(m_dlg->m_pGraph->WaterfallHorizontal(), 1);
}

// AFC has moved the band-stop beyond the slider's range; recalling M1 switches AFC off and
// gives the memory's band-stop to the filter, the edit box and the slider.
TEST_F(DialogTest, RecallWhileAfcHasMovedTheBandStopOutOfRange) {
    ControlsOf(*m_dlg).m_check1072->click();
    ASSERT_EQ(test::ParamsOf(*m_engine).m_bAfc, 1);
    ReceivePeakAt(474);  // 3700 Hz lies at bin 473.6
    m_dlg->OnAfcPeak();
    const int moved = Band().m_nStopFreq;
    ASSERT_GT(moved, ControlsOf(*m_dlg).m_slider1059->maximum());

    m_dlg->OnMemory(1);
    EXPECT_EQ(test::ParamsOf(*m_engine).m_bAfc, 0);
    EXPECT_FALSE(ControlsOf(*m_dlg).m_check1072->isChecked());
    EXPECT_EQ(Band().m_nStopFreq, 2000);
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1059->Pos(), 2000);
    EXPECT_EQ(ControlsOf(*m_dlg).m_edit1069->text(), "2000");
    EXPECT_TRUE(m_messages.Texts().empty());
}

// A plain QDialog is dismissed by Escape. The key must neither hide this window nor take the
// display with it.
TEST_F(DialogTest, EscapeDoesNotCloseTheWindow) {
    m_dlg->show();
    QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_NE(m_dlg->m_pGraph, nullptr);
}

TEST(DialogDevices, StartUpListsAtMostFiveOfEachAndShutdownReleasesTheNames) {
    const struct {
        std::vector<std::string> inputs, outputs;
        int inCount, outCount, inSel, outSel;
    } cases[] = {
        {{"System default", "a", "b", "c", "d", "e"}, {"System default"}, 5, 1, 0, 0},
        {{}, {"System default", "x"}, 0, 2, -1, 0},
    };
    for (const auto& c : cases) {
        CSimWaveDriver driver{
            SimWaveOptions{.inputs = c.inputs, .outputs = c.outputs, .dSpeed = 0.0}};
        Speaker::Ptr engine = Speaker::Create(driver);
        CMessageRecorder messages;
        QTemporaryDir settings;
        auto dlg = std::make_unique<CKelvoDlg>();
        dlg->SetSettingsRoot(settings.path().toStdString());
        dlg->SetSerialRoots(
            {settings.filePath("sys").toStdString(), settings.filePath("dev").toStdString(), {}});
        dlg->OnInitDialog();
        const Cconfig& config = *dlg->m_pConfig;
        EXPECT_EQ(config.m_nDevInCount, c.inCount);
        EXPECT_EQ(config.m_nDevOutCount, c.outCount);
        EXPECT_EQ(config.m_nDevInSel, c.inSel);
        EXPECT_EQ(config.m_nDevOutSel, c.outSel);
        EXPECT_EQ(dlg->DevIn(), c.inSel);
        EXPECT_EQ(dlg->DevOut(), c.outSel);
        for (int i = 0; i < 5; ++i) {
            const auto slot = static_cast<std::size_t>(i);
            const std::string in = i < c.inCount ? c.inputs[slot] : std::string();
            const std::string out = i < c.outCount ? c.outputs[slot] : std::string();
            EXPECT_EQ(config.m_strDevIn[slot], in) << i;
            EXPECT_EQ(config.m_strDevOut[slot], out) << i;
            EXPECT_EQ(g_apszWaveIn[slot], in) << i;
            EXPECT_EQ(g_apszWaveOut[slot], out) << i;
        }
        dlg->close();
        dlg.reset();
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(g_apszWaveIn[static_cast<std::size_t>(i)].empty());
            EXPECT_TRUE(g_apszWaveOut[static_cast<std::size_t>(i)].empty());
        }
        EXPECT_TRUE(messages.Texts().empty());
    }
}

TEST(RecordPath, ExtensionRules) {
    const struct {
        const char* chosen;
        const char* path;
        const char* name;
    } cases[] = {
        {"/tmp/test", "/tmp/test.qln", "test.qln"},
        {"/tmp/take.mp3", "/tmp/take.qln", "take.qln"},
        {"/tmp/take.WAV", "/tmp/take.qln", "take.qln"},
        {"/tmp/take.wav", "/tmp/take.wav", "take.wav"},
        {"/tmp/take.qln", "/tmp/take.qln", "take.qln"},
        {"/tmp/a.b/take", "/tmp/a.b/take.qln", "take.qln"},
        {"/tmp/take.tar.gz", "/tmp/take.tar.qln", "take.tar.qln"},
    };
    for (const auto& c : cases) {
        QString name;
        EXPECT_EQ(CFileCommands::RecordPath(c.chosen, &name), c.path) << c.chosen;
        EXPECT_EQ(name, c.name) << c.chosen;
    }
}

TEST_F(DialogTest, RecordSetsTheCaptionAndClosingWhileRecordingFinishesTheFile) {
    QTemporaryDir dir;
    m_files.save = dir.filePath("test");
    m_dlg->OnFileRecord();
    EXPECT_EQ(m_dlg->m_nTransport, kTransportRecording);
    EXPECT_EQ(m_dlg->windowTitle(), "Belmor Tessaly :  test.qln");
    EXPECT_EQ(m_dlg->FilePath(), dir.filePath("test.qln"));
    // "&Play" and another "&Record" do nothing while recording.
    m_dlg->OnFilePlay();
    EXPECT_EQ(m_dlg->m_nTransport, kTransportRecording);

    m_dlg->close();
    EXPECT_EQ(m_dlg->m_nTransport, kTransportIdle);
    EXPECT_EQ(m_dlg->m_pGraph, nullptr);  // destroyed, not replaced
    m_dlg.reset();
    m_engine.reset();  // waits for the record thread
    QFile file(dir.filePath("test.qln"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray header = file.read(46);
    ASSERT_EQ(header.size(), 46);
    EXPECT_EQ(header.left(4), "RIFF");
    EXPECT_EQ(header.mid(8, 4), "WAVE");
}

TEST_F(DialogTest, RecordAsksBeforeReplacingAFileItRenamedTo) {
    QTemporaryDir dir;
    QFile existing(dir.filePath("take.qln"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    // The chosen "take.mp3" turns into "take.qln", a name the user was not shown when choosing.
    // The dialog therefore has to ask itself, and "No" must leave both the transport idle and the
    // four bytes of the old file untouched.
    m_messages.SetAnswer(kIdNo);
    m_files.save = dir.filePath("take.mp3");
    m_dlg->OnFileRecord();
    EXPECT_EQ(m_dlg->m_nTransport, kTransportIdle);
    ASSERT_EQ(m_messages.Texts().size(), 1U);
    EXPECT_EQ(existing.size(), 4);
}

TEST_F(DialogTest, SelectFileSetsTheCaptionOnlyForAFileThatOpens) {
    QTemporaryDir dir;
    m_files.open = dir.filePath("missing.qln");
    m_dlg->OnFileSelect();
    EXPECT_EQ(m_dlg->windowTitle(), "Quillon Tessaly");
    EXPECT_EQ(m_dlg->FileName(), "missing.qln");
    QFile file(dir.filePath("there.wav"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    m_files.open = file.fileName();
    m_dlg->OnFileSelect();
    EXPECT_EQ(m_dlg->windowTitle(), "Belmor Tessaly :  there.wav");
    EXPECT_EQ(m_dlg->FilePath(), file.fileName());
}

// A device or FIFO picked through "All Files" is neither taken nor opened, not even to check it
// (opening a serial port keys the transmitter): the kernel sees no open of it.
TEST_F(DialogTest, SelectFileTakesOnlyFilesAndOpensNothing) {
    QTemporaryDir dir;
    QFile file(dir.filePath("there.wav"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    m_files.open = file.fileName();
    m_dlg->OnFileSelect();
    const QString title = m_dlg->windowTitle();

    const std::string fifo = dir.filePath("fifo").toStdString();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Only the test's own FIFOs are watched for opens: every process on the machine opens
    // /dev/null, so a watch there would report other programs. The devices are refused by the
    // same check before any open as the FIFO is.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    for (const char* path : {fifo.c_str(), "/dev/null", "/dev/tty", "/dev"}) {
        SCOPED_TRACE(path);
        m_files.open = QString::fromUtf8(path);
        m_dlg->OnFileSelect();
        EXPECT_EQ(m_dlg->windowTitle().toStdString(), title.toStdString());
        EXPECT_EQ(m_dlg->FilePath().toStdString(), file.fileName().toStdString());
    }
    // "&Play" on the chosen name, which has become a FIFO since.
    const std::string chosen = file.fileName().toStdString();
    ASSERT_TRUE(QFile::remove(file.fileName()));
    ASSERT_EQ(mkfifo(chosen.c_str(), 0600), 0);
    ASSERT_GE(inotify_add_watch(watch, chosen.c_str(), IN_OPEN), 0);
    m_dlg->OnFilePlay();
    EXPECT_EQ(m_dlg->m_nTransport, kTransportIdle);
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "a FIFO was opened";
    close(watch);
}

TEST_F(DialogTest, RecordLimitEndsTheRecordingOnce) {
    QTemporaryDir dir;
    m_files.save = dir.filePath("take");
    m_dlg->OnFileRecord();
    ASSERT_EQ(m_engine->Transport(), kTransportRecording);
    m_dlg->OnTimer(TIMER_RECORD_LIMIT);
    EXPECT_EQ(m_engine->Transport(), kTransportIdle);
    EXPECT_EQ(m_dlg->m_nTransport, kTransportIdle);
    // A second expiry finds nothing to end and starts nothing.
    m_dlg->OnTimer(TIMER_RECORD_LIMIT);
    EXPECT_EQ(m_engine->Transport(), kTransportIdle);
}

TEST_F(DialogTest, LayoutIsFixedAndNoCaptionIsClipped) {
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(m_dlg->minimumSize(), m_dlg->maximumSize());
    for (QAbstractButton* button : m_dlg->findChildren<QAbstractButton*>()) {
        if (button->text().isEmpty()) continue;
        QString text = button->text();
        // The ampersand marks the shortcut letter and is not drawn, so it must not count towards
        // the width.
        text.remove('&');
        const int needed = button->fontMetrics().horizontalAdvance(text);
        EXPECT_GE(button->width(), needed) << text.toStdString();
        EXPECT_GE(button->height(), button->fontMetrics().height()) << text.toStdString();
    }
    // A check box also needs room for its indicator, which the text width measured above leaves
    // out; the size hint includes it.
    for (QCheckBox* box : m_dlg->findChildren<QCheckBox*>())
        EXPECT_GE(box->width(), box->minimumSizeHint().width()) << box->text().toStdString();
}

}  // namespace tessaly
