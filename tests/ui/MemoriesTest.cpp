// Memories and saved settings through the started main dialog: the first start writing the key,
// the factory memories, the "Memory" popup, a real second process finding the last state and a
// saved memory, a damaged or unwritable store, sound cards found again by name, and the saved
// window position.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dsp/Filter.h"
#include "support/ChildProcess.h"
#include "support/DialogFixture.h"
#include "support/KelvoDlgTestAccess.h"
#include "ui/Settings.h"

namespace tessaly {
namespace {

using test::CDialogFixture;
using test::ControlsOf;

// The state of the controls and what they set, in a form a test (or a child process) can print.
struct ControlState {
    int passLow, passHigh, stopFreq, stopWidth;  // band filter
    int sliderLow, sliderHigh, sliderStop;       // sliders
    int display, afc, stop, pass, snr, avrg, log, output, mute, notcher, loop;
    int noAvg, showInput;  // engine

    std::string Text() const {
        char text[256];
        std::snprintf(text, sizeof text,
                      "band %d..%d stop %d/%d sliders %d,%d,%d display %d afc %d stop %d pass %d "
                      "snr %d avrg %d log %d output %d mute %d notcher %d loop %d noavg %d "
                      "showinput %d",
                      passLow, passHigh, stopFreq, stopWidth, sliderLow, sliderHigh, sliderStop,
                      display, afc, stop, pass, snr, avrg, log, output, mute, notcher, loop, noAvg,
                      showInput);
        return text;
    }
};

ControlState StateOf(const CKelvoDlg& d, Speaker& engine) {
    const CFilter& f = *d.m_pBandFilter;
    return {f.m_nPassLow,
            f.m_nPassHigh,
            f.m_nStopFreq,
            f.m_nStopWidth,
            ControlsOf(d).m_slider1002->Pos(),
            ControlsOf(d).m_slider1007->Pos(),
            ControlsOf(d).m_slider1059->Pos(),
            ControlsOf(d).m_combo1113->currentIndex(),
            ControlsOf(d).m_check1072->isChecked(),
            ControlsOf(d).m_check1066->isChecked(),
            ControlsOf(d).m_check1065->isChecked(),
            ControlsOf(d).m_check1116->isChecked(),
            ControlsOf(d).m_check1067->isChecked(),
            ControlsOf(d).m_check1073->isChecked(),
            ControlsOf(d).m_check1075->isChecked(),
            ControlsOf(d).m_check1090->isChecked(),
            ControlsOf(d).m_check1091->isChecked(),
            d.GetLoop() ? 1 : 0,
            test::ParamsOf(engine).m_bNoAvg.load(),
            test::ParamsOf(engine).m_bShowInput.load() ? 1 : 0};
}

// The operator types a value into an edit box.
void Type(CEditBox* edit, int value) {
    edit->selectAll();
    edit->insert(QString::number(value));
}

// A set-up different from every factory memory in every field.
void SetUpEverything(CKelvoDlg& d) {
    Type(ControlsOf(d).m_edit1063, 410);
    Type(ControlsOf(d).m_edit1062, 2350);
    Type(ControlsOf(d).m_edit1069, 1500);
    ControlsOf(d).m_spin1070->SetPos(250);
    ControlsOf(d).m_combo1113->setCurrentIndex(2);
    d.OnSelEndOk1113();
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             ControlsOf(d).m_check1072, ControlsOf(d).m_check1066, ControlsOf(d).m_check1065,
             ControlsOf(d).m_check1116, ControlsOf(d).m_check1067, ControlsOf(d).m_check1073,
             ControlsOf(d).m_check1075, ControlsOf(d).m_check1090, ControlsOf(d).m_check1091,
             ControlsOf(d).m_check1092})
        b->click();
}

constexpr const char* kEverything =
    "band 410..2350 stop 1500/250 sliders 410,2350,1500 display 2 afc 1 stop 1 pass 0 snr 1 "
    "avrg 1 log 1 output 0 mute 1 notcher 1 loop 1 noavg 0 showinput 1";
constexpr const char* kAfterReset =
    "band 300..2700 stop 2000/100 sliders 300,2700,2000 display 0 afc 0 stop 0 pass 1 snr 0 "
    "avrg 0 log 0 output 1 mute 0 notcher 0 loop 0 noavg 1 showinput 0";

