// "&General setup" run from the started main dialog: OK hands every value to the engine and the
// display window; Cancel after changing every control changes nothing anywhere.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <QTimer>

#include "display/Graph.h"
#include "support/DialogFixture.h"
#include "support/KelvoDlgTestAccess.h"
#include "ui/ConfigDlg.h"

namespace tessaly {
namespace {

using test::CDialogFixture;
using test::ControlsOf;

// Only queues the answer, so it has to be called before OnGeneralSetup(). The zero timer fires
// once an event loop runs, which is the setup dialog's own loop while OnGeneralSetup() waits in
// it. Both arguments are captured by value because this function has returned by then.
void AnswerSetup(int buttonId, std::function<void(CconfigDlg&)> edit) {
    QTimer::singleShot(0, [buttonId, edit] {
        auto* dialog = qobject_cast<CconfigDlg*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves only this lambda, not the test that queued it.
        ASSERT_NE(dialog, nullptr);
        edit(*dialog);
        QTest::mouseClick(static_cast<QPushButton*>(dialog->Control(buttonId)), Qt::LeftButton);
    });
}

// Every control changed: averaging, window, the switches, both scales, the frequencies.
void ChangeEverything(CconfigDlg& d) {
    // One step up from the default: 5 becomes the 6 that the OK test expects.
    d.m_spin1101->Step(1);
    d.m_combo1089->setCurrentIndex(3);
    // A click toggles, so the result depends on the state the dialog opened with: m_chkDtmf goes
    // from 0 to 1, for example.
    for (QCheckBox* box : {d.m_check1108, d.m_check1103, d.m_check1115, d.m_check1116,
                           d.m_check1105, d.m_check1106, d.m_check1114})
        QTest::mouseClick(box, Qt::LeftButton);
    d.m_combo1091->setCurrentIndex(2);  // "x4"
    d.m_combo1090->setCurrentIndex(2);  // "1/4"
    // Each frequency moves by one step, which gives the 698, 771, 1210 and 1337 of the OK test.
    for (CUpDown* spin : {d.m_spin1104, d.m_spin1109, d.m_spin1111, d.m_spin1113}) spin->Step(1);
}

// The values that reach the engine and the display window.
struct Applied {
    int avg, window, deconv, txProc;
    CQuatroSettings quatro;
    // Compares just four members of the display settings; a difference in another member of
    // CQuatroSettings goes unnoticed here.
    bool operator==(const Applied& o) const {
        return avg == o.avg && window == o.window && deconv == o.deconv && txProc == o.txProc &&
               quatro.m_nQuatroFreq == o.quatro.m_nQuatroFreq &&
               quatro.m_fScaleX == o.quatro.m_fScaleX && quatro.m_fScaleY == o.quatro.m_fScaleY &&
               quatro.m_chkDtmf == o.quatro.m_chkDtmf;
    }
};

class SetupFromDialog : public CDialogFixture {
  protected:
    // Takes a snapshot by value: four numbers from the engine's parameters, the display settings
    // from the main dialog's configuration. The initializers must keep the order in which Applied
    // declares its members.
    Applied Now() const {
        return {test::ParamsOf(*m_engine).m_nAvgSamples.load(),
                test::ParamsOf(*m_engine).m_nWindow.load(),
                test::ParamsOf(*m_engine).m_bDeconv.load(),
                test::ParamsOf(*m_engine).m_nTxProc.load(), m_dlg->m_pConfig->Quatro()};
    }
};

TEST_F(SetupFromDialog, CancelAfterChangingEveryControlChangesNothing) {
    ControlsOf(*m_dlg)
        .m_check1045->click();  // transmitting: the speech processor switch would apply
    // Taken after the click on m_check1045, so that whatever the click itself changes counts as
    // the starting state.
    const Applied before = Now();
    // A copy, not a reference, since a reference would follow the changes it is meant to reveal.
    // It covers settings that Applied lacks.
    const Cconfig config = *m_dlg->m_pConfig;

    AnswerSetup(IDC_SETUP_CANCEL, ChangeEverything);
    m_dlg->OnGeneralSetup();
    EXPECT_TRUE(Now() == before);
    EXPECT_EQ(m_dlg->m_pConfig->m_chkTxOnPn, config.m_chkTxOnPn);
    EXPECT_EQ(m_dlg->m_pConfig->m_chkShiftFilter, config.m_chkShiftFilter);
    EXPECT_EQ(m_dlg->m_pConfig->m_cbScaleX, config.m_cbScaleX);
    EXPECT_TRUE(ControlsOf(*m_dlg).m_check1045->isChecked());
    EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(SetupFromDialog, OkHandsTheValuesToTheEngineAndTheDisplay) {
    ControlsOf(*m_dlg).m_check1045->click();
    AnswerSetup(IDC_SETUP_OK, ChangeEverything);
    m_dlg->OnGeneralSetup();
    const Applied now = Now();
    EXPECT_EQ(now.avg, 6);
    EXPECT_EQ(now.window, 3);
    EXPECT_EQ(now.deconv, 1);
    EXPECT_EQ(now.txProc, 1);  // "&Tx speech proc" while transmitting
    EXPECT_EQ(now.quatro.m_nQuatroFreq, (std::array<int, 4>{698, 771, 1210, 1337}));
    EXPECT_EQ(now.quatro.m_fScaleX, 4.0F);
    // 4 and 0.25 are exact in a float, so plain equality is enough.
    EXPECT_EQ(now.quatro.m_fScaleY, 0.25F);
    EXPECT_EQ(now.quatro.m_chkDtmf, 1);
    EXPECT_EQ(m_dlg->m_pConfig->m_chkTxOnPn, 1);
    EXPECT_EQ(m_dlg->m_pConfig->m_chkShiftFilter, 0);

    // The kept values reach the next start; the others start from their defaults.
    Stop();
    Start();
    EXPECT_EQ(m_dlg->m_pConfig->m_nQuatroFreq, (std::array<int, 4>{698, 771, 1210, 1337}));
    EXPECT_EQ(m_dlg->m_pConfig->m_chkTxOnPn, 1);
    EXPECT_EQ(m_dlg->m_pConfig->m_chkTxSpeechProc, 1);
    EXPECT_EQ(m_dlg->m_pConfig->m_chkScroll, 1);
    EXPECT_EQ(m_dlg->m_pConfig->m_chkHorizontal, 1);
    EXPECT_EQ(m_dlg->m_pConfig->m_chkShiftFilter, 0);
    // The 6 set above is not kept.
    EXPECT_EQ(m_dlg->m_pConfig->m_nAvg, 5);
    EXPECT_EQ(m_dlg->m_pConfig->m_cbWindow, 1);
    EXPECT_EQ(m_dlg->m_pConfig->m_chkDtmf, 0);
    EXPECT_EQ(m_dlg->m_pConfig->m_chkDeconv, 0);
    EXPECT_EQ(m_dlg->m_pConfig->m_fScaleX, 2.0F);
    // The engine must be back at the default as well, not just the configuration.
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nAvgSamples, 5);
    EXPECT_TRUE(m_messages.Texts().empty());
}

}  // namespace
}  // namespace tessaly
