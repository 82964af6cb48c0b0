// The main dialog's window: its controls placed from dialog units, its menu bar, and the
// connections from each control's notification to that control's handler.
#include "ui/KelvoDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <algorithm>
#include <vector>

#include "dsp/Filter.h"
#include "dsp/MikeConf.h"
#include "platform/access/AccessibleLineEdit.h"
#include "ui/AppIcon.h"
#include "ui/GraphFeed.h"
#include "ui/KelvoDlgSession.h"
#include "ui/ToolTips.h"

namespace tessaly {
namespace {

// Both sizes are in dialog units and become pixels only at the end of LayoutControls, when the
// unit size is settled. The height covers the control rows alone: the lowest one, the noise
// reduction depth, starts at 103 and is 11 high, which gives 114. The menu bar and the status line
// are added in pixels, so a new row below 114 needs a larger value here.
constexpr int kDialogWidth = 301;  // dialog units
constexpr int kDialogHeight = 114;

// One placed control: its widget and its rectangle in dialog units.
struct Placement {
    // Not owned: the widget is a child of the dialog, and the table lives only while
    // LayoutControls runs.
    QWidget* pWidget;
    int x, y, cx, cy;
    // Set for controls with a fixed text. Edit boxes, sliders, the spin controls and the list have
    // no caption to measure and leave the unit size alone.
    bool bFitCaption;  // grow the units until this control's caption fits
};

// The number is stored in decimal as the object name, which is how Control finds the widget again.
// Two widgets of the dialog with the same number would make that lookup ambiguous.
QCheckBox* MakeCheck(QWidget* parent, const char* text, int id) {
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(QString::number(id));
    return box;
}

// A push button that stays down while checked. Auto-default is switched off because a push button
// in a QDialog has it on by default, and Enter pressed in an edit box could then click one, "&Tx"
// for example.
QPushButton* MakePushCheck(QWidget* parent, const char* text, int id) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setCheckable(true);
    button->setAutoDefault(false);
    button->setObjectName(QString::number(id));
    return button;
}

}  // namespace

// Builds the window only. The session and its live parts come later, in OnInitDialog, so the
// pointers to them are still null while this runs.
CKelvoDlg::CKelvoDlg(QWidget* parent) : QDialog(parent) {
    InstallAccessibility();
    setWindowTitle(QString::fromUtf8(kDialogCaption));
    setWindowIcon(AppIcon());
    // Caption, system menu and minimise box; no maximise box; fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The order matters from here on. The layout measures the controls and the menu bar, so both
    // must exist by then; the key binding needs the menu's actions and the "On/Off" button.
    // Handlers are connected after the controls have their first values, so setting the noise
    // reduction depth does not reach OnNrChanged during construction.
    CreateControls();
    CreateMenu();
    LayoutControls();
    ConnectHandlers();
    BindKeys();
    SetMainToolTips(*this);
    SetUpAccessibility();
}

