// CKelvoDlg: the main dialog, the program's whole control surface. Its sliders, edit boxes and
// buttons set the band filter, the engine parameters and the display selection; its menu runs
// the file, volume-control, setup and about commands. Its live parts from start-up to shutdown
// (the two filters, the "General setup" values, the display window, the serial ports, the mixer
// table, the sound cards, the saved settings and the worker thread that runs the processing
// cycle) are held by its session, ui/KelvoDlgSession.h; the dialog reaches them through the
// pointers below, null outside the session.
//
// Threads: every handler runs on the user-interface thread. The engine's threads reach the
// dialog only through the requests they hand over with CallOnUiThread (the AFC request, the end
// of a played or recorded file) and through the two shared values m_nTransport and m_bLoop.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "devices/MixerLines.h"
#include "display/DisplayHistory.h"
#include "engine/EngineHost.h"
#include "engine/FilterControl.h"
#include "platform/ptt/SerialPorts.h"
#include "ui/Config.h"
#include "ui/Controls.h"
#include "ui/DialogUnits.h"
#include "ui/FileCommands.h"
#include "ui/Presets.h"
#include "ui/ResourceIds.h"
#include "ui/Settings.h"

class QAction;
class QCheckBox;
class QComboBox;
class QContextMenuEvent;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QMoveEvent;
class QShortcut;
class QSpinBox;

namespace tessaly {

class CFilter;
class CGraph;
class CGraphFeed;
class CKelvoSession;
class CMikeConf;
class CStatusLine;
class CRigLink;
class CTransmitSwitching;
class CWindowPlacement;
class CTransmitter;
class Speaker;

namespace test {
class CKelvoDlgTestAccess;
}

/// The dialog's controls, named by their numbers: the view. Created once by the dialog's
/// constructor and owned by its window; the dialog's handlers and the session's objects drive
/// them. A private base of the dialog, so that its handlers name them directly and nothing else
/// reaches them; the tests and benches look at them through test::CKelvoDlgTestAccess.
struct KelvoDlgControls {
    CEditBox* m_edit1062 = nullptr;
    CSlider* m_slider1007 = nullptr;
    CEditBox* m_edit1063 = nullptr;
    CSlider* m_slider1002 = nullptr;
    CEditBox* m_edit1069 = nullptr;
    CSlider* m_slider1059 = nullptr;
    CUpDown* m_spin1070 = nullptr;
    CEditBox* m_edit1068 = nullptr;
    QPushButton* m_check1072 = nullptr;    // "AFC", push-like
    QCheckBox* m_check1116 = nullptr;      // "S/N"
    QCheckBox* m_check1066 = nullptr;      // "stop"
    QCheckBox* m_check1065 = nullptr;      // "pass"
    CProgramCheck* m_check1110 = nullptr;  // "P1"
    CProgramCheck* m_check1111 = nullptr;  // "P2"
    CProgramCheck* m_check1112 = nullptr;  // "P3"
    QCheckBox* m_check1092 = nullptr;      // "loop"
    QComboBox* m_combo1113 = nullptr;      // "display"
    QCheckBox* m_check1073 = nullptr;      // "log"
    QCheckBox* m_check1067 = nullptr;      // "avrg"
    CEditBox* m_edit1081 = nullptr;
    CSlider* m_slider1060 = nullptr;
    CProgramCheck* m_check1047 = nullptr;  // "<>"
    QPushButton* m_check1046 = nullptr;    // "shift", push-like
    QCheckBox* m_check1091 = nullptr;      // "Notcher"
    QCheckBox* m_check1090 = nullptr;      // "Mute"
    QCheckBox* m_check1075 = nullptr;      // "Output"
    QPushButton* m_check1045 = nullptr;    // "&Tx", push-like
    QPushButton* m_check1044 = nullptr;    // "On/Off", push-like
    // Added below the band-stop row: noise reduction on receive.
    QCheckBox* m_checkNr = nullptr;     // "NR"
    QSpinBox* m_spinNrDepth = nullptr;  // its depth, 6..20 dB
};

class CKelvoDlg : public QDialog, public IEngineHost, private KelvoDlgControls {
    Q_OBJECT
  public:
    explicit CKelvoDlg(QWidget* parent = nullptr);
    ~CKelvoDlg() override;
    CKelvoDlg(const CKelvoDlg&) = delete;
    CKelvoDlg& operator=(const CKelvoDlg&) = delete;

    /// Start-up: makes the session's parts (ui/KelvoDlgSession.h) in order between the
    /// dialog's own steps. Called once before the dialog runs.
    bool OnInitDialog();
    /// Runs start-up and then the dialog until it is closed. The dialog blocks no other window
    /// of the program: the display window takes clicks and can be closed meanwhile.
    int DoModal();
    /// Shutdown: the session's parts go in reverse order (receive first, then the worker, the
    /// settings, the sound cards, ..., the display window, the rest). Runs once, when the dialog
    /// ends (or from the destructor if it never ran).
    void DestroyWindow();

