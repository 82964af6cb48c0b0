// The started main dialog following the rig: Hamlib's dummy rig behind a rigctld the test starts
// on a loopback port, changed with rigctl as an operator (or a logger) would. PTT is by no port
// at all: the rig link works whatever keys the transmitter. The mode group recalls its memory
// as the button does and the pass band follows the rig; a data mode shows "TX data"; a rigctld
// that goes away gives one message and the link comes back by itself; a mode flapping twenty
// times a second leaves the window answering. And the settings: an older file loads with the
// link off, "General setup" sets it up, the command line's rig is not saved.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>

#include "support/DialogFixture.h"
#include "support/KelvoDlgTestAccess.h"
#include "support/Rigctld.h"
#include "support/Signals.h"
#include "ui/ConfigDlg.h"
#include "ui/RigLink.h"
#include "ui/Settings.h"

namespace tessaly {
namespace {

using test::ControlsOf;

using namespace std::chrono_literals;
using test::CDialogFixture;
using test::WaitFor;

constexpr std::size_t Index(RigModeGroup g) { return static_cast<std::size_t>(g); }

// The link as an operator sets it up: CW recalls M2 and follows, SSB M1 and follows, data M4.
RigLinkSettings OperatorsLink() {
    RigLinkSettings link;
    link.bOn = 1;
    link.nPollsPerSecond = 10;
    link.nMemory[Index(RigModeGroup::Cw)] = 2;
    link.nMemory[Index(RigModeGroup::Ssb)] = 1;
    link.nMemory[Index(RigModeGroup::Data)] = 4;
    link.bFollow[Index(RigModeGroup::Cw)] = 1;
    link.bFollow[Index(RigModeGroup::Ssb)] = 1;
    return link;
}

class RigLink : public CDialogFixture {
  protected:
    RigLink()
        : CDialogFixture(
              SimWaveOptions{.inputs = {"Card A"}, .outputs = {"Card A"}, .dSpeed = 4.0}) {}

    void SetUp() override {
        if (!test::HaveRigctld())
            GTEST_SKIP() << "rigctld/rigctl not installed (package libhamlib-utils)";
        ASSERT_TRUE(m_server.Running()) << "rigctld did not start";
        ASSERT_TRUE(m_server.Rigctl({"F", "14074000", "M", "PKTUSB", "3000"}));
        CDialogFixture::SetUp();
    }
    void BeforeStart() override {
        const SavedCatPtt cat{0, {kRigModelNetRigctl, m_server.Address(), 0}};
        const RigLinkSettings link = OperatorsLink();
        ASSERT_TRUE(CSettingsStore(SettingsRoot())
                        .Write(MakeFactoryBlock(), SoundSel{0, 0}, SoundNames{}, &cat, nullptr,
                               nullptr, &link));
    }
    QString Status() const { return m_dlg->StatusText(); }
    bool WaitStatus(const QString& part, int ms = 3000) {
        return WaitFor([&] { return Status().contains(part); }, ms);
    }
    PassBand Band() const {
        return {ControlsOf(*m_dlg).m_slider1002->Pos(), ControlsOf(*m_dlg).m_slider1007->Pos()};
    }