// Creates the controls whose pointers are kept in KelvoDlgControls. Each is a child of the dialog,
// so Qt deletes it with the window. Positions are left to LayoutControls, and nothing is connected
// yet.
void CKelvoDlg::CreateControls() {
    m_edit1062 = new CEditBox(this);
    m_slider1007 = new CSlider(this);
    m_edit1063 = new CEditBox(this);
    m_slider1002 = new CSlider(this);
    m_edit1069 = new CEditBox(this);
    m_edit1069->setAlignment(Qt::AlignRight);
    m_slider1059 = new CSlider(this);
    m_edit1068 = new CEditBox(this);
    m_edit1068->setAlignment(Qt::AlignRight);
    // Takes the edit box it works on as an argument, so m_edit1068 has to be created first; before
    // that the pointer is null.
    m_spin1070 = new CUpDown(this, m_edit1068, true);
    m_check1072 = MakePushCheck(this, "AFC", IDC_AFC);
    m_check1116 = MakeCheck(this, "S/N", IDC_SNR);
    m_check1066 = MakeCheck(this, "stop", IDC_STOP);
    m_check1065 = MakeCheck(this, "pass", IDC_PASS);
    m_check1110 = new CProgramCheck("P1", this);
    m_check1111 = new CProgramCheck("P2", this);
    m_check1112 = new CProgramCheck("P3", this);
    m_check1092 = MakeCheck(this, "loop", IDC_LOOP);
    m_combo1113 = new QComboBox(this);
    m_combo1113->setEditable(true);
    // The field is editable, but text typed into it is not added to the list, so the list keeps
    // its four entries and their positions.
    m_combo1113->setInsertPolicy(QComboBox::NoInsert);
    m_combo1113->addItems({"FFT", "w-falls", "QuatroF", "OFF"});
    m_check1073 = MakeCheck(this, "log", IDC_LOG);
    m_check1067 = MakeCheck(this, "avrg", IDC_AVRG);
    m_edit1081 = new CEditBox(this);
    m_edit1081->setAlignment(Qt::AlignRight);
    m_slider1060 = new CSlider(this);
    m_check1047 = new CProgramCheck("<>", this);
    m_check1046 = MakePushCheck(this, "shift", IDC_SHIFT);
    m_check1091 = MakeCheck(this, "Notcher", IDC_NOTCHER);
    m_check1090 = MakeCheck(this, "Mute", IDC_MUTE);
    m_check1075 = MakeCheck(this, "Output", IDC_OUTPUT);
    m_check1045 = MakePushCheck(this, "&Tx", IDC_TX);
    m_check1044 = MakePushCheck(this, "On/Off", IDC_ONOFF);
    m_checkNr = MakeCheck(this, "NR", IDC_NR);
    m_spinNrDepth = new QSpinBox(this);
    m_spinNrDepth->setObjectName(QString::number(IDC_NR_DEPTH));
    // The range goes before the value because QSpinBox clamps a value to the range in force when
    // it is set.
    m_spinNrDepth->setRange(kNrDepthMin, kNrDepthMax);
    m_spinNrDepth->setValue(kNrDepthDefault);
    m_spinNrDepth->setSuffix(" dB");

    // These controls are built without a number, so they get it here, in the same decimal form the
    // two helpers use. A control left out of both ways cannot be found through Control.
    const std::vector<std::pair<QWidget*, int>> named{{m_edit1062, IDC_PASSHIGH_EDIT},
                                                      {m_slider1007, IDC_PASSHIGH_SLIDER},
                                                      {m_edit1063, IDC_PASSLOW_EDIT},
                                                      {m_slider1002, IDC_PASSLOW_SLIDER},
                                                      {m_edit1069, IDC_STOPFREQ_EDIT},
                                                      {m_slider1059, IDC_STOPFREQ_SLIDER},
                                                      {m_spin1070, IDC_STOPWIDTH_SPIN},
                                                      {m_edit1068, IDC_STOPWIDTH_EDIT},
                                                      {m_check1110, IDC_P1},
                                                      {m_check1111, IDC_P2},
                                                      {m_check1112, IDC_P3},
                                                      {m_combo1113, IDC_DISPLAY},
                                                      {m_edit1081, IDC_SHIFT_EDIT},
                                                      {m_slider1060, IDC_SHIFT_SLIDER},
                                                      {m_check1047, IDC_NEGATE}};
    for (const auto& [widget, id] : named) widget->setObjectName(QString::number(id));
    // These four are not made by MakePushCheck, so they need the same protection against being
    // clicked by Enter.
    for (auto* button : {m_check1110, m_check1111, m_check1112, m_check1047}) {
        button->setAutoDefault(false);
    }
}