    // Operations that other handlers call.
    void RefreshFilter(bool drawCurve);
    void ResetControls();
    void ShiftBand();
    void UnshiftBand();

    // What the engine reads and asks of the dialog. The engine's transport is the only writer
    // of m_nTransport; the dialog reads it to show the state and to choose what a command does.
    int GetTransport() const noexcept { return m_nTransport.load(); }
    void SetTransport(int nTransport) noexcept override { m_nTransport.store(nTransport); }
    bool GetLoop() const noexcept override { return m_bLoop.load() != 0; }
    /// The receive peak moved while AFC is on: the band-stop follows it.
    void OnAfcPeak() override;
    void OnDeviceFailed(const std::string& text) override;
    /// A play or record thread ended: the message keys pop up.
    void OnPlayDone() override;

    // Requests of the display window.
    /// A click on the display picked a band-stop centre (the clicked bin).
    void OnAfcFreq(unsigned bin);
    /// The display window is being destroyed: a new one replaces it unless closing.
    void OnNewDisplay(int lastKind);

    // Control notifications, one handler per control.
    void OnHScroll(CSlider* slider);
    void OnEnChange1062();
    void OnEnChange1063();
    void OnEnChange1068();
    void OnEnChange1069();
    void OnEnChange1081();
    void OnBnClicked1044();    // "On/Off"
    void OnBnClicked1045();    // "&Tx"
    void OnBnClicked1046();    // "shift"
    void OnBnClicked1047();    // "<>"
    void OnBnClicked1064();    // "Reset"
    void OnBnClicked1065();    // "pass"
    void OnBnClicked1066();    // "stop"
    void OnBnClicked1067();    // "avrg"
    void OnBnClicked1071();    // "Max"
    void OnBnClicked1072();    // "AFC"
    void OnBnClicked1073();    // "log"
    void OnBnClicked1075();    // "Output"
    void OnBnClicked1090();    // "Mute"
    void OnBnClicked1091();    // "Notcher"
    void OnBnClicked1092();    // "loop"
    void OnBnClicked1116();    // "S/N"
    void OnBnClicked1126();    // "Debug"
    void OnMessageKey(int n);  // "P1".."P3"
    void OnMemory(int n);      // "M1".."M5"
    void OnSelEndOk1113();
    /// "NR" clicked or its depth changed: the engine's noise reduction follows (depth 0 = off).
    void OnNrChanged();

    // Menu commands.
    void OnFileSelect();
    void OnFilePlay();
    void OnFileRecord();
    void OnFileExit();
    /// What the status line shows beyond the dialog's own state: figures the engine reports.
    struct EngineStatus {
        int nLatencyMs = -1;    ///< capture to output, -1 while not reported
        int nDropouts = -1;     ///< output dropouts since "On", -1 while not reported
        QString strDeviceNote;  ///< why a sound device failed; empty while they work
    };
    /// The status line's text as shown (rich text): sound on or off, RX or TX, REC with the
    /// elapsed time and file or PLAY with the file, the engine's figures, a device note.
    QString StatusText() const;
    /// Reads the state into the status line (also every 250 ms by its timer).
    void UpdateStatusLine();
    /// Replaces where the engine's figures come from (tests); empty restores the engine.
    void SetEngineStatusSource(std::function<EngineStatus()> source) {
        m_engineStatusSource = std::move(source);
    }
    /// File > "S&top": ends the recording or playback in progress.
    void OnFileStop();
    /// The folder the file dialogs open in: the last one a file was chosen in, else the
    /// recordings folder (platform/system/UserDirs.h).
    QString FileDialogFolder();
    /// The file the file commands play and the name the caption shows (empty until chosen).
    QString FilePath() const;
    QString FileName() const;
    void OnPlayControl();
    void OnRecordControl();
    void OnGeneralSetup();
    void OnAbout();
    /// Help > "&Manual": the bundled manual in a window of its own.
    void OnHelpManual();
    void OnInitMenu();
    void OnTimer(int id);
    /// WM_CLOSE: ends a recording, lets the file threads see the idle state, then closes.
    void OnClose();

    /// Replaces the file dialogs (tests; before start-up); nullptr restores the Qt ones. Not
    /// owned.
    void SetFileDialogs(IFileDialogs* dialogs) { m_pFileDialogs = dialogs; }

    /// A control by its number.
    QWidget* Control(int id) const;
    QAction* MenuCommand(int id) const;

