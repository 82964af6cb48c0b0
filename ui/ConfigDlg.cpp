// The "General setup" dialog: its controls placed from dialog units, and the exchange of
// values between them and the Cconfig object.
#include "ui/ConfigDlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "platform/access/AccessibleLineEdit.h"
#include "platform/threads/MessageBox.h"
#include "ui/AccessibleNames.h"
#include "ui/Controls.h"
#include "ui/DialogUnits.h"
#include "ui/ResourceIds.h"
#include "ui/ToolTips.h"

namespace tessaly {
namespace {

constexpr int kDialogWidth = 345;   // dialog units
constexpr int kDialogHeight = 180;  // the original 106, the CAT row, "Low latency", the rig link
// These limits set the up-downs' ranges, the positions they start from and the widest number each
// edit box must have room for.
constexpr int kAvgLow = 1, kAvgHigh = 50;
constexpr int kFreqLow = 1, kFreqHigh = 3000;

// The row number is what m_cbWindow stores, so moving an entry changes what a stored value
// selects.
const QStringList kWindowItems{"None", "Hanning", "Haming", "Blackman"};
// The order of both scale lists must match kScaleX and kScaleY in ui/Config.cpp, because OnOK
// turns the chosen row into a factor by index. Row 3 here is "x5" and gives 5.0; row 2 of the Y
// list is "1/4" and gives 0.25.
const QStringList kScaleXItems{"x1", "x2", "x4", "x5", "x10"};
const QStringList kScaleYItems{"1/10", "1/5", "1/4", "1/2", "x1", "x2", "x4", "x5", "x10"};
// Row 0 must stay the rig default: FillCatControls selects it for a speed of 0, and
// TakeCatControls turns it back into 0.
const QStringList kCatBaudItems{kCatBaudDefault, "1200",  "2400",  "4800",  "9600",
                                "19200",         "38400", "57600", "115200"};

// The port list's items carry the device a COM number stands for in this role.
constexpr int kDeviceRole = Qt::UserRole + 1;

// Draws a port list item in the opened list with its device beside the COM number.
class CPortItemDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base call fills option->text from the item, so the device has to be appended after
        // it. The change is made to the drawing option; the item itself keeps a text such as
        // "COM1", which PortNumberOf compares exactly.
        QStyledItemDelegate::initStyleOption(option, index);
        const QString device = index.data(kDeviceRole).toString();
        if (!device.isEmpty()) option->text += QStringLiteral("   ") + device;
    }
};

// The control's number becomes its object name, by which Control finds it. The parent widget owns
// the box, so the returned pointer must not be used to delete it.
QCheckBox* MakeCheck(QWidget* parent, const char* text, int id) {
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(QString::number(id));
    return box;
}

// A drop-down list (no edit field).
QComboBox* MakeList(QWidget* parent, const QStringList& items, int id) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::number(id));
    list->addItems(items);
    return list;
}

CEditBox* MakeNumberEdit(QWidget* parent, int id) {
    auto* edit = new CEditBox(parent);
    edit->setObjectName(QString::number(id));
    edit->setAlignment(Qt::AlignRight);
    return edit;
}

// The edit box must be made first, since the up-down takes it as its buddy on construction.
CUpDown* MakeUpDown(QWidget* parent, CEditBox* buddy, int id) {
    auto* spin = new CUpDown(parent, buddy, true);
    spin->setObjectName(QString::number(id));
    return spin;
}

}  // namespace

// Keeps a reference to config, so the values object must outlive the dialog. Controls have to be
// created before LayoutControls can measure and place them. The lists are filled later by
// OnInitDialog, which DoModal runs before showing the dialog.
CconfigDlg::CconfigDlg(Cconfig& config, QWidget* parent, PortDescriber describe)
    : QDialog(parent), m_config(config), m_describe(std::move(describe)) {
    setWindowTitle(QString::fromUtf8(kSetupCaption));
    // Modal frame with caption and system menu.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);
    InstallAccessibility();
    CreateControls();
    LayoutControls();
    SetSetupToolTips(*this);
    SetSetupAccessibility(*this);
}