void CKelvoDlg::CreateMenu() {
    m_pMenuBar = new QMenuBar(this);
    // Keeps the bar inside the window even on desktops with a global menu bar. LayoutControls
    // reserves its height above the controls and sets its geometry itself.
    m_pMenuBar->setNativeMenuBar(false);
    // Adds one item to a menu or, when menu is null, directly to the bar. The number becomes the
    // object name for MenuCommand, and a key written after a tab in the text is picked up later by
    // BindKeys.
    auto add = [this](QMenu* menu, int id, const char* text, bool enabled) {
        QAction* action = menu != nullptr ? menu->addAction(QString::fromUtf8(text))
                                          : m_pMenuBar->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::number(id));
        action->setData(id);
        action->setEnabled(enabled);
        return action;
    };

    QMenu* file = m_pMenuBar->addMenu("&File");
    connect(add(file, ID_FILE_SELECT, "&Select file\tCtrl+F", true), &QAction::triggered, this,
            &CKelvoDlg::OnFileSelect);
    connect(add(file, ID_FILE_PLAY, "&Play\tCtrl+P", true), &QAction::triggered, this,
            &CKelvoDlg::OnFilePlay);
    // Added: the menu's way to end a recording or a playback.
    connect(add(file, ID_FILE_STOP, "S&top", false), &QAction::triggered, this,
            &CKelvoDlg::OnFileStop);
    file->addSeparator();
    connect(add(file, ID_FILE_RECORD, "&Record\tCtrl+S", true), &QAction::triggered, this,
            &CKelvoDlg::OnFileRecord);
    // Created gray and connected to nothing; OnInitMenu grays it again at each opening of a menu.
    add(file, ID_FILE_SAVEAS, "Save As \tCtrl+A", false);
    file->addSeparator();
    connect(add(file, ID_FILE_EXIT, "E&xit", true), &QAction::triggered, this,
            &CKelvoDlg::OnFileExit);

    QMenu* control = m_pMenuBar->addMenu("&Control");
    connect(add(control, ID_CONTROL_PLAY, "Play Control", true), &QAction::triggered, this,
            &CKelvoDlg::OnPlayControl);
    connect(add(control, ID_CONTROL_RECORD, "Record Control", true), &QAction::triggered, this,
            &CKelvoDlg::OnRecordControl);
    control->addSeparator();
    add(control, ID_CONTROL_SNAPSHOT, "Noise Snapshot", false);

    // With no menu given, this sits on the bar itself and acts on a click instead of dropping a
    // list. It therefore does not cause OnInitMenu to run.
    connect(add(nullptr, ID_GENERAL_SETUP, "&General setup", true), &QAction::triggered, this,
            &CKelvoDlg::OnGeneralSetup);
    add(nullptr, ID_VOICE_PROCESSOR, "&Voice Processor", false);

    QMenu* help = m_pMenuBar->addMenu("&Help");
    connect(add(help, ID_HELP_MANUAL, "&Manual", true), &QAction::triggered, this,
            &CKelvoDlg::OnHelpManual);
    // The window manager's own menu cannot be extended, so the about box is reached here only.
    connect(add(help, ID_HELP_ABOUT, "&About", true), &QAction::triggered, this,
            &CKelvoDlg::OnAbout);

    // Item states are brought up to date just before a menu appears, so nothing has to touch the
    // menu when the transport changes in between.
    for (QMenu* menu : {file, control, help}) {
        connect(menu, &QMenu::aboutToShow, this, &CKelvoDlg::OnInitMenu);
    }
}