    // The state of the control logic, as tests and the status line read it.
    bool Running() const { return m_bRunning; }
    bool SliderMoved() const { return m_bSliderMoved; }
    int Shift() const { return m_bShift; }
    int DevIn() const { return m_nDevIn; }
    int DevOut() const { return m_nDevOut; }
    int CurMemory() const { return m_nCurMemory; }
    const PresetBlock& Presets() const { return m_preSet; }
    const CDisplayHistory& DisplayHistory() const { return m_displayHistory; }
    /// The mixer lines of the input cards, read at start-up (the session's); null outside it.
    CMixerLines* MixerLines() const;
    /// The program follows the rig (the session's); null outside it.
    CRigLink* RigLink() const;

    // Memories, settings, transmit and setup.
    /// Fills memory k (0..6) from the controls; memory 6 also takes the "General setup"
    /// values the settings keep.
    void StoreMemory(int k);
    /// Sets the controls, the band filter and the engine parameters from memory k (1..6).
    void RecallMemory(int k);
    /// Reads the settings store at start-up and hands the saved values to "General setup";
    /// a first start (or a store that cannot be parsed) writes the factory set-up at once.
    void LoadSettings();
    /// Writes the settings block, the sound-card choice and the fixed values to the store.
    void SaveSettings();
    /// The "&Tx" handling for the button's check state: mixer, PTT, speech processor.
    void SwitchTxRx();
    /// The transmitter's release (PTT, mixer, speech processor), and "&Tx" unchecked. The first
    /// step of every way out, before anything that can wait.
    void ReturnToReceive();
    /// The session's transmitter, which every key and release goes through; null outside the
    /// session.
    CTransmitter* Transmitter() const;
    /// A click on message key n (1..3).
    void PlayMessageKey(int n);
    /// A right click over control ctrlId: the memory popup over M1..M5, the message-key popup
    /// over P1..P3, nothing elsewhere.
    void OnContextMenu(int ctrlId, const QPoint& globalPos);
    void OnMemorySave();  // 32808 "Save"
    void OnKeyRecord();   // 32809 "Record"
    void OnKeyStop();     // 32810 "Stop"

    /// Runs a popup menu at a position and returns the chosen command, or null.
    using PopupRunner = std::function<QAction*(QMenu& menu, const QPoint& globalPos)>;
    /// Replaces how popups run (tests); an empty one restores QMenu::exec.
    void SetPopupRunner(PopupRunner runner) { m_popupRunner = std::move(runner); }
    /// Where the settings store lives (the user's config directory unless set before start-up).
    void SetSettingsRoot(std::filesystem::path root) { m_settingsRoot = std::move(root); }
    /// Where serial ports are looked up (the machine's unless set before start-up).
    void SetSerialRoots(SerialRoots roots) { m_serialRoots = std::move(roots); }
    /// The recording limit's time; tests shorten it.
    void SetRecordLimitMs(int ms);

    // What other threads reach through g_pMainDlg, each with its one writer. The session's
    // parts are null outside it.
    /// The band filter and the phase shifter: written by the session's filter part; the
    /// processing thread filters with them.
    CFilter* m_pBandFilter = nullptr;
    CFilter* m_pShifter = nullptr;
    /// The display window in use: written on the user-interface thread by CreateGraph,
    /// DestroyGraph and OnNewDisplay; the engine reaches it only through its display feed.
    CGraph* m_pGraph = nullptr;  ///< deletes itself when destroyed
    /// The "General setup" values and the speech processor's settings: written by the session's
    /// setup part; the display window reads the former, the transmit chain the latter.
    Cconfig* m_pConfig = nullptr;
    CMikeConf* m_pMikeConf = nullptr;
    /// The transport state: written by the engine's transport (SetTransport) on its threads;
    /// read here to show the state and to choose what a command does.
    std::atomic<int> m_nTransport{kTransportIdle};

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    void CreateControls();
    void CreateMenu();
    /// Binds the key each menu item names, Ctrl+Q for "E&xit", F1 for the manual and a key for
    /// "On/Off"; they work from the display window too.
    void BindKeys();
    /// Names the controls for screen readers, sets the Tab order and binds F2, which speaks the
    /// display's peak and the status line from anywhere in the program, and F6, which goes
    /// between the dialog and the display window (ui/KelvoDlgAccess.cpp).
    void SetUpAccessibility();
    /// What F2 speaks.
    QString SpokenSummary() const;
    /// The band filter's settings in words, for the display window's description.
    QString FilterDescription() const;
    void LayoutControls();
    void ConnectHandlers();
    /// The edit-box refresh rule: redraw the curve unless the cards run with a live view other
    /// than "FFT".
    void RefreshAfterEdit();
    /// Reads the text of an edit box paired with a slider; moves the slider and returns the
    /// value when it lies within the slider's range.
    std::optional<int> TakeSliderEdit(CEditBox* edit, CSlider* slider);
    /// The shift edit's handling once the shift value v is decided.
    void ApplyShift(int v);
    /// The band edges as the sliders hold them (unshifted).
    BandEdges SliderBand() const;
    void DrawFilterCurve();
    /// Makes a hidden display window and connects it to the engine and the setup values.
    void CreateGraph();
    /// Disconnects the display window from the engine and destroys it.
    void DestroyGraph();