    test::CRigctld m_server;
};

TEST_F(RigLink, StatusLineShowsFrequencyModeAndTxData) {
    ASSERT_TRUE(WaitStatus("14 074.000 kHz PKTUSB")) << Status().toStdString();
    EXPECT_TRUE(Status().contains("TX data")) << Status().toStdString();
    EXPECT_EQ(m_dlg->CurMemory(), 4);
    EXPECT_TRUE(m_dlg->RigLink()->DataMode());
    ASSERT_TRUE(m_server.Rigctl({"M", "USB", "2400"}));
    ASSERT_TRUE(WaitStatus("14 074.000 kHz USB"));
    EXPECT_FALSE(Status().contains("TX data")) << Status().toStdString();
    EXPECT_FALSE(m_dlg->RigLink()->DataMode());
    EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(RigLink, CwRecallsItsMemoryAndCentresThePassBandOnThePitch) {
    ASSERT_TRUE(WaitStatus("PKTUSB"));
    ASSERT_TRUE(m_server.Rigctl({"L", "CWPITCH", "650", "M", "CW", "500"}));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor(
        [&] {
            return Band() == PassBand{400, 900};
        },
        3000))
        << Band().nLow << ".." << Band().nHigh;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(m_dlg->CurMemory(), 2);
    EXPECT_TRUE(Status().contains("CW: M2")) << Status().toStdString();
    // Recalled as the button does: the memory's other settings came with it (M2: "stop" on,
    // "pass" off, "log" on), and the filter took the followed edges.
    EXPECT_TRUE(ControlsOf(*m_dlg).m_check1066->isChecked());
    EXPECT_FALSE(ControlsOf(*m_dlg).m_check1065->isChecked());
    EXPECT_EQ(m_dlg->m_pBandFilter->m_nPassLow.load(), 400);
    EXPECT_EQ(m_dlg->m_pBandFilter->m_nPassHigh.load(), 900);

    // A memory recalled by hand stands while the rig stays in CW, even with another width.
    m_dlg->OnMemory(3);
    ASSERT_TRUE(m_server.Rigctl({"M", "CWR", "500"}));
    ASSERT_TRUE(WaitStatus("CWR"));
    test::RunFor(300);
    EXPECT_EQ(m_dlg->CurMemory(), 3);
    // SSB: M1, the low edge stays where it put it, the high edge follows the rig's width.
    ASSERT_TRUE(m_server.Rigctl({"M", "LSB", "1800"}));
    ASSERT_TRUE(WaitFor([&] { return m_dlg->CurMemory() == 1; }, 3000));
    EXPECT_TRUE(WaitFor(
        [&] {
            return Band() == PassBand{300, 2100};
        },
        3000))
        << Band().nLow << ".." << Band().nHigh;
}

// Transmits a two-tone signal (1500 and 2900 Hz, 5000 each) for two seconds; the levels of the
// tones in what went out, against what came in (dB).
std::pair<double, double> TwoToneThroughTransmit(CKelvoDlg& dlg, CSimWaveDriver& driver) {
    ControlsOf(dlg).m_check1045->click();  // "&Tx"
    EXPECT_TRUE(ControlsOf(dlg).m_check1045->isChecked());
    const std::vector<int16_t> tones =
        test::MakeTones({{1500.0, 5000.0}, {2900.0, 5000.0}}, 8000 * 3);
    driver.TakeOutput();
    driver.FeedInput(tones);
    test::WaitFor([&] { return driver.InputPending() == 0; }, 10000);
    test::RunFor(300);
    std::vector<int16_t> out = driver.TakeOutput();
    ControlsOf(dlg).m_check1045->click();
    EXPECT_GT(out.size(), 16000U);
    // The middle of it: the filters' tails and the switching left out.
    const std::size_t skip = std::min<std::size_t>(out.size() / 4, 8000);
    out = std::vector<int16_t>(out.begin() + static_cast<std::ptrdiff_t>(skip),
                               out.end() - static_cast<std::ptrdiff_t>(skip));
    const std::vector<int16_t> in(tones.begin() + 8000, tones.begin() + 16000);
    // The output runs at 8008 Hz: each tone comes out 0.1 % higher.
    const auto level = [](const std::vector<int16_t>& x, double f) {
        return test::ToneLevelNear(x, f, 1500.0);
    };
    return {test::Db(level(out, 1500.0), level(in, 1500.0)),
            test::Db(level(out, 2900.0), level(in, 2900.0))};
}

TEST_F(RigLink, DataModesPassTheTransmitAudioUnprocessed) {
    m_dlg->m_pConfig->m_chkTxSpeechProc = 1;
    SoundOn();
    ASSERT_TRUE(WaitStatus("PKTUSB"));
    ASSERT_TRUE(m_dlg->RigLink()->DataMode());
    const auto [data1500, data2900] = TwoToneThroughTransmit(*m_dlg, m_driver);
    EXPECT_NEAR(data1500, 0.0, 0.5);
    EXPECT_NEAR(data2900, 0.0, 0.5);

    // Back in USB the speech processor is on again: it compresses, and its band filter
    // (300..2700 Hz) takes the upper tone away.
    ASSERT_TRUE(m_server.Rigctl({"M", "USB", "2400"}));
    ASSERT_TRUE(WaitFor([&] { return !m_dlg->RigLink()->DataMode(); }, 3000));
    const auto [voice1500, voice2900] = TwoToneThroughTransmit(*m_dlg, m_driver);
    EXPECT_GT(std::abs(voice1500), 1.0);
    EXPECT_LT(voice2900, voice1500 - 10.0);
}

TEST_F(RigLink, TheRigIsAskedNothingWhileTransmitting) {
    ASSERT_TRUE(WaitStatus("PKTUSB"));
    ControlsOf(*m_dlg).m_check1045->click();
    test::RunFor(200);
    const uint64_t keyed = m_dlg->RigLink()->State().nReading;
    test::RunFor(600);
    EXPECT_EQ(m_dlg->RigLink()->State().nReading, keyed);
    ControlsOf(*m_dlg).m_check1045->click();
    EXPECT_TRUE(WaitFor([&] { return m_dlg->RigLink()->State().nReading > keyed; }, 3000));
}

TEST_F(RigLink, KilledRigctldGivesOneMessageAndTheLinkComesBack) {
    ASSERT_TRUE(WaitStatus("PKTUSB"));
    m_server.Kill();
    ASSERT_TRUE(WaitStatus("rig: no answer"));
    // Two retries later there is still the one message.
    test::RunFor(2 * kRigRetryMs + 500);
    ASSERT_EQ(m_messages.Messages().size(), 1U);
    EXPECT_EQ(m_messages.Messages()[0].strCaption, " WARNING");
    EXPECT_EQ(m_messages.Messages()[0].strText.rfind(kRigLinkLost, 0), 0U)
        << m_messages.Messages()[0].strText;
    m_server.Restart();
    ASSERT_TRUE(m_server.Running());
    ASSERT_TRUE(m_server.Rigctl({"F", "7074000", "M", "USB", "2400"}));
    EXPECT_TRUE(WaitStatus("7 074.000 kHz USB", kRigRetryMs + 3000)) << Status().toStdString();
    EXPECT_EQ(m_messages.Messages().size(), 1U);
}

TEST_F(RigLink, AModeFlappingTwentyTimesASecondLeavesTheWindowAnswering) {
    ASSERT_TRUE(WaitStatus("PKTUSB"));
    // A logger gone wild: one connection of its own to rigctld sending the changes, opened
    // again should rigctld reset it (as it may right after another client's close).
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread flapper([&] {
        int fd = -1;
        for (int i = 0; i < 200 && !done; ++i) {
            if (fd < 0) fd = test::ConnectLoopback(m_server.Port());
            const std::string command = i % 2 == 0 ? "M CW 500\n" : "M PKTUSB 3000\n";
            char reply[64];
            if (fd >= 0 &&
                ::send(fd, command.data(), command.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(command.size()) &&
                ::recv(fd, reply, sizeof reply, 0) > 0) {
                ++sent;
            } else if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (fd >= 0) ::close(fd);
    });
    // The window's own timer keeps firing on time, and the memory never changes faster than
    // twice a second.
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    int changes = 0;
    int memory = m_dlg->CurMemory();
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
        if (m_dlg->CurMemory() != memory) {
            memory = m_dlg->CurMemory();
            ++changes;
        }
    });
    probe.start();
    test::RunFor(10000);
    probe.stop();
    done = true;
    flapper.join();
    EXPECT_GT(sent.load(), 100);
    // Never held up for as long as a rig that does not answer would hold it (a second and
    // more); a busy machine may delay a timer by a few hundred milliseconds.
    EXPECT_LT(longest, 1000ms);
    EXPECT_GE(changes, 1);  // the link followed (how often depends on the machine's load)
    EXPECT_LE(changes, 21);
    EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(RigLink, GeneralSetupSetsTheLinkUpAndOff) {
    ASSERT_TRUE(WaitStatus("PKTUSB"));
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CconfigDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // As saved, enabled while the link is on; the rig row too, with no CAT PTT.
        EXPECT_TRUE(dialog->m_checkRigLink->isChecked());
        EXPECT_EQ(dialog->m_comboRigMemory[Index(RigModeGroup::Cw)]->currentText(), "M2");
        EXPECT_TRUE(dialog->m_comboCatPort->isEnabled());
        EXPECT_TRUE(dialog->m_spinRigPitch->isEnabled());
        dialog->m_comboRigMemory[Index(RigModeGroup::Data)]->setCurrentIndex(5);
        dialog->m_spinRigPitch->setValue(700);
        dialog->m_checkRigLink->setChecked(false);
        EXPECT_FALSE(dialog->m_comboCatPort->isEnabled());
        EXPECT_FALSE(dialog->m_spinRigPitch->isEnabled());
        QTest::mouseClick(static_cast<QPushButton*>(dialog->Control(IDC_SETUP_OK)), Qt::LeftButton);
    });
    m_dlg->OnGeneralSetup();
    // A copy: the setup values go with the session that Stop() ends below.
    const RigLinkSettings link = m_dlg->m_pConfig->m_rigLink;
    EXPECT_EQ(link.bOn, 0);
    EXPECT_EQ(link.nMemory[Index(RigModeGroup::Data)], 5);
    EXPECT_EQ(link.nCwPitchHz, 700);
    // Off: the status line says nothing of the rig, and transmit processes as ever.
    EXPECT_FALSE(Status().contains("kHz")) << Status().toStdString();
    EXPECT_FALSE(m_dlg->RigLink()->DataMode());
    // Kept at exit.
    Stop();
    PresetBlock block;
    SoundSel sel;
    SoundNames names;
    RigLinkSettings saved;
    ASSERT_EQ(
        CSettingsStore(SettingsRoot()).Read(block, sel, names, nullptr, nullptr, nullptr, &saved),
        CSettingsStore::Load::Loaded);
    EXPECT_EQ(saved, link);
}

TEST(RigLinkSettings, OlderFilesLoadWithTheLinkOffAndValuesOutOfRangeAreNotTaken) {
    QTemporaryDir dir;
    const CSettingsStore store(dir.path().toStdString());
    // A file of an earlier version: nothing of the rig link in it.
    ASSERT_TRUE(store.Write(MakeFactoryBlock(), SoundSel{0, 0}, SoundNames{}));
    PresetBlock block;
    SoundSel sel;
    SoundNames names;
    RigLinkSettings link;
    link.bOn = 1;  // whatever the caller held stays where the file says nothing
    RigLinkSettings loaded;
    ASSERT_EQ(store.Read(block, sel, names, nullptr, nullptr, nullptr, &loaded),
              CSettingsStore::Load::Loaded);
    EXPECT_EQ(loaded, RigLinkSettings{});
    EXPECT_EQ(loaded.bOn, 0);

    // Written and read back whole.
    link = OperatorsLink();
    link.nCwPitchHz = 750;
    ASSERT_TRUE(store.Write(block, sel, names, nullptr, nullptr, nullptr, &link));
    loaded = {};
    store.Read(block, sel, names, nullptr, nullptr, nullptr, &loaded);
    EXPECT_EQ(loaded, link);

    // Values out of their range keep the defaults.
    CSettingsKey key;
    ASSERT_EQ(key.Load(store.File()), CSettingsKey::Status::Opened);
    key.SetDword("m_rigMemoryCw", 9);
    key.SetDword("m_rigPolls", 0);
    key.SetDword("m_rigCwPitch", 5000);
    key.SetString("m_rigLink", "yes");
    ASSERT_TRUE(key.Save(store.File(), SettingsKeyName(1)));
    loaded = {};
    store.Read(block, sel, names, nullptr, nullptr, nullptr, &loaded);
    EXPECT_EQ(loaded.bOn, 0);
    EXPECT_EQ(loaded.nMemory[Index(RigModeGroup::Cw)], 0);
    EXPECT_EQ(loaded.nPollsPerSecond, kRigPollsDefault);
    EXPECT_EQ(loaded.nCwPitchHz, kRigPitchDefault);
    EXPECT_EQ(loaded.nMemory[Index(RigModeGroup::Data)], 4);
}

class CommandLineRig : public RigLink {
  protected:
    void BeforeStart() override {
        // Saved: the link off, another rig. The command line follows this test's rigctld.
        const SavedCatPtt cat{0, {3073, "/dev/ttyUSB7", 19200}};
        RigLinkSettings link = OperatorsLink();
        link.bOn = 0;
        ASSERT_TRUE(CSettingsStore(SettingsRoot())
                        .Write(MakeFactoryBlock(), SoundSel{0, 0}, SoundNames{}, &cat, nullptr,
                               nullptr, &link));
        RequestRigLink(CatPttSettings{kRigModelNetRigctl, m_server.Address(), 0});
    }
    void TearDown() override {
        RigLink::TearDown();
        RequestRigLink(std::nullopt);
    }
};

TEST_F(CommandLineRig, FollowsForTheRunWithoutSavingIt) {
    EXPECT_TRUE(WaitStatus("14 074.000 kHz PKTUSB")) << Status().toStdString();
    Stop();
    PresetBlock block;
    SoundSel sel;
    SoundNames names;
    SavedCatPtt cat;
    RigLinkSettings saved;
    CSettingsStore(SettingsRoot()).Read(block, sel, names, &cat, nullptr, nullptr, &saved);
    EXPECT_EQ(saved.bOn, 0);
    EXPECT_EQ(cat.settings, (CatPttSettings{3073, "/dev/ttyUSB7", 19200}));
}

}  // namespace
}  // namespace tessaly