class Memories : public CDialogFixture {
  protected:
    std::string State() const { return StateOf(*m_dlg, *m_engine).Text(); }
    std::filesystem::path KeyPath() const {
        return SettingsRoot() / "Quillon" / "v1.0.9" / "1.reg";
    }
    // What the store holds now.
    PresetBlock Stored(SoundSel* sel = nullptr, SoundNames* names = nullptr) const {
        PresetBlock block;
        SoundSel s;
        SoundNames n;
        EXPECT_EQ(CSettingsStore(SettingsRoot()).Read(block, s, n), CSettingsStore::Load::Loaded);
        if (sel != nullptr) *sel = s;
        if (names != nullptr) *names = n;
        return block;
    }
};

// The first start writes the key at once: the factory memories, the set-up defaults, the
// sound cards in use and the fixed values. The memories then behave as the factory made them.
TEST_F(Memories, FirstStartWritesTheFactorySetUpAndM2RecallsIt) {
    ASSERT_TRUE(std::filesystem::exists(KeyPath()));
    SoundSel sel;
    SoundNames names;
    const PresetBlock block = Stored(&sel, &names);
    EXPECT_EQ(block.m_rec, MakeFactoryBlock().m_rec);
    EXPECT_EQ(block.m_nQuatroSaved, (std::array<int32_t, 4>{697, 770, 1209, 1336}));
    EXPECT_EQ(block.m_bSaved, (std::array<int8_t, 5>{0, 0, 0, 0, 1}));
    EXPECT_EQ(block.m_nComSaved, 0);
    EXPECT_EQ(sel, (SoundSel{0, 0}));
    EXPECT_EQ(names, (SoundNames{"Simulated input", "Simulated output"}));
    CSettingsKey key;
    ASSERT_EQ(key.Load(KeyPath()), CSettingsKey::Status::Opened);
    ASSERT_NE(key.Find("iTestValue"), nullptr);
    ASSERT_NE(key.Find("iTestStr"), nullptr);
    EXPECT_EQ(State(), kAfterReset);
    EXPECT_TRUE(m_messages.Texts().empty());

    const struct {
        int id;
        const char* state;
    } memories[] = {
        {IDC_M2,
         "band 300..2700 stop 2000/100 sliders 300,2700,2000 display 0 afc 0 stop 1 pass 0 snr 0 "
         "avrg 1 log 1 output 1 mute 0 notcher 0 loop 0 noavg 0 showinput 0"},
        {IDC_M3,
         "band 300..2700 stop 2000/100 sliders 300,2700,2000 display 0 afc 0 stop 0 pass 0 snr 0 "
         "avrg 0 log 1 output 1 mute 0 notcher 0 loop 0 noavg 1 showinput 0"},
        {IDC_M5,
         "band 300..2700 stop 2000/100 sliders 300,2700,2000 display 1 afc 0 stop 0 pass 0 snr 0 "
         "avrg 0 log 1 output 1 mute 0 notcher 0 loop 0 noavg 1 showinput 0"},
        {IDC_M1, kAfterReset},
    };
    for (const auto& m : memories) {
        qobject_cast<QPushButton*>(m_dlg->Control(m.id))->click();
        EXPECT_EQ(State(), m.state) << m.id;
    }
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nDisplay, 0);
}

// "Save" stores the memory under the mouse; "Ignore" and a right click elsewhere do nothing;
// a recall puts every value back, also the ones outside a slider's range into the filter.
TEST_F(Memories, SavePopupStoresTheMemoryUnderTheMouse) {
    const PresetBlock before = m_dlg->Presets();
    SetUpEverything(*m_dlg);
    ASSERT_EQ(State(), kEverything);

    RightClick(IDC_M4, "Ignore");
    EXPECT_EQ(m_popup, (std::vector<test::PopupItem>{{"Save", true}, {"Ignore", true}}));
    RightClick(IDC_RESET, "Save");  // not a memory: no popup
    EXPECT_TRUE(m_popup.empty());
    EXPECT_EQ(m_dlg->Presets().m_rec, before.m_rec);

    RightClick(IDC_M4, "Save");
    EXPECT_EQ(m_dlg->Presets().m_rec[4],
              (PresetRec{410, 2350, 1500, 250, 2, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1}));
    for (int k : {0, 1, 2, 3, 5, 6}) EXPECT_EQ(m_dlg->Presets().m_rec[k], before.m_rec[k]) << k;

    m_dlg->OnBnClicked1064();  // "Reset" leaves the check boxes it does not own
    qobject_cast<QPushButton*>(m_dlg->Control(IDC_M1))->click();
    EXPECT_EQ(State(), kAfterReset);
    EXPECT_EQ(m_dlg->CurMemory(), 1);
    qobject_cast<QPushButton*>(m_dlg->Control(IDC_M4))->click();
    EXPECT_EQ(State(), kEverything);
    EXPECT_EQ(m_dlg->CurMemory(), 4);

    // A stored band-stop beyond its slider (as a settings file may hold it) reaches the filter;
    // the slider stops at its end.
    Stop();
    SoundSel sel;
    SoundNames names;
    PresetBlock stored = Stored(&sel, &names);
    stored.m_rec[5].nStopFreq = 3800;
    stored.m_rec[5].nPassHigh = 5000;
    ASSERT_TRUE(CSettingsStore(SettingsRoot()).Write(stored, sel, names));
    Start();
    qobject_cast<QPushButton*>(m_dlg->Control(IDC_M5))->click();
    EXPECT_EQ(m_dlg->m_pBandFilter->m_nStopFreq, 3800);
    EXPECT_EQ(m_dlg->m_pBandFilter->m_nPassHigh, 5000);
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1007->Pos(),
              2350);  // 5000 is outside 0..4000: it stays put
}