    // Engine and measurement.
    /// The process's engine.
    static Speaker& Engine();

    void StoreFactoryMemories();
    /// The "NR" switch and depth as the settings keep them.
    SavedNoiseReduction SavedNoiseReductionOfControls() const;
    /// The "General setup" values the settings keep, into a block and a sound-card choice.
    void StoreSetupValues(PresetBlock& block, SoundSel& sel, SoundNames& names) const;
    void ScanDevices();
    /// Where the transmitter finds the serial ports, with the COM numbers kept beside the
    /// settings.
    SerialRoots PttSerialRoots();
    /// Reads the device lists afresh for "General setup"; the devices in use and chosen keep
    /// their names, found again wherever they are now.
    void RescanDevices();
    /// Reads the mixers of the input devices' cards into the line table afresh.
    void RebuildMixerTable(CMixerLines& lines);
    /// Passes the "General setup" values on (ApplySetup) with this dialog as the target.
    void ApplyGeneralSetup();
    QAction* RunPopup(QMenu& menu, const QPoint& globalPos);

    // State of the control logic; user-interface thread only.
    bool m_bRunning = false;
    bool m_bSliderMoved = false;
    int m_bShift = 0;
    int m_nDevIn = -1;
    int m_nDevOut = -1;
    std::atomic<int> m_bLoop{0};  ///< written here; the play thread reads it through GetLoop
    bool m_bClosing = false;      ///< shutdown: a display window that goes is not replaced
    int m_nCurMemory = 0;
    /// What the display windows remember across their re-creation (handed to each one made).
    CDisplayHistory m_displayHistory;
    PresetBlock m_preSet;   ///< the settings block: memories, placement, saved setup
    SoundSel m_preSetSnd;   ///< the chosen sound cards as saved
    SoundNames m_sndNames;  ///< the names of the chosen sound cards as saved
    int m_nCtxCtrl = 0;     ///< the control under the last right click

    /// The session's objects in use; null outside the session.
    CTransmitSwitching* Switching() const;
    CFileCommands* Files() const;
    /// "P1".."P3", in order.
    std::array<CProgramCheck*, 3> MessageKeyButtons() const;

    std::filesystem::path m_settingsRoot;
    SerialRoots m_serialRoots;
    PopupRunner m_popupRunner;

    std::unique_ptr<CGraphFeed> m_pGraphFeed;  ///< the engine's way to the display window

    IFileDialogs* m_pFileDialogs = nullptr;
    /// The windows' placement (the session's); null outside it.
    CWindowPlacement* WindowsPlacement() const;
    /// Makes the status line at the top of area, as wide as it; returns its height.
    int CreateStatusLine(const QRect& area);
    /// The engine's figures for the status line (the hook the engine's reports plug into).
    EngineStatus ReadEngineStatus() const;
    CStatusLine* m_pStatusLine = nullptr;
    QTimer m_timerStatus;
    std::function<EngineStatus()> m_engineStatusSource;
    /// When the recording in progress started, as the status line first saw it.
    std::optional<std::chrono::steady_clock::time_point> m_recordSince;
    QMenuBar* m_pMenuBar = nullptr;
    QWidget* m_pHelp = nullptr;        ///< the manual's window once shown; a child of this dialog
    QShortcut* m_pOnOffKey = nullptr;  ///< the key of "On/Off"
    friend class CKelvoSession;
    friend class test::CKelvoDlgTestAccess;
    int m_nRecordLimitMs = kRecordLimitMs;  ///< handed to the transmit switching at start-up
    /// The rig and rig link as saved, while the command line's --rig stands in for them for
    /// this run; what "General setup" chooses replaces it.
    struct RigChoice {
        CatPttSettings rig;
        RigLinkSettings link;
    };
    std::optional<RigChoice> m_rigSavedAside;
    bool m_bInitDone = false;
    bool m_bDestroyed = false;
    /// The live parts from start-up to shutdown; last, so it goes before anything it uses.
    std::unique_ptr<CKelvoSession> m_pSession;
    /// The session while it exists, also while its parts go one by one (the unique pointer is
    /// null by then): the handlers their shutdown steps run find the parts still there.
    CKelvoSession* m_pLive = nullptr;
};

}  // namespace tessaly