void CKelvoDlg::BindKeys() {
    // The key an item names after its tab ("&Play\tCtrl+P") is bound to it. The keys act from
    // every window of the program (the display window too) unless a modal dialog is open.
    for (QAction* action : m_pMenuBar->findChildren<QAction*>()) {
        // For "&Play\tCtrl+P" the tab is at index 5 and the text from index 6, "Ctrl+P", becomes
        // the shortcut. The search also returns separators and the menus' own title actions; they
        // have no tab, so the index is -1 and they get no key. "Save As" receives its key too, but
        // a disabled action does not respond to it.
        const QString text = action->text();
        const qsizetype tab = text.indexOf('\t');
        if (tab >= 0) action->setShortcut(QKeySequence::fromString(text.mid(tab + 1)));
        // Set on items without a key as well, because "E&xit" and "&Manual" receive theirs only
        // after this loop.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    // Added keys: the menu shows them beside the items' texts.
    MenuCommand(ID_FILE_EXIT)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // MenuCommand can return null, but CreateMenu has already added both items bound here.
    // Removing either from the menu means removing its binding too.
    MenuCommand(ID_HELP_MANUAL)->setShortcut(QKeySequence::fromString(kManualKey));
    m_pOnOffKey = new QShortcut(QKeySequence::fromString(kOnOffKey), this);
    m_pOnOffKey->setContext(Qt::ApplicationShortcut);
    // click() flips the check state and emits clicked, so the key takes the same path as the mouse
    // and OnBnClicked1044 sees the new state. Calling setChecked instead would change the button
    // without running the handler.
    connect(m_pOnOffKey, &QShortcut::activated, m_check1044, &QPushButton::click);
}

// Works in two passes: the first finds one unit size that suits all captions, the second places
// everything with it. The buttons, labels and group boxes that have no member pointer are also
// created here, and those buttons are connected on the spot.
void CKelvoDlg::LayoutControls() {
    auto* groupPass = new QGroupBox("Pass band", this);
    auto* groupStop = new QGroupBox("Band - stop", this);
    auto* labelDisplay = new QLabel("display", this);
    labelDisplay->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* labelHz = new QLabel("Hz", this);

    // Makes a plain button. It is kept only in a local pointer here, so afterwards it is reached
    // by its number through Control.
    auto button = [this](const char* text, int id) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::number(id));
        b->setAutoDefault(false);
        return b;
    };
    QPushButton* debug = button("Debug", IDC_DEBUG);
    QPushButton* m1 = button("M1", IDC_M1);
    QPushButton* m2 = button("M2", IDC_M2);
    QPushButton* m3 = button("M3", IDC_M3);
    QPushButton* m4 = button("M4", IDC_M4);
    QPushButton* m5 = button("M5", IDC_M5);
    QPushButton* reset = button("Reset", IDC_RESET);
    QPushButton* max = button("Max", IDC_MAX);

    connect(debug, &QPushButton::clicked, this, &CKelvoDlg::OnBnClicked1126);
    connect(reset, &QPushButton::clicked, this, &CKelvoDlg::OnBnClicked1064);
    connect(max, &QPushButton::clicked, this, &CKelvoDlg::OnBnClicked1071);
    int memory = 1;
    for (QPushButton* m : {m1, m2, m3, m4, m5}) {
        // The counter is captured by value, so M1 passes 1 and M5 passes 5. A reference would
        // point to a local variable that is gone by the time of a click.
        connect(m, &QPushButton::clicked, this, [this, memory] { OnMemory(memory); });
        ++memory;
    }

    // The dialog resource's table: x, y, width, height in dialog units.
    const std::vector<Placement> placements{
        {groupPass, 7, 0, 201, 45, true},
        {m_edit1062, 13, 10, 20, 12, false},
        {m_slider1007, 36, 10, 157, 11, false},
        {m_edit1063, 13, 27, 20, 12, false},
        {m_slider1002, 36, 27, 157, 11, false},
        {debug, 7, 49, 27, 11, true},
        {m1, 41, 49, 27, 11, true},
        {m2, 68, 49, 27, 11, true},
        {m3, 95, 49, 27, 11, true},
        {m4, 122, 49, 27, 11, true},
        {m5, 149, 49, 27, 11, true},
        {reset, 176, 49, 27, 11, true},
        {groupStop, 7, 61, 201, 42, true},
        {m_edit1069, 14, 71, 20, 12, false},
        {m_slider1059, 36, 71, 157, 11, false},
        {m_spin1070, 0, 85, 13, 16, false},
        {m_edit1068, 14, 87, 32, 12, false},
        {m_check1072, 52, 88, 27, 11, true},
        {max, 81, 88, 27, 11, true},
        {m_check1116, 115, 88, 32, 12, true},
        {m_check1066, 148, 88, 27, 12, true},
        {m_check1065, 177, 88, 27, 12, true},
        {m_check1110, 219, 0, 27, 11, true},
        {m_check1111, 219, 14, 27, 11, true},
        {m_check1112, 219, 28, 27, 11, true},
        {m_check1092, 219, 43, 30, 8, true},
        {labelDisplay, 219, 54, 26, 11, true},
        {m_combo1113, 253, 52, 41, 12, false},
        {m_check1073, 219, 67, 27, 8, true},
        {m_check1067, 219, 80, 27, 8, true},
        {m_edit1081, 261, 0, 19, 12, false},
        {labelHz, 283, 3, 11, 8, true},
        {m_slider1060, 247, 13, 52, 11, false},
        {m_check1047, 251, 28, 20, 10, true},
        {m_check1046, 274, 28, 20, 10, true},
        {m_check1091, 253, 43, 35, 8, true},
        {m_check1090, 253, 67, 35, 8, true},
        {m_check1075, 253, 80, 35, 8, true},
        {m_check1045, 215, 92, 44, 11, true},
        {m_check1044, 265, 92, 27, 11, true},
        // Added: noise reduction, in the free strip under the band-stop row.
        {m_checkNr, 9, 104, 22, 9, true},
        {m_spinNrDepth, 33, 103, 36, 11, false},
    };

    // Units from the dialog's font, then grown by one common factor until every caption fits
    // the style's own minimum size (its check box indicators and button margins are larger than
    // those the layout was drawn for).
    CDialogUnits units(font());
    // No widget is placed in this loop, because a caption near the end of the table can still
    // enlarge the units that the earlier controls share.
    for (const Placement& p : placements) {
        if (p.bFitCaption) units.Fit(p.cx, p.cy, CaptionSize(p.pWidget));
    }
    // Edit boxes and the list need the text height.
    units.Fit(0, 12, QSize(0, fontMetrics().height() + 4));

    // The dialog has no layout object to make room for the bar, so its height in pixels is handed
    // along with each position.
    const int top = m_pMenuBar->sizeHint().height();
    for (const Placement& p : placements) PlaceWidget(p.pWidget, units, p.x, p.y, p.cx, p.cy, top);
    // The list's height is that of its closed field; 48 units is its drop-down list.
    m_combo1113->setMaxVisibleItems(4);
    // The group boxes are siblings of the controls they frame and were created after many of them,
    // which puts them on top. Lowering them keeps those controls visible and within reach of the
    // mouse.
    groupPass->lower();
    groupStop->lower();

    const int width = units.X(kDialogWidth);
    const int height = units.Y(kDialogHeight) + top;
    m_pMenuBar->setGeometry(0, 0, width, top);
    // Added below the controls: the status line (ui/KelvoDlgStatus.cpp).
    const int statusHeight = CreateStatusLine(QRect(0, height, width, 0));
    // From top to bottom the window is the menu bar, 114 dialog units of controls and the status
    // line, whose height is known only once CreateStatusLine has returned it.
    setFixedSize(width, height + statusHeight);
}

