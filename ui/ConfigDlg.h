// CconfigDlg: the "General setup" dialog over the one Cconfig values object of the run.
//
// The dialog is made each time the operator opens "&General setup" and edits the values object
// it is given: OnInitDialog puts the values into the controls, OnOK takes them back, and Cancel
// (the button, Escape or closing the window) leaves every value as it was, since nothing is
// written before OnOK. The controls are placed from the dialog-unit layout of dialog 151; an
// up-down sits at the right end of its buddy edit box, which gives up that much of its width.
//
// The port list shows "None", "CAT (Hamlib)" and the COM numbers found, sorted, and OnOK
// compares the chosen item's text exactly; which device a COM number stands for is shown beside
// it in the opened list and in tooltips, so the item texts stay exactly "COM1" to "COM4".
//
// Below the dialog's original controls, one row sets up PTT by CAT command: the rig model (a
// list of Hamlib's rigs that filters as the user types), its port (the serial devices found, or
// host:port of a rigctld) and the serial speed. The row is enabled while "CAT (Hamlib)" is
// chosen or the program follows the rig.
//
// Below it, the rig link (ui/ConfigDlgRig.cpp): "Follow the rig" with the polls a second and the
// CW pitch to use when the rig tells none, and per mode group the memory its modes recall and
// whether the pass band follows the rig. The rig is the one of the row above: one rig, one
// connection.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ui/Config.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

namespace tessaly {

class CEditBox;
class CUpDown;

/// Controls of dialog 151, named by their numbers (the object name of each control is its
/// number, so tests and tools can find it).
enum SetupControlId : int {
    IDC_SETUP_PORT = 1096,      ///< port list
    IDC_SETUP_AVG_EDIT = 1100,  ///< buddy of 1101
    IDC_SETUP_AVG_SPIN = 1101,  ///< "# smpl to average"
    IDC_SETUP_WINDOW = 1089,    ///< "Windowing Function"
    IDC_SETUP_TXONPN = 1108,    ///< "go Tx on Pn"
    IDC_SETUP_SPEECH = 1103,    ///< "&Tx speech proc"
    IDC_SETUP_SHIFTFLT = 1115,  ///< "shift Filter"
    IDC_SETUP_DECONV = 1116,    ///< "deconv"
    IDC_SETUP_SNDGROUP = 1118,  ///< "Soundcard selection"
    IDC_SETUP_DEVIN = 1097,     ///< "In"
    IDC_SETUP_DEVOUT = 1098,    ///< "Out"
    IDC_SETUP_SCROLL = 1105,    ///< "Scroll"
    IDC_SETUP_HORIZ = 1106,     ///< "Horizontal"
    IDC_SETUP_F4_EDIT = 1112,
    IDC_SETUP_F4_SPIN = 1113,
    IDC_SETUP_F3_EDIT = 1110,
    IDC_SETUP_F3_SPIN = 1111,
    IDC_SETUP_F2_EDIT = 1107,
    IDC_SETUP_F2_SPIN = 1109,
    IDC_SETUP_F1_EDIT = 1102,
    IDC_SETUP_F1_SPIN = 1104,
    IDC_SETUP_DTMF = 1114,       ///< "&DTMF"
    IDC_SETUP_SCALEX = 1091,     ///< X scale list
    IDC_SETUP_SCALEY = 1090,     ///< Y scale list
    IDC_SETUP_CATRIG = 1120,     ///< "Rig": Hamlib rig model
    IDC_SETUP_CATPORT = 1121,    ///< "CAT port": serial device or host:port
    IDC_SETUP_CATBAUD = 1122,    ///< "Baud"
    IDC_SETUP_LOWLAT = 1123,     ///< "Low latency"
    IDC_SETUP_RIGLINK = 1124,    ///< "Follow the rig"
    IDC_SETUP_RIGPOLLS = 1125,   ///< polls a second
    IDC_SETUP_RIGPITCH = 1126,   ///< CW pitch, Hz
    IDC_SETUP_RIGMEM = 1130,     ///< 1130..1135: the memory of each mode group
    IDC_SETUP_RIGFOLLOW = 1140,  ///< 1140..1145: the pass band follows the rig in that group
    IDC_SETUP_OK = 1,
    IDC_SETUP_CANCEL = 2,
};

inline constexpr const char* kSetupCaption = "General setup";
inline constexpr const char* kSetupCreateFailed = "Dialog box could not be created!";
/// The port list's item for PTT by CAT command.
inline constexpr const char* kCatPttItem = "CAT (Hamlib)";
/// The baud list's item for the rig's own default speed.
inline constexpr const char* kCatBaudDefault = "Rig default";

/// Gives the text that says which device COM n (1..4) is, for the port list's tooltips;
/// empty when unknown.
using PortDescriber = std::function<std::string(int n)>;

class CconfigDlg : public QDialog {
    Q_OBJECT
  public:
    /// Builds the controls; the values go into them with OnInitDialog.
    explicit CconfigDlg(Cconfig& config, QWidget* parent = nullptr, PortDescriber describe = {});