void CconfigDlg::CreateControls() {
    // Created in the order of the dialog's layout, which is also the order the Tab key follows.
    m_combo1096 = new QComboBox(this);
    m_combo1096->setObjectName(QString::number(IDC_SETUP_PORT));
    m_combo1096->setEditable(true);
    m_combo1096->setInsertPolicy(QComboBox::NoInsert);
    // A typed text must not be completed into an item: only a chosen item names a port.
    m_combo1096->setCompleter(nullptr);
    connect(m_combo1096, &QComboBox::activated, this, [this] { OnSelEndOk1096(); });
    // The view does not take ownership of a delegate, so the combo box is made its parent and
    // deletes it.
    m_combo1096->setItemDelegate(new CPortItemDelegate(m_combo1096));
    // This signal also fires while OnInitDialog fills the list. All the controls EnableCatControls
    // uses exist by then, and FillCatControls calls it once more when the rig and port lists are
    // complete.
    connect(m_combo1096, &QComboBox::currentTextChanged, this, &CconfigDlg::EnableCatControls);

    m_edit1100 = MakeNumberEdit(this, IDC_SETUP_AVG_EDIT);
    m_spin1101 = MakeUpDown(this, m_edit1100, IDC_SETUP_AVG_SPIN);
    m_combo1089 = MakeList(this, kWindowItems, IDC_SETUP_WINDOW);
    m_check1108 = MakeCheck(this, "go Tx on Pn", IDC_SETUP_TXONPN);
    m_check1103 = MakeCheck(this, "&Tx speech proc", IDC_SETUP_SPEECH);
    m_check1115 = MakeCheck(this, "shift Filter", IDC_SETUP_SHIFTFLT);
    m_check1116 = MakeCheck(this, "deconv", IDC_SETUP_DECONV);
    m_combo1097 = MakeList(this, {}, IDC_SETUP_DEVIN);
    m_combo1098 = MakeList(this, {}, IDC_SETUP_DEVOUT);
    m_check1105 = MakeCheck(this, "Scroll", IDC_SETUP_SCROLL);
    m_check1106 = MakeCheck(this, "Horizontal", IDC_SETUP_HORIZ);
    m_edit1112 = MakeNumberEdit(this, IDC_SETUP_F4_EDIT);
    m_spin1113 = MakeUpDown(this, m_edit1112, IDC_SETUP_F4_SPIN);
    m_edit1110 = MakeNumberEdit(this, IDC_SETUP_F3_EDIT);
    m_spin1111 = MakeUpDown(this, m_edit1110, IDC_SETUP_F3_SPIN);
    m_edit1107 = MakeNumberEdit(this, IDC_SETUP_F2_EDIT);
    m_spin1109 = MakeUpDown(this, m_edit1107, IDC_SETUP_F2_SPIN);
    m_edit1102 = MakeNumberEdit(this, IDC_SETUP_F1_EDIT);
    m_spin1104 = MakeUpDown(this, m_edit1102, IDC_SETUP_F1_SPIN);
    m_check1114 = MakeCheck(this, "&DTMF", IDC_SETUP_DTMF);
    m_combo1091 = MakeList(this, kScaleXItems, IDC_SETUP_SCALEX);
    m_combo1090 = MakeList(this, kScaleYItems, IDC_SETUP_SCALEY);

    // The rig list is long: typing any part of a name narrows it.
    m_comboCatRig = new QComboBox(this);
    m_comboCatRig->setObjectName(QString::number(IDC_SETUP_CATRIG));
    m_comboCatRig->setEditable(true);
    m_comboCatRig->setInsertPolicy(QComboBox::NoInsert);
    // The completer belongs to the edit field, so it exists only after setEditable(true). The item
    // texts end with the model number in brackets, so typing that number finds a rig too.
    m_comboCatRig->completer()->setFilterMode(Qt::MatchContains);
    m_comboCatRig->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    m_comboCatRig->completer()->setCompletionMode(QCompleter::PopupCompletion);
    connect(m_comboCatRig, &QComboBox::currentTextChanged, this, &CconfigDlg::EnableCatControls);
    m_comboCatPort = new QComboBox(this);
    m_comboCatPort->setObjectName(QString::number(IDC_SETUP_CATPORT));
    m_comboCatPort->setEditable(true);
    m_comboCatPort->setInsertPolicy(QComboBox::NoInsert);
    m_comboCatBaud = MakeList(this, kCatBaudItems, IDC_SETUP_CATBAUD);
    m_checkLowLatency = MakeCheck(this, "Low latency", IDC_SETUP_LOWLAT);
    CreateRigControls();

    m_buttonOk = new QPushButton("OK", this);
    m_buttonOk->setObjectName(QString::number(IDC_SETUP_OK));
    // Enter presses the default button, which leads to OnOK and stores the values.
    m_buttonOk->setDefault(true);
    m_buttonCancel = new QPushButton("Cancel", this);
    m_buttonCancel->setObjectName(QString::number(IDC_SETUP_CANCEL));
    // Push buttons in a dialog are auto-default unless told otherwise. Without this line, Enter
    // with the focus on Cancel would discard the input instead of running OK.
    m_buttonCancel->setAutoDefault(false);
    connect(m_buttonOk, &QPushButton::clicked, this, &CconfigDlg::OnOK);
    connect(m_buttonCancel, &QPushButton::clicked, this, &CconfigDlg::reject);

    // The entries must be complete before TrackSpin connects to them. Each position starts at the
    // low limit and is replaced in OnInitDialog once the real value has been set.
    m_spins = {Spin{m_spin1101, m_edit1100, kAvgLow}, Spin{m_spin1104, m_edit1102, kFreqLow},
               Spin{m_spin1109, m_edit1107, kFreqLow}, Spin{m_spin1111, m_edit1110, kFreqLow},
               Spin{m_spin1113, m_edit1112, kFreqLow}};
    // The loop must go by reference: TrackSpin's connection keeps referring to the entry, and a
    // loop copy would be gone after its turn. The entries live in a member array, so they do not
    // move while the dialog exists.
    for (Spin& spin : m_spins) TrackSpin(spin);
}