// ---- a second process ----------------------------------------------------------------------

// The child runs the program's start, does what TESSALY_MEMORY_CHILD says, prints what it
// found and closes the program the way the operator does.
void MemoryChild() {
    const std::string step = getenv("TESSALY_MEMORY_CHILD");
    CSimWaveDriver driver{SimWaveOptions{.dSpeed = 4.0}};
    Speaker::Ptr engine = Speaker::Create(driver);
    CMessageRecorder messages;
    auto dlg = std::make_unique<CKelvoDlg>();
    dlg->SetSettingsRoot(getenv("TESSALY_MEMORY_ROOT"));
    dlg->SetSerialRoots({"/nonexistent/sys", "/nonexistent/dev", {}});
    QMenu* menu = nullptr;
    dlg->SetPopupRunner([&menu](QMenu& m, const QPoint&) {
        menu = &m;
        return m.actions().first();  // "Save"
    });
    dlg->OnInitDialog();
    std::printf("\nstart: %s\n", StateOf(*dlg, *engine).Text().c_str());
    if (step == "first") {
        SetUpEverything(*dlg);
        const QPoint at = dlg->Control(IDC_M3)->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                dlg->Control(IDC_M3)->mapToGlobal(at));
        QApplication::sendEvent(dlg->Control(IDC_M3), &event);
        // The last state differs from M3.
        dlg->OnBnClicked1064();
        Type(ControlsOf(*dlg).m_edit1063, 800);
        std::printf("\nexit: %s\n", StateOf(*dlg, *engine).Text().c_str());
    } else {
        qobject_cast<QPushButton*>(dlg->Control(IDC_M3))->click();
        std::printf("\nM3: %s\n", StateOf(*dlg, *engine).Text().c_str());
    }
    std::printf("\nmessages: %zu\n", messages.Texts().size());
    dlg->OnClose();
    dlg.reset();
}

[[maybe_unused]] const bool g_memoryChildRegistered = [] {
    if (getenv("TESSALY_MEMORY_CHILD") != nullptr) {
        ::testing::RegisterTest("MemoryChild", "Run", nullptr, nullptr, __FILE__, __LINE__,
                                []() -> ::testing::Test* {
                                    struct T : ::testing::Test {
                                        void TestBody() override { MemoryChild(); }
                                    };
                                    return new T;
                                });
    }
    return true;
}();

std::string RunChild(const std::string& step, const QString& root) {
    return test::RunSelf(
        QCoreApplication::applicationFilePath().toStdString(), "--gtest_filter=MemoryChild.Run",
        {"TESSALY_MEMORY_CHILD=" + step, "TESSALY_MEMORY_ROOT=" + root.toStdString()});
}

// "Save" on M3 in one run, other settings at its exit; the next run of the program starts with
// the last state, and its M3 gives back what was saved.
TEST(MemoriesAcrossRuns, ARestartFindsTheLastStateAndTheSavedMemory) {
    QTemporaryDir dir;
    const std::string first = RunChild("first", dir.path());
    EXPECT_NE(first.find(std::string("\nstart: ") + kAfterReset + "\n"), std::string::npos)
        << first;
    EXPECT_NE(first.find("\nmessages: 0\n"), std::string::npos) << first;

    const std::size_t exitAt = first.find("\nexit: ");
    ASSERT_NE(exitAt, std::string::npos) << first;
    const std::string last = first.substr(exitAt + 7, first.find('\n', exitAt + 1) - exitAt - 7);
    EXPECT_NE(last.find("band 800..2700"), std::string::npos) << last;

    const std::string second = RunChild("second", dir.path());
    EXPECT_NE(second.find("\nstart: " + last + "\n"), std::string::npos) << second;
    EXPECT_NE(second.find(std::string("\nM3: ") + kEverything + "\n"), std::string::npos) << second;
    EXPECT_NE(second.find("\nmessages: 0\n"), std::string::npos) << second;
}

