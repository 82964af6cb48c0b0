// "General setup": the values going into the controls and back, the port list, the scale
// tables, Cancel, the dialog's layout, and ApplySetup's effect on the engine parameters, PTT,
// the display window and the main dialog's transmit and sound switching.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/Graph.h"
#include "engine/BuffPool.h"
#include "platform/threads/MessageBox.h"
#include "ui/ApplySetup.h"
#include "ui/Config.h"
#include "ui/ConfigDlg.h"
#include "ui/Controls.h"

namespace tessaly {
namespace {

// A values object as start-up leaves it: two COM ports, two input and three output cards.
Cconfig StartedConfig() {
    // SetStartValues runs first because it fills the whole object; the assignments after it
    // replace just the fields that depend on the machine. The tests rely on what remains:
    // averaging 5, tones 697, 770, 1209 and 1336, scales "x2" and "x1", and a rigctld on
    // localhost:4532 for CAT.
    Cconfig config;
    config.SetStartValues();
    // Element n stands for COM n+1, so this gives COM1 and COM2, and the saved port 2 below is one
    // that exists.
    config.m_bComPresent = {1, 1, 0, 0};
    config.m_nComPort = 2;
    config.m_nDevInCount = 2;
    config.m_nDevOutCount = 3;
    // There are five name slots whatever the count; the device counts above say how many of them
    // the lists show.
    config.m_strDevIn = {"pulse", "default", "", "", ""};
    config.m_strDevOut = {"pulse", "default", "USB Audio CODEC", "", ""};
    config.m_nDevInSel = 0;
    config.m_nDevOutSel = 0;
    return config;
}

// The number goes into the path so that a test can tell whether a list row received the device of
// its own port.
std::string DescribePort(int n) { return "/dev/serial/by-id/usb-FTDI_port" + std::to_string(n); }

// Reads the texts in row order, so comparing the result checks the sorting as well as the
// contents.
QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

// Compares field by field, so a new setup value takes part in the Cancel checks once it is added
// here. The scale factors are compared exactly, which works because an untouched value stays the
// same float.
bool SameValues(const Cconfig& a, const Cconfig& b) {
    return a.m_bComPresent == b.m_bComPresent && a.m_nComPort == b.m_nComPort &&
           a.m_nDevInCount == b.m_nDevInCount && a.m_nDevOutCount == b.m_nDevOutCount &&
           a.m_nDevInSel == b.m_nDevInSel && a.m_nDevOutSel == b.m_nDevOutSel &&
           a.m_strDevIn == b.m_strDevIn && a.m_strDevOut == b.m_strDevOut && a.m_nAvg == b.m_nAvg &&
           a.m_nQuatroFreq == b.m_nQuatroFreq && a.m_fScaleX == b.m_fScaleX &&
           a.m_fScaleY == b.m_fScaleY && a.m_chkTxSpeechProc == b.m_chkTxSpeechProc &&
           a.m_cbWindow == b.m_cbWindow && a.m_chkScroll == b.m_chkScroll &&
           a.m_chkHorizontal == b.m_chkHorizontal && a.m_chkTxOnPn == b.m_chkTxOnPn &&
           a.m_chkDtmf == b.m_chkDtmf && a.m_cbScaleY == b.m_cbScaleY &&
           a.m_cbScaleX == b.m_cbScaleX && a.m_chkShiftFilter == b.m_chkShiftFilter &&
           a.m_chkDeconv == b.m_chkDeconv && a.m_bCatPtt == b.m_bCatPtt && a.m_catPtt == b.m_catPtt;
}

// Answers the modal dialog that is about to open with a click on one of its buttons, after
// letting `edit` change its controls.
void AnswerNextDialog(int buttonId, std::function<void(CconfigDlg&)> edit = {}) {
    // The zero timer fires when an event loop next runs, which is the loop of the modal dialog.
    // This must therefore be called before the dialog opens, since opening it blocks the test. The
    // lambda copies its captures because this function has returned by the time it runs.
    QTimer::singleShot(0, [buttonId, edit] {
        auto* dialog = qobject_cast<CconfigDlg*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves just this lambda, not the test that queued it.
        ASSERT_NE(dialog, nullptr);
        if (edit) edit(*dialog);
        // The cast is unchecked, so buttonId must name a push button. A real click takes the same
        // path as the operator's, through the button's signal to OK or Cancel.
        QTest::mouseClick(static_cast<QPushButton*>(dialog->Control(buttonId)), Qt::LeftButton);
    });
}

}  // namespace

TEST(ConfigDlg, PortListIsSortedWithNoneCatAndTheDevicesBesideTheNumbers) {
    // The dialog writes its results back into config on OK, so config is declared first and
    // outlives it.
    Cconfig config = StartedConfig();
    CconfigDlg dialog(config, nullptr, DescribePort);
    // Called directly, without show or exec, this fills the controls, so the test needs no modal
    // loop.
    dialog.OnInitDialog();

    // By text, "CAT" sorts before "COM" and "None" comes last. With both ports present, rows 0 to
    // 3 are CAT, COM1, COM2 and None, so a row equals its COM number here. With COM1 and COM3
    // present, row 2 would be COM3.
    EXPECT_EQ(Items(dialog.m_combo1096), (QStringList{kCatPttItem, "COM1", "COM2", "None"}));
    EXPECT_EQ(dialog.m_combo1096->currentText(), "COM2");
    EXPECT_EQ(dialog.m_combo1096->itemData(2, Qt::ToolTipRole).toString(),
              "/dev/serial/by-id/usb-FTDI_port2");
    // The opened list shows each COM number's device beside it.
    EXPECT_EQ(dialog.m_combo1096->itemData(1, Qt::UserRole + 1).toString(),
              "/dev/serial/by-id/usb-FTDI_port1");
    EXPECT_TRUE(dialog.m_combo1096->toolTip().contains("COM1: /dev/serial/by-id/usb-FTDI_port1"));

    // "None" and OK: no PTT port.
    dialog.m_combo1096->setCurrentIndex(3);
    // OnOK both stores the values and closes the dialog with Accepted, so the two checks below
    // cover both halves.
    dialog.OnOK();
    EXPECT_EQ(config.m_nComPort, 0);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// Each case opens a fresh dialog on its own config, so no choice carries over from the case
// before.
TEST(ConfigDlg, PortNumberComesFromTheChosenItemOnly) {
    struct Case {
        std::array<int, 4> present;
        int port;           // m_nComPort when the dialog opens
        const char* typed;  // text typed into the list's edit field, or null
        QStringList items;
        int expected;  // m_nComPort after OK
    };
    // The last two cases open with COM1 chosen. "COM2" typed over it names a port in the list, and
    // PortNumberOf would turn that text into 2, yet 0 is expected: OK goes by the chosen item, and
    // typing drops the earlier choice.
    const Case cases[] = {
        {{0, 0, 0, 0}, 0, nullptr, {kCatPttItem, "None"}, 0},  // no port at all
        {{1, 0, 1, 0}, 3, nullptr, {kCatPttItem, "COM1", "COM3", "None"}, 3},
        // saved port gone: nothing chosen
        {{1, 0, 0, 1}, 2, nullptr, {kCatPttItem, "COM1", "COM4", "None"}, 0},
        // typed text chooses nothing
        {{1, 1, 0, 0}, 1, "COM2", {kCatPttItem, "COM1", "COM2", "None"}, 0},
        {{1, 1, 0, 0}, 1, "COM1 ", {kCatPttItem, "COM1", "COM2", "None"}, 0},
    };
    for (const Case& c : cases) {
        Cconfig config = StartedConfig();
        config.m_bComPresent = c.present;
        config.m_nComPort = c.port;
        CconfigDlg dialog(config);
        dialog.OnInitDialog();
        EXPECT_EQ(Items(dialog.m_combo1096), c.items);
        if (c.typed != nullptr) {
            // Selecting everything first makes the keys replace the shown text instead of adding
            // to it.
            dialog.m_combo1096->lineEdit()->selectAll();
            QTest::keyClicks(dialog.m_combo1096->lineEdit(), c.typed);
        }
        dialog.OnOK();
        EXPECT_EQ(config.m_nComPort, c.expected) << c.port << " " << (c.typed ? c.typed : "");
    }
    // The match is exact: case counts, a leading blank spoils it, and just the four known ports
    // give a number. "COM10" must give 0 and not be taken for COM1 by its first four characters.
    const std::pair<const char*, int> texts[] = {
        {"COM1", 1}, {"COM2", 2}, {"COM3", 3}, {"COM4", 4},  {"None", 0},
        {"", 0},     {"com1", 0}, {"COM5", 0}, {"COM10", 0}, {" COM1", 0},
    };
    for (const auto& [text, number] : texts)
        EXPECT_EQ(CconfigDlg::PortNumberOf(text), number) << text;
}

// The CAT row: enabled with "CAT (Hamlib)" chosen, the rig from Hamlib's list (typing part of
// a name narrows it), the port from the serial devices found or typed as host:port, the speed.
TEST(ConfigDlg, CatRowChoosesRigPortAndSpeed) {
    Cconfig config = StartedConfig();
    config.m_strSerialDevices = {"/dev/ttyS0", "/dev/serial/by-id/usb-Icom_IC-7300_02-if00"};
    CconfigDlg dialog(config);
    dialog.OnInitDialog();
    // StartedConfig has COM2 chosen, so the CAT row starts disabled.
    EXPECT_FALSE(dialog.m_comboCatRig->isEnabled());
    EXPECT_FALSE(dialog.m_comboCatPort->isEnabled());
    EXPECT_FALSE(dialog.m_comboCatBaud->isEnabled());
    // Start values: a rigctld on this machine.
    EXPECT_EQ(dialog.m_comboCatRig->currentData().toInt(), kRigModelNetRigctl);
    EXPECT_EQ(dialog.m_comboCatPort->currentText(), "localhost:4532");
    // The start address follows the two devices found, which makes row 1, chosen further down, the
    // Icom device.
    EXPECT_EQ(Items(dialog.m_comboCatPort),
              (QStringList{"/dev/ttyS0", "/dev/serial/by-id/usb-Icom_IC-7300_02-if00",
                           "localhost:4532"}));

    // Changing the current row is enough to enable the CAT row; no click is needed.
    dialog.m_combo1096->setCurrentIndex(dialog.m_combo1096->findText(kCatPttItem));
    EXPECT_TRUE(dialog.m_comboCatRig->isEnabled());
    EXPECT_FALSE(dialog.m_comboCatBaud->isEnabled());  // a rigctld keeps its own speed

    // Typing part of a model's name offers the models that contain it.
    QCompleter* completer = dialog.m_comboCatRig->completer();
    // The prefix is in lower case and sits in the middle of the item texts, so this matches only
    // if the completer ignores case and looks for the text anywhere in the name.
    completer->setCompletionPrefix("ic-730");
    // Without this check the loop below would pass on an empty result, having compared nothing.
    ASSERT_GT(completer->completionCount(), 0);
    // setCurrentRow returns false once i is past the last match, and that ends the loop.
    for (int i = 0; completer->setCurrentRow(i); ++i)
        EXPECT_TRUE(completer->currentCompletion().contains("IC-730", Qt::CaseInsensitive))
            << completer->currentCompletion().toStdString();
    // Looked up by model number, because the row depends on which models Hamlib lists. The change
    // away from the rigctld model is what enables the speed list.
    dialog.m_comboCatRig->setCurrentIndex(dialog.m_comboCatRig->findData(3073));  // IC-7300
    EXPECT_EQ(dialog.m_comboCatRig->currentText(), "Icom IC-7300 (3073)");
    EXPECT_TRUE(dialog.m_comboCatBaud->isEnabled());
    dialog.m_comboCatPort->setCurrentIndex(1);
    dialog.m_comboCatBaud->setCurrentIndex(dialog.m_comboCatBaud->findText("19200"));
    dialog.OnOK();
    // CAT and a COM port exclude each other: choosing CAT sets the flag and turns the saved port 2
    // into 0.
    EXPECT_EQ(config.m_bCatPtt, 1);
    EXPECT_EQ(config.m_nComPort, 0);
    EXPECT_EQ(config.m_catPtt,
              (CatPttSettings{3073, "/dev/serial/by-id/usb-Icom_IC-7300_02-if00", 19200}));

    // Opened again: the choice is shown; a typed host:port and text naming no rig.
    CconfigDlg again(config);
    again.OnInitDialog();
    EXPECT_EQ(again.m_combo1096->currentText(), kCatPttItem);
    EXPECT_EQ(again.m_comboCatBaud->currentText(), "19200");
    again.m_comboCatRig->setEditText("no such rig");
    again.m_comboCatPort->setEditText("shack-pi:4533");
    again.m_comboCatBaud->setCurrentIndex(0);  // "Rig default"
    again.OnOK();
    // The three fields treat typed text differently. A rig text that matches no model keeps the
    // earlier 3073, the port is stored just as typed, and the first speed row is stored as 0.
    EXPECT_EQ(config.m_catPtt, (CatPttSettings{3073, "shack-pi:4533", 0}));
}

TEST(ConfigDlg, ScaleListsGiveTheirFactors) {
    // Both tables follow the row order of their lists, so the index is the row. A row added to or
    // moved in the dialog has to be matched here.
    const float xs[] = {1.0F, 2.0F, 4.0F, 5.0F, 10.0F};
    const float ys[] = {0.1F, 0.2F, 0.25F, 0.5F, 1.0F, 2.0F, 4.0F, 5.0F, 10.0F};
    // The loop covers the nine vertical rows, and i % 5 runs through the five horizontal ones
    // again: i = 7 picks horizontal row 2, factor 4.0, and vertical row 7, factor 5.0.
    for (int i = 0; i < 9; ++i) {
        Cconfig config = StartedConfig();
        CconfigDlg dialog(config);
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.m_combo1091->currentText(), "x2");
        EXPECT_EQ(dialog.m_combo1090->currentText(), "x1");
        dialog.m_combo1091->setCurrentIndex(i % 5);
        dialog.m_combo1090->setCurrentIndex(i);
        dialog.OnOK();
        EXPECT_EQ(config.m_cbScaleX, i % 5);
        // Row and factor are stored separately and must agree. The factor is compared exactly, so
        // it has to be the very float of the literal.
        EXPECT_EQ(config.m_fScaleX, xs[i % 5]);
        EXPECT_EQ(config.m_cbScaleY, i);
        EXPECT_EQ(config.m_fScaleY, ys[i]);
    }

    // "x4" and "1/4" chosen by their texts, as the operator sees them.
    Cconfig config = StartedConfig();
    CconfigDlg dialog(config);
    dialog.OnInitDialog();
    // findText gives -1 for a text that is not in the list, and that clears the choice, so a
    // renamed item shows up in the factors below.
    dialog.m_combo1091->setCurrentIndex(dialog.m_combo1091->findText("x4"));
    dialog.m_combo1090->setCurrentIndex(dialog.m_combo1090->findText("1/4"));
    dialog.OnOK();
    EXPECT_EQ(config.m_fScaleX, 4.0F);
    EXPECT_EQ(config.m_fScaleY, 0.25F);
}

TEST(ConfigDlg, ValuesGoIntoTheControlsAndBack) {
    Cconfig config = StartedConfig();
    // Values unlike the start values, so a control that was never filled from config cannot pass
    // by chance.
    config.m_nAvg = 17;
    config.m_nQuatroFreq = {100, 200, 300, 3000};
    config.m_chkTxSpeechProc = 1;
    config.m_chkScroll = 1;
    config.m_chkDtmf = 1;
    config.m_chkShiftFilter = 0;
    config.m_cbWindow = 3;
    config.m_nDevOutSel = 2;
    CconfigDlg dialog(config);
    dialog.OnInitDialog();

    EXPECT_EQ(dialog.m_edit1100->text(), "17");
    EXPECT_EQ(dialog.m_edit1102->text(), "100");   // F1
    EXPECT_EQ(dialog.m_edit1107->text(), "200");   // F2
    EXPECT_EQ(dialog.m_edit1110->text(), "300");   // F3
    EXPECT_EQ(dialog.m_edit1112->text(), "3000");  // F4
    EXPECT_TRUE(dialog.m_check1103->isChecked());
    EXPECT_TRUE(dialog.m_check1105->isChecked());
    EXPECT_FALSE(dialog.m_check1106->isChecked());
    EXPECT_TRUE(dialog.m_check1114->isChecked());
    EXPECT_FALSE(dialog.m_check1115->isChecked());
    EXPECT_EQ(dialog.m_combo1089->currentText(), "Blackman");
    // Two input cards, three output cards.
    EXPECT_EQ(Items(dialog.m_combo1097), (QStringList{"pulse", "default"}));
    // The two lists have their own counts, 2 and 3, though both name arrays have five slots.
    EXPECT_EQ(Items(dialog.m_combo1098), (QStringList{"pulse", "default", "USB Audio CODEC"}));
    EXPECT_EQ(dialog.m_combo1098->currentIndex(), 2);

    // The arrows wrap at the ends of the range; typed numbers within it are taken.
    dialog.m_spin1101->SetPos(50);
    // The averaging range ends at 50, so one step up from there shows 1, and OK stores that 1.
    dialog.m_spin1101->Step(1);
    EXPECT_EQ(dialog.m_edit1100->text(), "1");
    // Cleared first, since keys typed into the field would otherwise join the "100" already there.
    dialog.m_edit1102->clear();
    QTest::keyClicks(dialog.m_edit1102, "1500");
    QTest::mouseClick(dialog.m_check1106, Qt::LeftButton);
    dialog.m_combo1097->setCurrentIndex(1);
    dialog.OnOK();
    EXPECT_EQ(config.m_nAvg, 1);
    // F1 takes the typed 1500 while the other three come back unchanged, so storing one tone does
    // not disturb its neighbours.
    EXPECT_EQ(config.m_nQuatroFreq, (std::array<int, 4>{1500, 200, 300, 3000}));
    EXPECT_EQ(config.m_chkHorizontal, 1);
    EXPECT_EQ(config.m_chkTxSpeechProc, 1);
    EXPECT_EQ(config.m_cbWindow, 3);
    EXPECT_EQ(config.m_nDevInSel, 1);
    EXPECT_EQ(config.m_nDevOutSel, 2);
}

TEST(ConfigDlg, TextThatIsNoPositionKeepsTheLastPosition) {
    Cconfig config = StartedConfig();
    CconfigDlg dialog(config);
    dialog.OnInitDialog();
    dialog.m_edit1100->clear();                // empty
    // The field starts with 1336 and the key is added at its end.
    QTest::keyClicks(dialog.m_edit1112, "9");  // "13369": beyond 3000
    dialog.m_edit1107->SetText("0");           // below 1
    dialog.OnOK();
    // Each field falls back on its own to its last good position, here the start value: empty
    // leaves 5, "0" leaves 770 and "13369" leaves 1336. F1 and F3 were not touched.
    EXPECT_EQ(config.m_nAvg, 5);
    EXPECT_EQ(config.m_nQuatroFreq, (std::array<int, 4>{697, 770, 1209, 1336}));
}

TEST(ConfigDlg, MoreThanFiveDevicesShowTheFirstFive) {
    Cconfig config = StartedConfig();
    // Filling the list must stop at the five names held, whatever the count says; going on to 7
    // would read past them.
    config.m_nDevInCount = 7;  // more than the names held
    config.m_strDevIn = {"a", "b", "c", "d", "e"};
    // Device 6 has no row among the five shown, so nothing is chosen, and OK then stores -1 in
    // place of 6.
    config.m_nDevInSel = 6;
    config.m_nDevOutCount = 0;
    config.m_nDevOutSel = -1;
    CconfigDlg dialog(config);
    dialog.OnInitDialog();
    EXPECT_EQ(Items(dialog.m_combo1097), (QStringList{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(dialog.m_combo1097->currentIndex(), -1);
    EXPECT_EQ(dialog.m_combo1098->count(), 0);
    dialog.OnOK();
    EXPECT_EQ(config.m_nDevInSel, -1);
    EXPECT_EQ(config.m_nDevOutSel, -1);
}

TEST(ConfigDlg, CancelAfterChangingEveryControlChangesNothing) {
    Cconfig config = StartedConfig();
    // A full copy taken before the dialog opens, to compare with after each cancelled run.
    const Cconfig before = config;
    int applied = 0;

    // Queued before RunGeneralSetup, which does not return until this click has closed the dialog.
    AnswerNextDialog(IDC_SETUP_CANCEL, [](CconfigDlg& d) {
        d.m_combo1096->setCurrentIndex(d.m_combo1096->findText("None"));
        d.m_spin1101->Step(1);
        d.m_combo1089->setCurrentIndex(0);
        // A click toggles a box, so each of them changes whatever its start state was.
        for (QCheckBox* box : {d.m_check1108, d.m_check1103, d.m_check1115, d.m_check1116,
                               d.m_check1105, d.m_check1106, d.m_check1114})
            QTest::mouseClick(box, Qt::LeftButton);
        d.m_combo1097->setCurrentIndex(1);
        d.m_combo1098->setCurrentIndex(2);
        for (CUpDown* spin : {d.m_spin1113, d.m_spin1111, d.m_spin1109, d.m_spin1104})
            spin->Step(-1);
        d.m_combo1091->setCurrentIndex(4);
        d.m_combo1090->setCurrentIndex(0);
        // The port list changes a second time, now to CAT, so that the CAT row is enabled while
        // its rig, port and speed are changed.
        d.m_combo1096->setCurrentIndex(d.m_combo1096->findText(kCatPttItem));
        d.m_comboCatRig->setCurrentIndex(d.m_comboCatRig->findData(kRigModelDummy));
        d.m_comboCatPort->setEditText("/dev/ttyUSB3");
        d.m_comboCatBaud->setCurrentIndex(3);
    });
    // ApplySetup is what passes values to the engine: after Cancel it does not run.
    EXPECT_EQ(RunGeneralSetup(config, nullptr, [&] { ++applied; }), QDialog::Rejected);
    EXPECT_EQ(applied, 0);
    EXPECT_TRUE(SameValues(config, before));

    // Escape cancels too; OK applies.
    QTimer::singleShot(0,
                       [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
    EXPECT_EQ(RunGeneralSetup(config, nullptr, [&] { ++applied; }), QDialog::Rejected);
    EXPECT_TRUE(SameValues(config, before));
    // The same config is used for the third run, so the step starts from whatever the two
    // cancelled runs left.
    AnswerNextDialog(IDC_SETUP_OK, [](CconfigDlg& d) { d.m_spin1101->Step(1); });
    EXPECT_EQ(RunGeneralSetup(config, nullptr, [&] { ++applied; }), QDialog::Accepted);
    EXPECT_EQ(applied, 1);
    // 5 + 1 = 6. Had the step in the first, cancelled run been kept, this would be 7.
    EXPECT_EQ(config.m_nAvg, 6);
}

TEST(ConfigDlg, LayoutKeepsEveryCaptionWholeAndControlsApart) {
    Cconfig config = StartedConfig();
    CconfigDlg dialog(config, nullptr, DescribePort);
    dialog.OnInitDialog();
    dialog.show();
    // Sizes are compared only once the window is on screen, when the layout has given the controls
    // their final places.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    // The dialog's own rectangle starts at 0,0, and a direct child's geometry is relative to the
    // dialog, so the two can be compared without mapping.
    const QRect client = dialog.rect();
    std::vector<QWidget*> framed;
    // Direct children only: a part inside a control, such as the edit field of a list, has its
    // geometry relative to that control and would be compared wrongly.
    for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(client.contains(w->geometry())) << w->objectName().toStdString();
        if (auto* check = qobject_cast<QCheckBox*>(w)) {
            // A check box's minimum size hint covers the box and the gap as well as the text, so
            // it is used here; a label needs just the width of its text.
            EXPECT_GE(check->width(), check->minimumSizeHint().width())
                << check->text().toStdString();
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
                << label->text().toStdString();
        }
        if (auto* group = qobject_cast<QGroupBox*>(w)) {
            // Strictly wider, because the frame needs some room beside the title.
            EXPECT_GT(group->width(), group->fontMetrics().horizontalAdvance(group->title()))
                << group->title().toStdString();
        }
        // Group boxes are siblings of the controls they surround and overlap them on purpose, so
        // they stay out of the pair check.
        if (qobject_cast<QGroupBox*>(w) == nullptr) framed.push_back(w);
    }
    // No two controls (group boxes aside) overlap.
    for (std::size_t i = 0; i < framed.size(); ++i)
        for (std::size_t j = i + 1; j < framed.size(); ++j)
            EXPECT_FALSE(framed[i]->geometry().intersects(framed[j]->geometry()))
                << framed[i]->objectName().toStdString() << " / "
                << framed[j]->objectName().toStdString();

    // Runs only when the variable is set. The result of save is not checked, so a missing
    // directory does not fail the test.
    if (const char* dir = std::getenv("TESSALY_SCREENSHOT_DIR"))
        dialog.grab().save(QString::fromLocal8Bit(dir) + "/general-setup.png");
}

// ---- ApplySetup --------------------------------------------------------------------------

namespace {

// Plays the main dialog for ApplySetup: it holds the values and buttons that ApplySetup changes,
// and logs the calls in order. The device numbers start at 0, matching StartedConfig, so a card
// counts as new only when a test picks another one.
struct MainDialogStub {
    std::atomic<int> nAvgSamples{5}, nTxProc{0}, nWindow{1}, bDeconv{0}, bLowLatency{0};
    QPushButton tx{"&Tx"};
    QPushButton onOff{"On/Off"};
    int nDevIn = 0;
    int nDevOut = 0;
    std::vector<std::string> calls;
    // May stay null, as in the first ApplySetup test, which has no display to repaint.
    CGraph* graph = nullptr;

    MainDialogStub() {
        // A QPushButton that is not checkable ignores setChecked, and isChecked would stay false,
        // so the transmitting cases could not be set up.
        tx.setCheckable(true);
        onOff.setCheckable(true);
    }

    // The lambdas hold this, and the buttons and device numbers are changed in place, so the stub
    // must outlive the returned targets.
    SetupTargets Targets() {
        return SetupTargets{
            .SetSetupValues =
                [this](const SetupValues& v) {
                    nAvgSamples = v.nAvgSamples;
                    nWindow = v.nWindow;
                    bDeconv = v.bDeconv ? 1 : 0;
                    bLowLatency = v.bLowLatency ? 1 : 0;
                },
            .SetTransmitProcessing =
                [this](const TransmitSettings& t) { nTxProc = t.bSpeechProcessor ? 1 : 0; },
            .Key = [this] { calls.push_back("PttOpen"); },
            .Release = [this] { calls.push_back("PttClose"); },
            .SwitchTxRx =
                [this] {
                    // Logs the button's state at the moment of the call, so "SwitchTxRx(rx)"
                    // proves that "&Tx" was already off when the switch ran.
                    calls.push_back(tx.isChecked() ? "SwitchTxRx(tx)" : "SwitchTxRx(rx)");
                    // Going back to receive also turns the speech processor off, which the final
                    // value of nTxProc depends on.
                    if (!tx.isChecked()) nTxProc = 0;
                },
            .m_pGraph = graph,
            .m_check1045 = tx,
            .m_check1044 = onOff,
            .OnBnClicked1044 =
                [this] { calls.push_back(onOff.isChecked() ? "SoundOn" : "SoundOff"); },
            .m_nDevIn = nDevIn,
            .m_nDevOut = nDevOut,
        };
    }
};

}  // namespace

TEST(ApplySetup, NewInputCardWhileSoundAndTransmitAreOn) {
    Cconfig config = StartedConfig();
    config.m_nAvg = 12;
    config.m_cbWindow = 2;
    config.m_chkDeconv = 1;
    config.m_chkTxSpeechProc = 1;
    MainDialogStub dlg;
    // Set directly, without a click, so nothing is logged before ApplySetup runs.
    dlg.tx.setChecked(true);
    dlg.onOff.setChecked(true);
    dlg.nTxProc = 1;

    // The operator picks the second input card and turns "Low latency" on.
    AnswerNextDialog(IDC_SETUP_OK, [](CconfigDlg& d) {
        d.m_combo1097->setCurrentIndex(1);
        d.m_checkLowLatency->setChecked(true);
    });
    // ApplySetup runs inside the OK callback, after the dialog has stored card 1 in config while
    // the stub still has card 0. That difference is what makes it a card change.
    SetupTargets targets = dlg.Targets();
    ASSERT_EQ(RunGeneralSetup(config, nullptr, [&] { ApplySetup(config, targets); }),
              QDialog::Accepted);

    // The order matters: the key is released and taken again because "&Tx" is still on, then the
    // new card ends transmitting, and the sound goes off last, once the dialog is back on receive.
    EXPECT_EQ(dlg.calls,
              (std::vector<std::string>{"PttClose", "PttOpen", "SwitchTxRx(rx)", "SoundOff"}));
    EXPECT_FALSE(dlg.tx.isChecked());
    EXPECT_FALSE(dlg.onOff.isChecked());
    // Just the input card moved, from 0 to 1; the output card keeps its number.
    EXPECT_EQ(dlg.nDevIn, 1);
    EXPECT_EQ(dlg.nDevOut, 0);
    EXPECT_EQ(dlg.nAvgSamples.load(), 12);
    EXPECT_EQ(dlg.nWindow.load(), 2);
    EXPECT_EQ(dlg.bDeconv.load(), 1);
    EXPECT_EQ(config.m_chkLowLatency, 1);
    EXPECT_EQ(dlg.bLowLatency.load(), 1);
    EXPECT_EQ(dlg.nTxProc.load(), 0);  // back on receive
}

TEST(ApplySetup, SameCardsWhileTransmittingRekeysAndRepaintsTheDisplay) {
    // Pool and history are declared before the graph that uses them, so they are destroyed after
    // it.
    CBuffpool pool;
    CDisplayHistory history;
    CGraph graphWindow(history, &pool);
    CGraph* graph = &graphWindow;
    Cconfig config = StartedConfig();
    config.m_chkTxSpeechProc = 1;
    config.m_chkHorizontal = 1;
    MainDialogStub dlg;
    dlg.graph = graph;
    dlg.tx.setChecked(true);
    dlg.onOff.setChecked(true);

    // Uses up any paint request left from creating the graph, so the request seen after ApplySetup
    // can come only from ApplySetup.
    graph->PaintPending();
    ASSERT_FALSE(graph->PaintWanted());
    SetupTargets targets = dlg.Targets();
    // Called without the dialog: config and stub both have cards 0 and 0, so there is a re-key but
    // no switch to receive and no sound off.
    ApplySetup(config, targets);
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"PttClose", "PttOpen"}));
    EXPECT_TRUE(dlg.tx.isChecked());
    EXPECT_TRUE(dlg.onOff.isChecked());
    // The stub started at 0, so the 1 shows that the speech processor setting was passed on while
    // transmitting.
    EXPECT_EQ(dlg.nTxProc.load(), 1);
    EXPECT_TRUE(graph->PaintWanted());

    // Receiving: the port is only released, the speech processor left alone.
    dlg.calls.clear();
    dlg.tx.setChecked(false);
    // config still asks for the speech processor, so if ApplySetup passed the setting on while
    // receiving, this 0 would become 1.
    dlg.nTxProc = 0;
    ApplySetup(config, targets);
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"PttClose"}));
    EXPECT_EQ(dlg.nTxProc.load(), 0);
    // Called while the graph, its history and the pool still exist; all three go out of scope
    // right after.
    graph->StopThread();
}

}  // namespace tessaly