// Works in two passes: first the units are grown until the measured contents fit, then everything
// is placed with the final units. Positions here are dialog units, so a new control needs an entry
// in the table, not pixel coordinates.
void CconfigDlg::LayoutControls() {
    auto label = [this](const char* text) { return new QLabel(QString::fromUtf8(text), this); };
    QLabel* labelPort = label("PTT com port");
    QLabel* labelAvg = label("# smpl to average");
    QLabel* labelWindow = label("Windowing Function");
    auto* groupSound = new QGroupBox("Soundcard selection", this);
    groupSound->setObjectName(QString::number(IDC_SETUP_SNDGROUP));
    QLabel* labelIn = label("In");
    QLabel* labelOut = label("Out");
    auto* groupWaterfall = new QGroupBox("Waterfall display", this);
    auto* groupQuatro = new QGroupBox(" Quatro display ", this);
    QLabel* labelX = label("X");
    QLabel* labelY = label("Y");
    QLabel* labelRig = label("Rig");
    QLabel* labelCatPort = label("CAT port");
    QLabel* labelBaud = label("Baud");

    // The layout of dialog 151: x, y, width, height in dialog units. The lists' heights are
    // those of their closed fields. Up-downs follow separately: they take the right end of
    // their buddy's rectangle.
    std::vector<Placement> placements{
        {m_combo1096, 7, 7, 37, 12, false},
        {labelPort, 47, 9, 51, 9, true},
        {labelAvg, 39, 29, 58, 10, true},
        {m_combo1089, 7, 48, 49, 12, true},
        {labelWindow, 60, 50, 70, 10, true},
        {m_check1108, 8, 68, 54, 10, true},
        {m_check1103, 66, 68, 65, 10, true},
        {m_check1115, 8, 81, 54, 10, true},
        {m_check1116, 66, 83, 40, 10, true},
        {groupSound, 97, 3, 151, 39, true},
        {labelIn, 104, 13, 13, 12, true},
        {m_combo1097, 122, 12, 121, 12, false},
        {labelOut, 104, 26, 13, 12, true},
        {m_combo1098, 122, 27, 121, 12, false},
        {groupWaterfall, 137, 41, 62, 42, true},
        {m_check1105, 145, 53, 40, 10, true},
        {m_check1106, 145, 68, 47, 10, true},
        {groupQuatro, 251, 3, 87, 80, true},
        {m_check1114, 298, 23, 33, 10, true},
        {m_combo1091, 298, 42, 29, 12, true},
        {labelX, 330, 42, 8, 12, true},
        {m_combo1090, 298, 61, 29, 12, true},
        {labelY, 330, 61, 8, 12, true},
        {m_buttonOk, 164, 86, 35, 13, true},
        {m_buttonCancel, 216, 86, 35, 13, true},
        {labelRig, 7, 106, 16, 9, true},
        {m_comboCatRig, 24, 104, 106, 12, false},
        {labelCatPort, 134, 106, 28, 9, true},
        {m_comboCatPort, 163, 104, 90, 12, false},
        {labelBaud, 257, 106, 18, 9, true},
        {m_comboCatBaud, 276, 104, 62, 12, true},
        {m_checkLowLatency, 8, 121, 60, 10, true},
    };
    // The rig link's rows join the same table, so their captions take part in the growth and they
    // are placed at the same scale as the rest.
    for (const Placement& p : RigPlacements()) placements.push_back(p);
    struct Buddied {
        CUpDown* pSpin;
        CEditBox* pEdit;
        int x, y, cx, cy;  // the buddy's rectangle
        int cxSpin;        // the up-down's width
    };
    // The last two numbers of a row are the height and the up-down's share of the width. For the
    // average, 30 units are split into 14 for the edit box and 16 for the up-down; for F1 to F4,
    // 31 are split into 20 and 11.
    const std::vector<Buddied> buddied{
        {m_spin1101, m_edit1100, 7, 26, 30, 14, 16},
        {m_spin1113, m_edit1112, 258, 12, 31, 14, 11},
        {m_spin1111, m_edit1110, 258, 30, 31, 14, 11},
        {m_spin1109, m_edit1107, 258, 48, 31, 14, 11},
        {m_spin1104, m_edit1102, 258, 66, 31, 14, 11},
    };

    // Units from the dialog's font, grown by one common factor until every caption fits the
    // local style (its check box indicators, list arrows and margins are larger than those the
    // layout was drawn for).
    CDialogUnits units(font());
    // Lists whose texts are filled in later are marked false, as they have nothing useful to
    // measure yet and long device or rig names would inflate the whole dialog.
    for (const Placement& p : placements) {
        if (p.bFitCaption) units.Fit(p.cx, p.cy, CaptionSize(p.pWidget));
    }
    const QFontMetrics metrics = fontMetrics();
    // The port list is filled later: it must hold its widest possible item.
    const int arrow = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_combo1096);
    units.Fit(37, 0,
              QSize(std::max(metrics.horizontalAdvance("None"), metrics.horizontalAdvance("COM4")) +
                        arrow + 16,
                    0));
    for (const Buddied& b : buddied) {
        // The upper limit has the most digits: "50" for the average and "3000" for a frequency.
        // Only the part of the rectangle left of the up-down is available for it.
        const QString widest = QString::number(b.pSpin == m_spin1101 ? kAvgHigh : kFreqHigh);
        units.Fit(b.cx - b.cxSpin, 0, QSize(metrics.horizontalAdvance(widest) + 10, 0));
    }
    // Edit boxes and lists need the text height with their frames.
    units.Fit(0, 12, QSize(0, std::max(m_combo1089->sizeHint().height(), metrics.height() + 6)));

    // No Fit call may come after this point, or controls already placed would keep the smaller
    // scale.
    for (const Placement& p : placements) PlaceWidget(p.pWidget, units, p.x, p.y, p.cx, p.cy);
    for (const Buddied& b : buddied) {
        PlaceWidget(b.pEdit, units, b.x, b.y, b.cx - b.cxSpin, b.cy);
        // The up-down ends where the buddy's rectangle ends. For the average it starts at 7 + 30 -
        // 16 = 21 and reaches 37, which is also 7 + 30.
        PlaceWidget(b.pSpin, units, b.x + b.cx - b.cxSpin, b.y, b.cxSpin, b.cy);
    }
    // Later siblings lie on top of earlier ones, and the group boxes are made after the controls
    // they surround. Left there, they would take the mouse clicks meant for those controls.
    for (QGroupBox* group : {groupSound, groupWaterfall, groupQuatro}) group->lower();

    // The device names may be longer than the lists: the opened list is as wide as they need.
    for (QComboBox* list : {m_combo1097, m_combo1098, m_combo1096, m_comboCatRig, m_comboCatPort}) {
        list->view()->setTextElideMode(Qt::ElideNone);
    }

    // The size uses the grown units, so it stays in step with the placed controls.
    setFixedSize(units.X(kDialogWidth), units.Y(kDialogHeight));
}