// ---- damaged and unwritable stores ---------------------------------------------------------

class DamagedStore : public CDialogFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const std::filesystem::path key = SettingsRoot() / "Quillon" / "v1.0.9" / "1.reg";
        std::filesystem::create_directories(key.parent_path());
        std::ofstream(key, std::ios::binary)
            << "[Software\\Quillon\\v1.0.9\\1]\n\"m_preSet\"=hex:0";
        CDialogFixture::SetUp();
    }
};

TEST_F(DamagedStore, StartsWithTheFactorySetUpAndWritesAGoodKey) {
    // The user is told, and where the damaged file has been kept.
    ASSERT_EQ(m_messages.Texts().size(), 1u);
    EXPECT_NE(m_messages.Texts()[0].find("1.reg.bad"), std::string::npos) << m_messages.Texts()[0];
    m_messages.Clear();
    EXPECT_EQ(StateOf(*m_dlg, *m_engine).Text(), kAfterReset);
    EXPECT_EQ(m_dlg->Presets().m_rec[2], MakeFactoryBlock().m_rec[2]);
    PresetBlock block;
    SoundSel sel;
    SoundNames names;
    EXPECT_EQ(CSettingsStore(SettingsRoot()).Read(block, sel, names), CSettingsStore::Load::Loaded);
    EXPECT_EQ(block.m_rec, MakeFactoryBlock().m_rec);
    EXPECT_TRUE(m_messages.Texts().empty());
}

// A key whose settings block is too short to reach the saved "General setup" values, or has
// none: those keep their start values (the four-filter frequencies are not 0 Hz).
class ShortStore : public CDialogFixture {
  protected:
    void BeforeStart() override {
        const std::filesystem::path key = SettingsRoot() / "Quillon" / "v1.0.9" / "1.reg";
        std::filesystem::create_directories(key.parent_path());
        std::string text =
            "[Software\\Quillon\\v1.0.9\\1]\n\"m_preSet_snd\"=hex:00,00,00,00,00,00,00,00\n";
        if (m_nBlockBytes > 0) {
            text += "\"m_preSet\"=hex:06,00,00,00";
            for (int i = 4; i < m_nBlockBytes; ++i) text += ",00";
            text += "\n";
        }
        std::ofstream(key, std::ios::binary) << text;
    }
    int m_nBlockBytes = 0;
};

TEST_F(ShortStore, SetupValuesKeepTheirStartValues) {
    for (int bytes : {0, 108, 468}) {
        SCOPED_TRACE(bytes);
        Stop();
        m_nBlockBytes = bytes;
        Start();
        const Cconfig& c = *m_dlg->m_pConfig;
        EXPECT_EQ(c.m_nQuatroFreq, (std::array<int32_t, 4>{697, 770, 1209, 1336}));
        EXPECT_EQ(c.m_chkTxSpeechProc, Cconfig().m_chkTxSpeechProc);
        EXPECT_EQ(c.m_chkShiftFilter, Cconfig().m_chkShiftFilter);
        EXPECT_EQ(c.m_chkScroll, Cconfig().m_chkScroll);
    }
    EXPECT_TRUE(m_messages.Texts().empty());
}

class UnwritableStore : public CDialogFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Where the key's directory belongs there is a file.
        std::filesystem::create_directories(SettingsRoot());
        std::ofstream(SettingsRoot() / "Quillon") << "in the way";
        CDialogFixture::SetUp();
    }
};

TEST_F(UnwritableStore, SaysSoAtTheFirstStartAndAtExitAndGoesOn) {
    ASSERT_EQ(m_messages.Messages().size(), 1u);
    EXPECT_EQ(m_messages.Messages()[0].strText, "Could not save preferences to registry.");
    EXPECT_EQ(m_messages.Messages()[0].strCaption, "Quillon filter");
    EXPECT_EQ(m_messages.Messages()[0].icon, MsgIcon::Error);
    EXPECT_EQ(StateOf(*m_dlg, *m_engine).Text(), kAfterReset);
    Stop();
    EXPECT_EQ(m_messages.Messages().size(), 2u);
}

// ---- sound cards and the window position -----------------------------------------------------

