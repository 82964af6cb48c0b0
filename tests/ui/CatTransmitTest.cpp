// Transmit switching from the started main dialog with PTT by CAT command: Hamlib's dummy rig
// behind a rigctld the test starts on a loopback port, its PTT read back with rigctl. The CAT
// choice comes from the settings file, "&Tx" keys the rig, and every way back to receive
// releases it: "&Tx" off, "General setup" (OK re-keys, "None" releases), the end of a message
// with "go Tx on Pn", and exit. A rigctld that is gone gives the message and keys nothing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "engine/WaveFile.h"
#include "platform/ptt/Ptt.h"
#include "support/DialogFixture.h"
#include "support/KelvoDlgTestAccess.h"
#include "support/Rigctld.h"
#include "support/Signals.h"
#include "ui/ConfigDlg.h"
#include "ui/Settings.h"
#include "ui/Transmitter.h"

namespace tessaly {
namespace {

using test::CDialogFixture;
using test::ControlsOf;
using test::WaitFor;

void AnswerSetup(int buttonId, std::function<void(CconfigDlg&)> edit = {}) {
    QTimer::singleShot(0, [buttonId, edit] {
        auto* dialog = qobject_cast<CconfigDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (edit) edit(*dialog);
        QTest::mouseClick(static_cast<QPushButton*>(dialog->Control(buttonId)), Qt::LeftButton);
    });
}

class CatTransmit : public CDialogFixture {
  protected:
    CatTransmit()
        : CDialogFixture(
              SimWaveOptions{.inputs = {"Card A"}, .outputs = {"Card A"}, .dSpeed = 4.0}) {}

    void SetUp() override {
        if (!test::HaveRigctld())
            GTEST_SKIP() << "rigctld/rigctl not installed (package libhamlib-utils): "
                            "CAT PTT from the dialog not tried";
        ASSERT_TRUE(m_server.Running()) << "rigctld did not start";
        CDialogFixture::SetUp();
        // Start-up connects to the rig without waiting; the test waits for it.
        ASSERT_TRUE(m_dlg->Transmitter()->PrepareCat(10000));
    }
    void BeforeStart() override {
        // The CAT choice as an earlier run left it in the settings file.
        const SavedCatPtt cat{1, {kRigModelNetRigctl, m_server.Address(), 0}};
        ASSERT_TRUE(CSettingsStore(SettingsRoot())
                        .Write(MakeFactoryBlock(), SoundSel{0, 0}, SoundNames{}, &cat));
    }
    void Transmit(bool on) {
        if (ControlsOf(*m_dlg).m_check1045->isChecked() != on)
            ControlsOf(*m_dlg).m_check1045->click();
    }

    test::CRigctld m_server;
};

TEST_F(CatTransmit, TxKeysTheRigAndReceiveReleasesIt) {
    EXPECT_EQ(m_dlg->m_pConfig->m_bCatPtt, 1);
    EXPECT_EQ(m_dlg->m_pConfig->m_nComPort, 0);
    EXPECT_EQ(m_dlg->m_pConfig->m_catPtt.strPort, m_server.Address());
    Transmit(true);
    EXPECT_EQ(m_server.Ptt(), 1);
    EXPECT_TRUE(m_dlg->Transmitter()->PttKeyed());
    Transmit(false);
    EXPECT_EQ(m_server.Ptt(), 0);
    EXPECT_FALSE(m_dlg->Transmitter()->PttKeyed());
    EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(CatTransmit, GeneralSetupRekeysAndNoneReleases) {
    Transmit(true);
    QStringList items;
    AnswerSetup(IDC_SETUP_OK, [&items](CconfigDlg& d) {
        for (int i = 0; i < d.m_combo1096->count(); ++i) items << d.m_combo1096->itemText(i);
        EXPECT_EQ(d.m_combo1096->currentText(), kCatPttItem);
        EXPECT_TRUE(d.m_comboCatRig->isEnabled());
        EXPECT_FALSE(d.m_comboCatBaud->isEnabled());  // a rigctld keeps its own speed
    });
    m_dlg->OnGeneralSetup();
    EXPECT_EQ(items, (QStringList{kCatPttItem, "None"}));
    EXPECT_EQ(m_server.Ptt(), 1);

    AnswerSetup(IDC_SETUP_OK, [](CconfigDlg& d) {
        d.m_combo1096->setCurrentIndex(d.m_combo1096->findText("None"));
        EXPECT_FALSE(d.m_comboCatRig->isEnabled());
    });
    m_dlg->OnGeneralSetup();
    EXPECT_EQ(m_dlg->m_pConfig->m_bCatPtt, 0);
    EXPECT_EQ(m_server.Ptt(), 0);
    EXPECT_TRUE(ControlsOf(*m_dlg).m_check1045->isChecked());
    EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(CatTransmit, GoTxOnPnReleasesWhenTheMessageEnds) {
    m_dlg->m_pConfig->m_chkTxOnPn = 1;
    SoundOn();
    {
        CWaveWriter writer;
        ASSERT_TRUE(writer.Create(KeyFile(1), kRateOut));
        const auto tone = test::MakeTone(1000, 3000, 10 * 512, kRateOut);
        writer.Append(tone.data(), tone.size() * 2);
        ASSERT_TRUE(writer.Close());
    }
    ControlsOf(*m_dlg).m_check1110->click();
    EXPECT_EQ(m_server.Ptt(), 1);
    ASSERT_TRUE(WaitFor([&] { return !ControlsOf(*m_dlg).m_check1110->isChecked(); }));
    EXPECT_EQ(m_server.Ptt(), 0);
}

TEST_F(CatTransmit, ExitReleasesTheRigAndKeepsTheChoice) {
    Transmit(true);
    ASSERT_EQ(m_server.Ptt(), 1);
    Stop();
    EXPECT_EQ(m_server.Ptt(), 0);
    PresetBlock block;
    SoundSel sel;
    SoundNames names;
    SavedCatPtt cat;
    ASSERT_EQ(CSettingsStore(SettingsRoot()).Read(block, sel, names, &cat),
              CSettingsStore::Load::Loaded);
    EXPECT_EQ(cat, (SavedCatPtt{1, {kRigModelNetRigctl, m_server.Address(), 0}}));
    EXPECT_EQ(block.m_nComSaved, 0);
}

TEST_F(CatTransmit, GoneRigctldGivesTheMessageAndKeysNothing) {
    m_server.Kill();
    Transmit(true);
    ASSERT_EQ(m_messages.Messages().size(), 1U);
    EXPECT_EQ(m_messages.Messages()[0].strCaption, " WARNING");
    EXPECT_EQ(m_messages.Messages()[0].strText.rfind(kCatKeyFailed, 0), 0U);
    EXPECT_FALSE(m_dlg->Transmitter()->PttKeyed());
    // Back to receive: nothing was keyed, nothing to say.
    Transmit(false);
    EXPECT_EQ(m_messages.Messages().size(), 1U);
}

}  // namespace
}  // namespace tessaly