// Most buttons use clicked, which Qt emits for a user's click or click() but not for setChecked.
// Code that sets a check state therefore has to bring about the effect itself.
void CKelvoDlg::ConnectHandlers() {
    for (CSlider* slider : {m_slider1002, m_slider1007, m_slider1059, m_slider1060}) {
        // One handler serves the four sliders, so the lambda passes on which of them moved.
        connect(slider, &CSlider::scrolled, this, [this, slider] { OnHScroll(slider); });
    }
    connect(m_edit1062, &CEditBox::changed, this, &CKelvoDlg::OnEnChange1062);
    connect(m_edit1063, &CEditBox::changed, this, &CKelvoDlg::OnEnChange1063);
    connect(m_edit1068, &CEditBox::changed, this, &CKelvoDlg::OnEnChange1068);
    connect(m_edit1069, &CEditBox::changed, this, &CKelvoDlg::OnEnChange1069);
    connect(m_edit1081, &CEditBox::changed, this, &CKelvoDlg::OnEnChange1081);

    connect(m_check1044, &QPushButton::clicked, this, &CKelvoDlg::OnBnClicked1044);
    connect(m_check1045, &QPushButton::clicked, this, &CKelvoDlg::OnBnClicked1045);
    connect(m_check1046, &QPushButton::clicked, this, &CKelvoDlg::OnBnClicked1046);
    connect(m_check1047, &QPushButton::clicked, this, &CKelvoDlg::OnBnClicked1047);
    connect(m_check1065, &QCheckBox::clicked, this, &CKelvoDlg::OnBnClicked1065);
    connect(m_check1066, &QCheckBox::clicked, this, &CKelvoDlg::OnBnClicked1066);
    connect(m_check1067, &QCheckBox::clicked, this, &CKelvoDlg::OnBnClicked1067);
    connect(m_check1072, &QPushButton::clicked, this, &CKelvoDlg::OnBnClicked1072);
    connect(m_check1073, &QCheckBox::clicked, this, &CKelvoDlg::OnBnClicked1073);
    connect(m_check1075, &QCheckBox::clicked, this, &CKelvoDlg::OnBnClicked1075);
    connect(m_check1090, &QCheckBox::clicked, this, &CKelvoDlg::OnBnClicked1090);
    connect(m_check1091, &QCheckBox::clicked, this, &CKelvoDlg::OnBnClicked1091);
    connect(m_check1092, &QCheckBox::clicked, this, &CKelvoDlg::OnBnClicked1092);
    connect(m_check1116, &QCheckBox::clicked, this, &CKelvoDlg::OnBnClicked1116);
    connect(m_checkNr, &QCheckBox::clicked, this, &CKelvoDlg::OnNrChanged);
    // Unlike clicked, valueChanged is also emitted when code sets a different depth, so
    // OnNrChanged runs for programmatic changes as well.
    connect(m_spinNrDepth, &QSpinBox::valueChanged, this, &CKelvoDlg::OnNrChanged);
    // The lambda supplies the key number. Connected directly, OnMessageKey would receive the
    // checked flag of clicked, converted to 0 or 1, as its number.
    connect(m_check1110, &QPushButton::clicked, this, [this] { OnMessageKey(1); });
    connect(m_check1111, &QPushButton::clicked, this, [this] { OnMessageKey(2); });
    connect(m_check1112, &QPushButton::clicked, this, [this] { OnMessageKey(3); });
    // Selection end: the user chose an item from the list (programmatic selection is silent).
    connect(m_combo1113, &QComboBox::activated, this, &CKelvoDlg::OnSelEndOk1113);
}