    /// Fills the controls from the values object: the check boxes and lists (DoDataExchange),
    /// the port list, the sound-card lists and the up-down positions. Returns true.
    bool OnInitDialog();

    /// Check boxes and list indices between the controls and the values object: into the
    /// controls when bSaveAndValidate is false, back into the values when true.
    void DoDataExchange(bool bSaveAndValidate);

    /// Takes every value back from the controls and closes the dialog with OK.
    void OnOK();

    /// OnInitDialog, then the dialog modally: QDialog::Accepted after OK, Rejected otherwise.
    int DoModal();

    /// The selection-end notification of the port list; it does nothing.
    void OnSelEndOk1096() {}

    /// A control by its number.
    QWidget* Control(int id) const;

    /// The port list's chosen item as OnOK reads it: the text of the selected item, empty when
    /// nothing is selected (text typed into its edit field selects nothing).
    QString SelectedPortText() const;

    /// "COM1".."COM4" give 1..4; any other text 0 (compared exactly).
    static int PortNumberOf(const QString& text);

    // Controls, named by their numbers.
    QComboBox* m_combo1096 = nullptr;
    CEditBox* m_edit1100 = nullptr;
    CUpDown* m_spin1101 = nullptr;
    QComboBox* m_combo1089 = nullptr;
    QCheckBox* m_check1108 = nullptr;
    QCheckBox* m_check1103 = nullptr;
    QCheckBox* m_check1115 = nullptr;
    QCheckBox* m_check1116 = nullptr;
    QCheckBox* m_checkLowLatency = nullptr;
    QComboBox* m_combo1097 = nullptr;
    QComboBox* m_combo1098 = nullptr;
    QCheckBox* m_check1105 = nullptr;
    QCheckBox* m_check1106 = nullptr;
    CEditBox* m_edit1112 = nullptr;
    CUpDown* m_spin1113 = nullptr;
    CEditBox* m_edit1110 = nullptr;
    CUpDown* m_spin1111 = nullptr;
    CEditBox* m_edit1107 = nullptr;
    CUpDown* m_spin1109 = nullptr;
    CEditBox* m_edit1102 = nullptr;
    CUpDown* m_spin1104 = nullptr;
    QCheckBox* m_check1114 = nullptr;
    QComboBox* m_combo1091 = nullptr;
    QComboBox* m_combo1090 = nullptr;
    QComboBox* m_comboCatRig = nullptr;                         ///< 1120
    QComboBox* m_comboCatPort = nullptr;                        ///< 1121
    QComboBox* m_comboCatBaud = nullptr;                        ///< 1122
    QCheckBox* m_checkRigLink = nullptr;                        ///< 1124
    QSpinBox* m_spinRigPolls = nullptr;                         ///< 1125
    QSpinBox* m_spinRigPitch = nullptr;                         ///< 1126
    std::array<QComboBox*, kRigModeGroups> m_comboRigMemory{};  ///< 1130..1135
    std::array<QCheckBox*, kRigModeGroups> m_checkRigFollow{};  ///< 1140..1145
    QPushButton* m_buttonOk = nullptr;
    QPushButton* m_buttonCancel = nullptr;

  public slots:
    /// The OK button and the Enter key.
    void accept() override { OnOK(); }

  private:
    /// One up-down with its buddy: the last position it took, which text that is not a number
    /// within the range does not change.
    struct Spin {
        CUpDown* pSpin;
        CEditBox* pEdit;
        int nPos;
    };
    /// One placed control: its widget and its rectangle in dialog units.
    struct Placement {
        QWidget* pWidget;
        int x, y, cx, cy;
        bool bFitCaption;  ///< grow the units until this control's caption or items fit
    };

    void CreateControls();
    void LayoutControls();
    void TrackSpin(Spin& spin);
    void FillPortList();
    void FillCatControls();
    void EnableCatControls();
    void TakeCatControls();
    // The rig link's controls (ui/ConfigDlgRig.cpp).
    void CreateRigControls();
    std::vector<Placement> RigPlacements();
    void FillRigControls();
    void EnableRigControls();
    void TakeRigControls();
    static void FillDeviceList(QComboBox* list, const std::array<std::string, kMaxDevices>& names,
                               int count, int selected);
    Spin& SpinOf(CUpDown* spin);

    Cconfig& m_config;
    PortDescriber m_describe;
    std::array<Spin, 5> m_spins{};  ///< 1101, then F1..F4 (1104, 1109, 1111, 1113)
};

/// The "&General setup" command: runs the dialog modally on config; after OK runs applySetup.
/// When the dialog cannot be made, shows "Dialog box could not be created!" and changes
/// nothing. Returns the dialog's result: 1 OK, 0 Cancel, -1 not made.
int RunGeneralSetup(Cconfig& config, QWidget* parent, const std::function<void()>& applySetup,
                    PortDescriber describe = {});

}  // namespace tessaly
