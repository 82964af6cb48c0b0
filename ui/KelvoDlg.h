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
class CTransmitter;
class Speaker;

/// The file dialogs of the file commands, replaceable so tests can answer them.
class IFileDialogs {
  public:
    virtual ~IFileDialogs() = default;
    /// An existing file to play; empty on Cancel.
    virtual QString OpenFile(QWidget* parent, const QString& filter) = 0;
    /// A file to record into; empty on Cancel. The dialog asks before replacing a file.
    virtual QString SaveFile(QWidget* parent, const QString& filter) = 0;
};

class CKelvoDlg : public QDialog, public IEngineHost {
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

    /// Replaces the file dialogs (tests); nullptr restores the Qt ones. Not owned.
    void SetFileDialogs(IFileDialogs* dialogs) { m_pFileDialogs = dialogs; }

    /// The file name "&Record" records into for a name chosen in its dialog: no extension gets
    /// ".qln", "qln" and "wav" (exactly) stay, any other extension is replaced by "qln".
    /// fileName receives the name shown in the caption.
    static QString RecordPath(const QString& chosen, QString* fileName);
    /// True for a regular file, or a path where nothing is; false for a directory, device,
    /// FIFO or socket. Looks without opening.
    static bool RegularFileOrMissing(const QString& path);

    /// A control by its number.
    QWidget* Control(int id) const;
    QAction* MenuCommand(int id) const;

    // Controls, named by their numbers.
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

    // State of the control logic.
    bool m_bRunning = false;
    bool m_bSliderMoved = false;
    int m_bShift = 0;
    int m_nDevIn = -1;
    int m_nDevOut = -1;
    std::atomic<int> m_nTransport{kTransportIdle};  ///< shown: the engine's transport writes it
    std::atomic<int> m_bLoop{0};                    ///< read by the play thread
    bool m_bClosing = false;  ///< shutdown: a display window that goes is not replaced
    int m_nCurMemory = 0;
    QString m_strFileName;
    QString m_strFilePath;

    // The session's parts in use, null outside it (the session owns them).
    CFilter* m_pBandFilter = nullptr;
    CFilter* m_pShifter = nullptr;
    CGraph* m_pGraph = nullptr;  ///< the display window in use; deletes itself when destroyed
    /// What the display windows remember across their re-creation (handed to each one made).
    CDisplayHistory m_displayHistory;
    /// The mixer lines of the input cards, read at start-up; transmit switching mutes with them.
    CMixerLines* m_pMixerLines = nullptr;
    Cconfig* m_pConfig = nullptr;
    CMikeConf* m_pMikeConf = nullptr;  ///< the speech processor's fixed settings
    CRigLink* m_pRigLink = nullptr;    ///< the program follows the rig (the session's)

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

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
    void SetFileCaption();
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

    // Memories, settings, transmit and setup.
  public:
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
    void SetRecordLimitMs(int ms) { m_timerRecordLimit.setInterval(ms); }

    PresetBlock m_preSet;   ///< the settings block: memories, placement, saved setup
    SoundSel m_preSetSnd;   ///< the chosen sound cards as saved
    SoundNames m_sndNames;  ///< the names of the chosen sound cards as saved
    int m_nCtxCtrl = 0;     ///< the control under the last right click

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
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
    void RebuildMixerTable();
    /// Passes the "General setup" values on (ApplySetup) with this dialog as the target.
    void ApplyGeneralSetup();
    /// The main window's placement into the block, and back where it lies on a screen.
    void ReadPlacement();
    void RestorePlacement();
    /// Remembers the frame's position while the window is on the screen.
    void TakeShownPlacement();
    QAction* RunPopup(QMenu& menu, const QPoint& globalPos);

    std::filesystem::path m_settingsRoot;
    SerialRoots m_serialRoots;
    std::optional<QRect> m_rcShownFrame;  ///< the frame where the window was last seen
    PopupRunner m_popupRunner;

    std::unique_ptr<CGraphFeed> m_pGraphFeed;  ///< the engine's way to the display window

    IFileDialogs* m_pFileDialogs = nullptr;
    /// Places the display window (where it was left, else across the top of the work area) and,
    /// unless the settings placed it, the main dialog below it (ui/KelvoDlgPlacement.cpp).
    void PlaceWindows();
    /// Takes the display window's rectangle for the next one; writes it beside the settings.
    void KeepDisplayPlacement();
    void SaveDisplayPlacement();
    std::optional<QRect> m_rcDisplay;  ///< the display window's client rectangle to use
    /// Makes the status line at the top of area, as wide as it; returns its height.
    int CreateStatusLine(const QRect& area);
    /// The engine's figures for the status line (the hook the engine's reports plug into).
    EngineStatus ReadEngineStatus() const;
    CStatusLine* m_pStatusLine = nullptr;
    QTimer m_timerStatus;
    std::function<EngineStatus()> m_engineStatusSource;
    /// When the recording in progress started, as the status line first saw it.
    std::optional<std::chrono::steady_clock::time_point> m_recordSince;
    /// Remembers (and keeps for the next start) the folder of a chosen file.
    void RememberFolder(const QString& file);
    QString m_strLastFolder;
    /// "&Play" came while a stopped recording or playback was still finishing its file: the
    /// playback starts when that one has reported its end.
    bool m_bPlayPending = false;
    QMenuBar* m_pMenuBar = nullptr;
    QWidget* m_pHelp = nullptr;  ///< the manual's window once shown; a child of this dialog
  public:
    QShortcut* m_pOnOffKey = nullptr;  ///< the key of "On/Off"
  private:
    friend class CKelvoSession;
    QTimer m_timerRecordLimit;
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
};

}  // namespace tessaly
