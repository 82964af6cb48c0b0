/*
 * Gives the controls of two dialogs their screen-reader names and Tab order from constant tables
 * keyed by control number. Each entry point runs the same two passes over its own pair of tables:
 * names first, then order. The tables are independent: the reset button has a place in the order
 * but no name here, while the up-downs have names but no place in the order. Controls are looked
 * up by object name, so a dialog must have created and numbered them before the call.
 */
#include "ui/AccessibleNames.h"

#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include "ui/ConfigDlg.h"
#include "ui/ResourceIds.h"

namespace tessaly {
namespace {

// One table row. The text is read as UTF-8, and two rows may share a text but should not share a
// number, since the later row would overwrite the earlier name.
struct Name {
    int nId;
    const char* pszName;
};

// The main dialog. Edits and their sliders share a name: the screen reader tells them apart by
// their roles ("text", "slider").
constexpr Name kMainNames[] = {
    {IDC_PASSHIGH_EDIT, "Pass band, upper edge, Hz"},
    {IDC_PASSHIGH_SLIDER, "Pass band, upper edge, Hz"},
    {IDC_PASSLOW_EDIT, "Pass band, lower edge, Hz"},
    {IDC_PASSLOW_SLIDER, "Pass band, lower edge, Hz"},
    {IDC_M1, "M1, memory 1"},
    {IDC_M2, "M2, memory 2"},
    {IDC_M3, "M3, memory 3"},
    {IDC_M4, "M4, memory 4"},
    {IDC_M5, "M5, memory 5"},
    {IDC_STOPFREQ_EDIT, "Band-stop centre, Hz"},
    {IDC_STOPFREQ_SLIDER, "Band-stop centre, Hz"},
    {IDC_STOPWIDTH_EDIT, "Band-stop width, Hz"},
    {IDC_STOPWIDTH_SPIN, "Band-stop width, Hz"},
    {IDC_MAX, "Max, band-stop to the peak"},
    {IDC_SNR, "S/N shaping"},
    {IDC_STOP, "stop, band-stop on"},
    {IDC_PASS, "pass, band-pass on"},
    {IDC_P1, "P1, message key 1"},
    {IDC_P2, "P2, message key 2"},
    {IDC_P3, "P3, message key 3"},
    {IDC_DISPLAY, "display"},
    {IDC_LOG, "log, decibel scale"},
    {IDC_AVRG, "avrg, average spectra"},
    {IDC_SHIFT_EDIT, "Frequency shift, Hz"},
    {IDC_SHIFT_SLIDER, "Frequency shift, Hz"},
    {IDC_NEGATE, "Reverse the shift"},
    {IDC_SHIFT, "shift, frequency shift on"},
    {IDC_OUTPUT, "Output, display the processed audio"},
    {IDC_NR_DEPTH, "NR depth, dB"},
};

// "General setup".
constexpr Name kSetupNames[] = {
    {IDC_SETUP_PORT, "PTT com port"},
    {IDC_SETUP_AVG_EDIT, "Spectra to average"},
    {IDC_SETUP_AVG_SPIN, "Spectra to average"},
    {IDC_SETUP_WINDOW, "Windowing function"},
    {IDC_SETUP_DEVIN, "Input sound card"},
    {IDC_SETUP_DEVOUT, "Output sound card"},
    {IDC_SETUP_F1_EDIT, "Quatro display F1, Hz"},
    {IDC_SETUP_F1_SPIN, "Quatro display F1, Hz"},
    {IDC_SETUP_F2_EDIT, "Quatro display F2, Hz"},
    {IDC_SETUP_F2_SPIN, "Quatro display F2, Hz"},
    {IDC_SETUP_F3_EDIT, "Quatro display F3, Hz"},
    {IDC_SETUP_F3_SPIN, "Quatro display F3, Hz"},
    {IDC_SETUP_F4_EDIT, "Quatro display F4, Hz"},
    {IDC_SETUP_F4_SPIN, "Quatro display F4, Hz"},
    {IDC_SETUP_SCALEX, "Quatro display X scale"},
    {IDC_SETUP_SCALEY, "Quatro display Y scale"},
    {IDC_SETUP_CATRIG, "CAT rig model"},
    {IDC_SETUP_CATPORT, "CAT port"},
    {IDC_SETUP_CATBAUD, "CAT baud rate"},
};

// The main dialog's Tab order.
constexpr int kMainOrder[] = {
    // Left part: pass band, the memory row, band-stop, NR.
    IDC_PASSHIGH_EDIT, IDC_PASSHIGH_SLIDER, IDC_PASSLOW_EDIT, IDC_PASSLOW_SLIDER, IDC_DEBUG, IDC_M1,
    IDC_M2, IDC_M3, IDC_M4, IDC_M5, IDC_RESET, IDC_STOPFREQ_EDIT, IDC_STOPFREQ_SLIDER,
    IDC_STOPWIDTH_EDIT, IDC_AFC, IDC_MAX, IDC_SNR, IDC_STOP, IDC_PASS, IDC_NR, IDC_NR_DEPTH,
    // Right part, row by row.
    IDC_P1, IDC_SHIFT_EDIT, IDC_P2, IDC_SHIFT_SLIDER, IDC_P3, IDC_NEGATE, IDC_SHIFT, IDC_LOOP,
    IDC_NOTCHER, IDC_DISPLAY, IDC_LOG, IDC_MUTE, IDC_AVRG, IDC_OUTPUT, IDC_TX, IDC_ONOFF};

// "General setup": the left column, the sound cards, the waterfall, the Quatro group, the
// buttons under them, then the CAT row and "Low latency" at the bottom.
constexpr int kSetupOrder[] = {
    IDC_SETUP_PORT,     IDC_SETUP_AVG_EDIT, IDC_SETUP_WINDOW,  IDC_SETUP_TXONPN,  IDC_SETUP_SPEECH,
    IDC_SETUP_SHIFTFLT, IDC_SETUP_DECONV,   IDC_SETUP_DEVIN,   IDC_SETUP_DEVOUT,  IDC_SETUP_SCROLL,
    IDC_SETUP_HORIZ,    IDC_SETUP_F4_EDIT,  IDC_SETUP_DTMF,    IDC_SETUP_F3_EDIT, IDC_SETUP_SCALEX,
    IDC_SETUP_F2_EDIT,  IDC_SETUP_SCALEY,   IDC_SETUP_F1_EDIT, IDC_SETUP_OK,      IDC_SETUP_CANCEL,
    IDC_SETUP_CATRIG,   IDC_SETUP_CATPORT,  IDC_SETUP_CATBAUD, IDC_SETUP_LOWLAT};

// The object name is the control number in decimal. The search stops at direct children, so a
// control nested in another widget is not found and the result is null.
QWidget* Find(QWidget& parent, int id) {
    return parent.findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

// Names each listed control that exists, along with the inner widgets that a screen reader meets
// separately. N is deduced from the table, so adding a row needs no change here.
template <std::size_t N>
void ApplyNames(QWidget& parent, const Name (&names)[N]) {
    for (const Name& n : names) {
        QWidget* w = Find(parent, n.nId);
        // A number without a widget is skipped, so a dialog may lack some of the listed controls.
        if (w == nullptr) continue;
        const QString name = QString::fromUtf8(n.pszName);
        w->setAccessibleName(name);
        // An up-down's arrows are buttons of their own; an editable list's field is an edit.
        const QList<QToolButton*> arrows =
            w->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly);
        // Exactly two direct tool buttons mark an up-down. Their order in the child list decides
        // which one is called up, so that order must stay up first, then down.
        if (arrows.size() == 2) {
            arrows[0]->setAccessibleName(name + ", up");
            arrows[1]->setAccessibleName(name + ", down");
        }
        // A list that is not editable has no line edit, and the name on the list itself is enough.
        if (auto* list = qobject_cast<QComboBox*>(w); list != nullptr && list->lineEdit()) {
            list->lineEdit()->setAccessibleName(name);
            // The tooltip is copied as it stands now. Set it before this runs, because a later
            // change does not reach the description.
            list->lineEdit()->setAccessibleDescription(w->toolTip());
        }
    }
}

// Links the controls into a chain, each to the next one found. If the second of three is absent,
// the first is linked straight to the third, so a gap never breaks the order.
template <std::size_t N>
void ApplyOrder(QWidget& parent, const int (&order)[N], QWidget* last) {
    QWidget* previous = nullptr;
    for (const int id : order) {
        QWidget* w = Find(parent, id);
        if (w == nullptr) continue;
        if (previous != nullptr) QWidget::setTabOrder(previous, w);
        // Moves on only past a control that was found, which keeps the chain's end valid across
        // gaps.
        previous = w;
    }
    // Appends a widget that has no number of its own. Null for it, or a table with nothing found,
    // leaves the chain as it is.
    if (previous != nullptr && last != nullptr) QWidget::setTabOrder(previous, last);
}

}  // namespace

// The status line is found by its text name and becomes the last stop. If it is absent, the order
// ends with the last control found from the table.
void SetMainAccessibility(QWidget& dialog) {
    ApplyNames(dialog, kMainNames);
    ApplyOrder(dialog, kMainOrder,
               dialog.findChild<QWidget*>("status", Qt::FindDirectChildrenOnly));
}

// No extra widget follows here, so the chain ends with the table.
void SetSetupAccessibility(QWidget& setup) {
    ApplyNames(setup, kSetupNames);
    ApplyOrder(setup, kSetupOrder, nullptr);
}

}  // namespace tessaly