void CconfigDlg::TrackSpin(Spin& spin) {
    // The position follows the buddy's text while that is a number within the range.
    connect(spin.pEdit, &CEditBox::changed, this, [&spin] {
        // Position gives nothing for text that is no number in range, and the last good value then
        // stays. When a frequency's text goes from 500 to 5000, above the limit of 3000, nPos
        // remains 500 and OnOK stores 500.
        if (const std::optional<int> pos = spin.pSpin->Position()) spin.nPos = *pos;
    });
}

// The argument must be one of the five up-downs in m_spins, because the search result is
// dereferenced directly.
CconfigDlg::Spin& CconfigDlg::SpinOf(CUpDown* spin) {
    return *std::find_if(m_spins.begin(), m_spins.end(),
                         [spin](const Spin& s) { return s.pSpin == spin; });
}

// Looks among the dialog's direct children, so widgets inside a combo box are not considered.
// Gives nullptr when no control has that number.
QWidget* CconfigDlg::Control(int id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

// Both directions run over the same two tables, so a new check box or index list needs one row
// here to be loaded and stored. Ports, sound cards, up-downs, CAT and rig link values are handled
// elsewhere.
void CconfigDlg::DoDataExchange(bool bSaveAndValidate) {
    const std::pair<QCheckBox*, int*> checks[] = {
        {m_check1103, &m_config.m_chkTxSpeechProc}, {m_check1105, &m_config.m_chkScroll},
        {m_check1106, &m_config.m_chkHorizontal},   {m_check1108, &m_config.m_chkTxOnPn},
        {m_check1114, &m_config.m_chkDtmf},         {m_check1115, &m_config.m_chkShiftFilter},
        {m_check1116, &m_config.m_chkDeconv},       {m_checkLowLatency, &m_config.m_chkLowLatency},
    };
    const std::pair<QComboBox*, int*> lists[] = {
        {m_combo1089, &m_config.m_cbWindow},
        {m_combo1090, &m_config.m_cbScaleY},
        {m_combo1091, &m_config.m_cbScaleX},
    };
    if (bSaveAndValidate) {
        for (const auto& [box, value] : checks) *value = box->isChecked() ? 1 : 0;
        // A list with nothing selected stores -1, for which the scale lookups in OnOK give 1.0.
        for (const auto& [list, value] : lists) *value = list->currentIndex();
    } else {
        for (const auto& [box, value] : checks) box->setChecked(*value != 0);
        // An index outside the list selects nothing.
        for (const auto& [list, value] : lists) {
            list->setCurrentIndex(*value < list->count() ? *value : -1);
        }
    }
}

// Must run before the dialog is shown, and reads the values object without OK being involved. The
// port list is filled before the CAT row because the row's enabled state depends on the chosen
// port item.
bool CconfigDlg::OnInitDialog() {
    DoDataExchange(false);
    FillPortList();
    FillCatControls();
    FillRigControls();
    FillDeviceList(m_combo1097, m_config.m_strDevIn, m_config.m_nDevInCount, m_config.m_nDevInSel);
    FillDeviceList(m_combo1098, m_config.m_strDevOut, m_config.m_nDevOutCount,
                   m_config.m_nDevOutSel);

    // The range has to be set before the position, which is clipped to it: an average of 80
    // becomes 50.
    m_spin1101->SetRange(kAvgLow, kAvgHigh);
    m_spin1101->SetPos(m_config.m_nAvg);
    // The array order ties each up-down to its entry in m_nQuatroFreq; OnOK uses the same order to
    // store them.
    CUpDown* freqSpins[] = {m_spin1104, m_spin1109, m_spin1111, m_spin1113};  // F1..F4
    for (std::size_t i = 0; i < 4; ++i) {
        freqSpins[i]->SetRange(kFreqLow, kFreqHigh);
        freqSpins[i]->SetPos(m_config.m_nQuatroFreq[i]);
    }
    // SetPos clips to the range; what it wrote is the position.
    for (Spin& spin : m_spins) spin.nPos = spin.pSpin->Position().value_or(spin.pSpin->Low());

    m_combo1089->setCurrentIndex(m_config.m_cbWindow < m_combo1089->count() ? m_config.m_cbWindow
                                                                            : -1);
    m_combo1096->setFocus();
    return true;
}

void CconfigDlg::FillPortList() {
    QComboBox* list = m_combo1096;
    list->clear();
    // A sorted list: every item goes where the order of the texts puts it.
    auto insertSorted = [list](const QString& text) {
        int at = 0;
        while (at < list->count() &&
               QString::compare(list->itemText(at), text, Qt::CaseInsensitive) <= 0) {
            ++at;
        }
        // Returns the row used, since the device must be attached to exactly that item. "None"
        // goes in first, then "CAT (Hamlib)" lands before it, and "COM1" goes between the two.
        list->insertItem(at, text);
        return at;
    };
    insertSorted("None");
    insertSorted(kCatPttItem);
    QStringList tips;
    int widest = 0;
    for (int n = 1; n <= kComPorts; ++n) {
        // A port that was not found gets no item, so a stored choice of it cannot be selected
        // below.
        if (m_config.m_bComPresent[static_cast<std::size_t>(n - 1)] == 0) continue;
        const QString text = QStringLiteral("COM%1").arg(n);
        const QString device = m_describe ? QString::fromStdString(m_describe(n)) : QString();
        const int at = insertSorted(text);
        if (!device.isEmpty()) {
            // The device is kept as item data instead of text: one role feeds the tooltip, the
            // other the delegate that draws it in the opened list.
            list->setItemData(at, device, Qt::ToolTipRole);
            list->setItemData(at, device, kDeviceRole);
            tips << text + ": " + device;
            widest = std::max(widest, list->fontMetrics().horizontalAdvance(text + "   " + device));
        }
    }
    list->setToolTip(tips.join('\n'));
    list->view()->setMinimumWidth(
        std::max(widest, list->fontMetrics().horizontalAdvance(kCatPttItem)) + 24);

    // The first item whose text begins with the port's name, ignoring case; none when the
    // port is not in the list.
    const QString wanted = m_config.m_bCatPtt != 0 ? QString::fromUtf8(kCatPttItem)
                           : m_config.m_nComPort == 0
                               ? QStringLiteral("None")
                               : QStringLiteral("COM%1").arg(m_config.m_nComPort);
    // If nothing matches, SelectedPortText is empty and OnOK stores port 0.
    list->setCurrentIndex(list->findText(wanted, Qt::MatchStartsWith));
}

void CconfigDlg::FillCatControls() {
    const CatPttSettings& cat = m_config.m_catPtt;
    m_comboCatRig->clear();
    int widest = 0;
    for (const RigModelInfo& rig : ListRigModels()) {
        const QString text =
            QStringLiteral("%1 %2 (%3)")
                .arg(QString::fromStdString(rig.strMaker), QString::fromStdString(rig.strModel))
                .arg(rig.nModel);
        // The model number is stored with the item, so TakeCatControls need not parse it from the
        // text. Having it in the text as well keeps rigs of the same name apart when they are
        // looked up by text.
        m_comboCatRig->addItem(text, rig.nModel);
        widest = std::max(widest, m_comboCatRig->fontMetrics().horizontalAdvance(text));
    }
    m_comboCatRig->view()->setMinimumWidth(widest + 24);
    // A model missing from the list gives -1 and no selection; TakeCatControls then finds no rig
    // by text and leaves the stored model alone.
    m_comboCatRig->setCurrentIndex(m_comboCatRig->findData(cat.nRigModel));

    m_comboCatPort->clear();
    for (const std::string& device : m_config.m_strSerialDevices) {
        m_comboCatPort->addItem(QString::fromStdString(device));
    }
    const QString rigctld = QStringLiteral("localhost:%1").arg(kRigctldDefaultPort);
    // A serial device list that already holds this address must not show it twice.
    if (m_comboCatPort->findText(rigctld) < 0) m_comboCatPort->addItem(rigctld);
    // The field is editable, so a stored port that is not among the items still appears as text.
    m_comboCatPort->setCurrentText(QString::fromStdString(cat.strPort));

    m_comboCatBaud->clear();
    m_comboCatBaud->addItems(kCatBaudItems);
    // Zero selects row 0, the rig default. A speed of 9600 is found at row 4; one that is not
    // listed gives -1 and is added below.
    int baud = cat.nBaud > 0 ? m_comboCatBaud->findText(QString::number(cat.nBaud)) : 0;
    if (baud < 0) {
        // Keeps an unlisted speed from being lost on OK. With nine standard rows, 14400 becomes
        // row 9, and TakeCatControls reads it back from the item's text.
        m_comboCatBaud->addItem(QString::number(cat.nBaud));
        baud = m_comboCatBaud->count() - 1;
    }
    m_comboCatBaud->setCurrentIndex(baud);
    EnableCatControls();
}

void CconfigDlg::EnableCatControls() {
    // The rig is set up here for PTT by CAT and for the rig link alike.
    const bool cat = m_combo1096->currentText() == QString::fromUtf8(kCatPttItem) ||
                     (m_checkRigLink != nullptr && m_checkRigLink->isChecked());
    m_comboCatRig->setEnabled(cat);
    m_comboCatPort->setEnabled(cat);
    // A rigctld has its own serial speed.
    const int rig = m_comboCatRig->findText(m_comboCatRig->currentText());
    // The rig is looked up from the field's text, as the user may have typed it; a partial name
    // matches no item and counts as a serial rig here.
    const bool network = rig >= 0 && m_comboCatRig->itemData(rig).toInt() == kRigModelNetRigctl;
    m_comboCatBaud->setEnabled(cat && !network);
}

// Reads the row even when it is disabled, so rig, port and speed are kept while PTT uses a COM
// port and the rig link is off.
void CconfigDlg::TakeCatControls() {
    m_config.m_bCatPtt = SelectedPortText() == QString::fromUtf8(kCatPttItem) ? 1 : 0;
    CatPttSettings& cat = m_config.m_catPtt;
    // Only a rig of the list is taken; text that names none keeps the rig there was.
    const int rig = m_comboCatRig->findText(m_comboCatRig->currentText());
    if (rig >= 0) cat.nRigModel = m_comboCatRig->itemData(rig).toInt();
    const QString port = m_comboCatPort->currentText().trimmed();
    // An emptied field leaves the stored port as it was, instead of storing an empty name.
    if (!port.isEmpty()) cat.strPort = port.toStdString();
    const int baud = m_comboCatBaud->currentIndex();
    // Row 0 and no selection both mean the rig default, stored as 0.
    cat.nBaud = baud > 0 ? m_comboCatBaud->itemText(baud).toInt() : 0;
}

// The row of an item equals the device's position in names, and OnOK stores that row as the chosen
// card. The items must therefore not be sorted or filtered.
void CconfigDlg::FillDeviceList(QComboBox* list, const std::array<std::string, kMaxDevices>& names,
                                int count, int selected) {
    list->clear();
    // The count is limited to the array's size before it is used as an index. A count of 7 shows 5
    // devices, and a negative one shows none.
    const int shown = std::clamp(count, 0, kMaxDevices);
    int widest = 0;
    for (int i = 0; i < shown; ++i) {
        const QString name = QString::fromStdString(names[static_cast<std::size_t>(i)]);
        list->addItem(name);
        list->setItemData(i, name, Qt::ToolTipRole);
        widest = std::max(widest, list->fontMetrics().horizontalAdvance(name));
    }
    list->view()->setMinimumWidth(widest + 24);
    // A selection beyond the shown rows becomes -1, meaning no card; -1 itself passes through
    // unchanged.
    list->setCurrentIndex(selected < shown ? selected : -1);
}

QString CconfigDlg::SelectedPortText() const {
    const int index = m_combo1096->currentIndex();
    if (index < 0) return {};
    const QString text = m_combo1096->itemText(index);
    // Typing in the field can leave the current index where it was, so the text is checked too.
    // With COM2 selected and the field changed to "COM2x", the result is empty and no port is
    // stored.
    return m_combo1096->currentText() == text ? text : QString();
}

// "None", "CAT (Hamlib)" and an empty text all give 0, so choosing CAT also clears the COM port.
// The comparison is case-sensitive: "com1" gives 0.
int CconfigDlg::PortNumberOf(const QString& text) {
    for (int n = 1; n <= kComPorts; ++n) {
        if (text == QStringLiteral("COM%1").arg(n)) return n;
    }
    return 0;
}

// This is where the dialog writes its values back, with no step that can refuse and keep it open.
// Unusable input has already been handled by keeping the last good position or the stored value.
void CconfigDlg::OnOK() {
    m_config.m_nAvg = SpinOf(m_spin1101).nPos;
    CUpDown* freqSpins[] = {m_spin1104, m_spin1109, m_spin1111, m_spin1113};  // F1..F4
    for (std::size_t i = 0; i < 4; ++i) m_config.m_nQuatroFreq[i] = SpinOf(freqSpins[i]).nPos;
    m_config.m_nComPort = PortNumberOf(SelectedPortText());
    TakeCatControls();
    TakeRigControls();
    m_config.m_nDevInSel = m_combo1097->currentIndex();
    m_config.m_nDevOutSel = m_combo1098->currentIndex();
    DoDataExchange(true);
    // The factors come from the indices that DoDataExchange(true) has just stored, so that call
    // must come first. Choosing "x4" stores row 2 and gives 4.0.
    m_config.m_fScaleX = Cconfig::ScaleXFactor(m_config.m_cbScaleX);
    m_config.m_fScaleY = Cconfig::ScaleYFactor(m_config.m_cbScaleY);
    // The base class must be named: this class's own accept calls OnOK, and an unqualified call
    // would recurse without end.
    QDialog::accept();
}

// The constructor does not load the lists and positions, so showing the dialog with exec alone
// would leave them unfilled.
int CconfigDlg::DoModal() {
    OnInitDialog();
    return exec();
}

int RunGeneralSetup(Cconfig& config, QWidget* parent, const std::function<void()>& applySetup,
                    PortDescriber describe) {
    std::unique_ptr<CconfigDlg> dialog;
    // Without the widget application (or without memory) there is no dialog to show.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        // Only lack of memory is turned into the message and the result -1; other exceptions pass
        // on to the caller.
        try {
            dialog = std::make_unique<CconfigDlg>(config, parent, std::move(describe));
        } catch (const std::bad_alloc&) {
            dialog.reset();
        }
    }
    if (!dialog) {
        ShowMessageBox(kSetupCreateFailed, kAppName, MsgIcon::None);
        return -1;
    }
    const int result = dialog->DoModal();
    // The dialog is destroyed before applySetup runs, so the callback works from the values in
    // config and must not rely on the dialog or its controls.
    dialog.reset();
    // After Cancel the callback is skipped, as OnOK has not run and the dialog has stored nothing.
    // An empty callback is allowed.
    if (result == QDialog::Accepted && applySetup) applySetup();
    return result;
}

}  // namespace tessaly