// Searches the dialog's whole tree of children and returns null when no widget has the number.
// Menu items are actions, not widgets, so they are found through MenuCommand instead.
QWidget* CKelvoDlg::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

// Reaches items inside the menus as well as those directly on the bar, and returns null for an
// unknown number. The menu bar must already exist.
QAction* CKelvoDlg::MenuCommand(int id) const {
    return m_pMenuBar->findChild<QAction*>(QString::number(id));
}

void CKelvoDlg::keyPressEvent(QKeyEvent* event) {
    // Escape never closes the main window.
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own handling would turn Escape into reject() and end the dialog, so the event
        // stops here.
        event->accept();
        return;
    }
    // The menu key and Shift+F10 open the focused control's popup menu. (Where the window
    // system also turns the menu key into a context-menu request, that one reaches the open
    // popup, which ignores it.)
    if ((event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        // With no focused control no popup opens, but the key still counts as handled.
        if (QWidget* focus = focusWidget()) {
            // A key press has no mouse position, so the popup is requested at the middle of the
            // control. For one 40 by 20 pixels that is (19, 9) in its own coordinates, which
            // mapToGlobal converts to a screen position.
            const QPoint centre = focus->rect().center();
            QContextMenuEvent request(QContextMenuEvent::Keyboard, centre,
                                      focus->mapToGlobal(centre));
            // Called directly rather than posted, so the event can live on the stack; it is
            // finished with when the call returns.
            contextMenuEvent(&request);
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CKelvoDlg::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps Qt from closing the window at once. OnClose first has to end a
    // recording and let the file threads see the idle state, and it decides when the window goes.
    event->ignore();
    OnClose();
}

void CKelvoDlg::OnInitMenu() {
    // Whenever the menu bar is opened: "&Record" enabled, "Save As" grayed.
    if (QAction* record = MenuCommand(ID_FILE_RECORD)) record->setEnabled(true);
    // The lookups are checked for null, so an item taken out of the menu is simply skipped here.
    if (QAction* saveAs = MenuCommand(ID_FILE_SAVEAS)) saveAs->setEnabled(false);
    // "S&top" while something records or plays.
    if (QAction* stop = MenuCommand(ID_FILE_STOP)) stop->setEnabled(m_nTransport != kTransportIdle);
}

}  // namespace tessaly
