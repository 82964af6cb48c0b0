// The started main dialog following the rig: Hamlib's dummy rig behind a rigctld the test starts
// on a loopback port, changed with rigctl as an operator (or a logger) would. PTT is by no port
// at all: the rig link works whatever keys the transmitter. The mode group recalls its memory
// as the button does and the pass band follows the rig; a data mode shows "TX data"; a rigctld
// that goes away gives one message and the link comes back by itself; a mode flapping twenty
// times a second leaves the window answering. And the settings: an older file loads with the
// link off, "General setup" sets it up, the command line's rig is not saved.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>

#include "support/DialogFixture.h"
#include "support/Rigctld.h"
#include "ui/ConfigDlg.h"
#include "ui/RigLink.h"
#include "ui/Settings.h"

namespace tessaly {
namespace {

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
    PassBand Band() const { return {m_dlg->m_slider1002->Pos(), m_dlg->m_slider1007->Pos()}; }

    test::CRigctld m_server;
};

TEST_F(RigLink, StatusLineShowsFrequencyModeAndTxData) {
    ASSERT_TRUE(WaitStatus("14 074.000 kHz PKTUSB")) << Status().toStdString();
    EXPECT_TRUE(Status().contains("TX data")) << Status().toStdString();
    EXPECT_EQ(m_dlg->m_nCurMemory, 4);
    EXPECT_TRUE(m_dlg->m_pRigLink->DataMode());
    ASSERT_TRUE(m_server.Rigctl({"M", "USB", "2400"}));
    ASSERT_TRUE(WaitStatus("14 074.000 kHz USB"));
    EXPECT_FALSE(Status().contains("TX data")) << Status().toStdString();
    EXPECT_FALSE(m_dlg->m_pRigLink->DataMode());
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
    EXPECT_EQ(m_dlg->m_nCurMemory, 2);
    EXPECT_TRUE(Status().contains("CW: M2")) << Status().toStdString();
    // Recalled as the button does: the memory's other settings came with it (M2: "stop" on,
    // "pass" off, "log" on), and the filter took the followed edges.
    EXPECT_TRUE(m_dlg->m_check1066->isChecked());
    EXPECT_FALSE(m_dlg->m_check1065->isChecked());
    EXPECT_EQ(m_dlg->m_pBandFilter->m_nPassLow.load(), 400);
    EXPECT_EQ(m_dlg->m_pBandFilter->m_nPassHigh.load(), 900);

    // A memory recalled by hand stands while the rig stays in CW, even with another width.
    m_dlg->OnMemory(3);
    ASSERT_TRUE(m_server.Rigctl({"M", "CWR", "500"}));
    ASSERT_TRUE(WaitStatus("CWR"));
    test::RunFor(300);
    EXPECT_EQ(m_dlg->m_nCurMemory, 3);
    // SSB: M1, the low edge stays where it put it, the high edge follows the rig's width.
    ASSERT_TRUE(m_server.Rigctl({"M", "LSB", "1800"}));
    ASSERT_TRUE(WaitFor([&] { return m_dlg->m_nCurMemory == 1; }, 3000));
    EXPECT_TRUE(WaitFor(
        [&] {
            return Band() == PassBand{300, 2100};
        },
        3000))
        << Band().nLow << ".." << Band().nHigh;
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
    // One rigctl session (a logger gone wild) sends the changes from a pipe.
    const std::string command = "rigctl -m 2 -r " + m_server.Address() + " - >/dev/null 2>&1";
    std::FILE* rigctl = ::popen(command.c_str(), "w");
    ASSERT_NE(rigctl, nullptr);
    std::atomic<bool> done{false};
    std::thread flapper([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            std::fputs(i % 2 == 0 ? "M CW 500\n" : "M PKTUSB 3000\n", rigctl);
            std::fflush(rigctl);
            std::this_thread::sleep_for(50ms);
        }
    });
    // The window's own timer keeps firing on time, and the memory never changes faster than
    // twice a second.
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    int changes = 0;
    int memory = m_dlg->m_nCurMemory;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
        if (m_dlg->m_nCurMemory != memory) {
            memory = m_dlg->m_nCurMemory;
            ++changes;
        }
    });
    probe.start();
    test::RunFor(10000);
    probe.stop();
    done = true;
    flapper.join();
    ::pclose(rigctl);
    EXPECT_LT(longest, 300ms);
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
    EXPECT_FALSE(m_dlg->m_pRigLink->DataMode());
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