// The cards are renumbered between two runs (a USB device came): the saved ones are found by
// name, and a card that has gone leaves the start-up choice.
TEST(SavedSoundCards, FoundByNameAfterRenumbering) {
    QTemporaryDir dir;
    CMessageRecorder messages;
    auto run = [&](std::vector<std::string> inputs, std::vector<std::string> outputs, int in,
                   int out) {
        CSimWaveDriver driver{SimWaveOptions{.inputs = inputs, .outputs = outputs, .dSpeed = 4.0}};
        Speaker::Ptr engine = Speaker::Create(driver);
        auto dlg = std::make_unique<CKelvoDlg>();
        dlg->SetSettingsRoot(dir.path().toStdString());
        dlg->SetSerialRoots({"/nonexistent/sys", "/nonexistent/dev", {}});
        dlg->OnInitDialog();
        const std::pair<int, int> found{dlg->DevIn(), dlg->DevOut()};
        dlg->m_pConfig->m_nDevInSel = in;
        dlg->m_pConfig->m_nDevOutSel = out;
        dlg->OnClose();
        dlg.reset();
        return found;
    };
    run({"HDA Intel PCH", "USB Audio CODEC"}, {"HDA Intel PCH", "USB Audio CODEC"}, 1, 0);
    // A new device takes index 0.
    EXPECT_EQ(
        run({"Loopback", "HDA Intel PCH", "USB Audio CODEC"}, {"Loopback", "HDA Intel PCH"}, 2, 1),
        (std::pair<int, int>{2, 1}));
    // The transmitter's card has gone: the start-up values, not whatever took its index.
    EXPECT_EQ(run({"Loopback", "HDA Intel PCH"}, {"Loopback", "HDA Intel PCH"}, 0, 0),
              (std::pair<int, int>{0, 0}));
    EXPECT_TRUE(messages.Texts().empty());
}

class WindowPosition : public CDialogFixture {
  protected:
    void BeforeStart() override {
        if (m_stored) {
            CSettingsStore store(SettingsRoot());
            PresetBlock block = MakeFactoryBlock();
            block.m_wp = *m_stored;
            ASSERT_TRUE(store.Write(block, SoundSel{}, SoundNames{}));
        }
    }
    void Restart(const WindowPlacement& wp) {
        Stop();
        m_stored = wp;
        Start();
    }
    std::optional<WindowPlacement> m_stored;
};

TEST_F(WindowPosition, SavedPositionIsUsedOnlyOnAScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint unmoved = m_dlg->pos();
    const struct {
        const char* name;
        int x, y;
        bool used;
    } cases[] = {
        {"on the screen", screen.left() + 40, screen.top() + 30, true},
        {"on a monitor that has gone", screen.right() + 2000, screen.top() + 30, false},
        {"above the screen", screen.left() + 40, screen.top() - 4000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(WindowPlacement::FromGeometry(c.x, c.y, 300, 200));
        EXPECT_EQ(m_dlg->pos(), c.used ? QPoint(c.x, c.y) : unmoved);
    }
    // An empty rectangle (a first start's window that was never shown) moves nothing.
    Restart(WindowPlacement::FromGeometry(0, 0, 0, 0));
    EXPECT_EQ(m_dlg->pos(), unmoved);

    // At exit the window's position is kept.
    m_dlg->move(screen.left() + 55, screen.top() + 66);
    m_dlg->show();
    Stop();
    PresetBlock block;
    SoundSel sel;
    SoundNames names;
    ASSERT_EQ(CSettingsStore(SettingsRoot()).Read(block, sel, names), CSettingsStore::Load::Loaded);
    EXPECT_EQ(block.m_wp.left, screen.left() + 55);
    EXPECT_EQ(block.m_wp.top, screen.top() + 66);
    EXPECT_GT(block.m_wp.right, block.m_wp.left);
}

// The user drags the window: the window manager moves it without the widget being moved by the
// program. A real close, and the next start puts the window where it was dragged to.
TEST_F(WindowPosition, PositionDraggedToIsKeptAcrossARealClose) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    m_dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
    const QPoint dragged(screen.left() + 123, screen.top() + 77);
    // The program placed the window at its first start; the drag takes it somewhere else.
    ASSERT_NE(m_dlg->frameGeometry().topLeft(), dragged);
    m_dlg->windowHandle()->setFramePosition(dragged);
    QTRY_COMPARE(m_dlg->frameGeometry().topLeft(), dragged);
    m_dlg->windowHandle()->close();
    EXPECT_FALSE(m_dlg->isVisible());
    m_dlg.reset();
    Start();
    EXPECT_EQ(m_dlg->pos(), dragged);
}

}  // namespace
}  // namespace tessaly
