// The main dialog's life: start-up in order (making the session's parts between the dialog's own
// steps), shutdown (the session going), and the menu commands (file choice, play, record, volume
// controls, setup, about) with the record-limit timer, the end-of-file report, closing and the
// "Debug" queue sizes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>

#include "devices/MixerLines.h"
#include "devices/SoundCards.h"
#include "devices/WaveDevices.h"
#include "display/Graph.h"
#include "dsp/Filter.h"
#include "dsp/MikeConf.h"
#include "engine/BuffPool.h"
#include "engine/Speaker.h"
#include "platform/mixer/VolumeControl.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/SettingsStore.h"
#include "platform/system/UserDirs.h"
#include "platform/threads/MessageBox.h"
#include "platform/threads/UiCall.h"
#include "ui/AboutDlg.h"
#include "ui/GraphFeed.h"
#include "ui/HelpDlg.h"
#include "ui/KelvoDlg.h"
#include "ui/KelvoDlgSession.h"
#include "ui/WindowPlacement.h"

namespace tessaly {
CKelvoDlg::~CKelvoDlg() { DestroyWindow(); }

// ---- start-up --------------------------------------------------------------------------------

int CKelvoDlg::DoModal() {
    OnInitDialog();
    if (m_bDestroyed) return result();
    // Not QDialog::exec: that makes the dialog application-modal, and the display window would
    // then take neither clicks nor its close box. The dialog runs its own loop until it ends.
    setWindowModality(Qt::NonModal);
    show();
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    if (!m_bDestroyed) loop.exec(QEventLoop::DialogExec);
    return result();
}

bool CKelvoDlg::OnInitDialog() {
    if (m_bInitDone) return true;
    m_bInitDone = true;
    // The engine's host from here on.
    if (m_settingsRoot.empty()) m_settingsRoot = CSettingsKey::UserRoot();
    m_pSession = std::make_unique<CKelvoSession>(*this, Engine(), m_settingsRoot);
    m_pLive = m_pSession.get();
    CKelvoSession& session = *m_pSession;

    // The check states of "loop" and "shift" from their values (both 0).
    m_check1092->setChecked(m_bLoop != 0);
    m_check1046->setChecked(m_bShift != 0);
    // The window manager's menu cannot take an about item; the menu bar's "&About" serves.
    setWindowIcon(windowIcon());
    // The mark by which a second start finds this window is the single-instance lock, taken
    // by the application before the dialog exists.

    session.m_filters.emplace(*this);

    // High priority for the process; refused without the right to raise it, which is harmless.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) setpriority(PRIO_PROCESS, 0, std::max(nice - 10, -20));

    ResetControls();  // m_bRunning is still 0: no filter design yet
    StoreFactoryMemories();

    Engine().SetShiftMode(kShiftOff);
    Engine().SetBeepFrequency(kInitialBeepFreq);

    // The setup values come before the (hidden) display window, which reads them when it paints.
    session.m_setup.emplace(*this, session.Engine());
    session.m_display.emplace(*this);
    m_pConfig->SetStartValues();

    // The mixers of the input devices' cards, read into the line table; the transmitter that
    // switches them, which probes the serial ports; then the device names.
    session.m_mixer.emplace(*this);
    session.MakeTransmitter(PttSerialRoots(), m_nRecordLimitMs);
    session.MakeFileCommands(m_settingsRoot, m_pFileDialogs);
    session.m_cards.emplace(*this, session.Engine());

    m_check1045->setChecked(false);
    SwitchTxRx();

    session.m_rig.emplace(*this);
    session.m_settings.emplace(*this);
    session.m_worker.emplace(*session.m_filters, *session.m_setup, session.Engine());

    m_bRunning = true;
    if (m_pGraph != nullptr && m_pGraph->m_bShown == 0) {
        m_pGraph->show();
        m_pGraph->m_bShown = 1;
    }
    m_pBandFilter->Design();
    if (m_pGraph != nullptr && !Engine().GetReceiveOptions().bAfc) DrawFilterCurve();
    return true;
}

void CKelvoDlg::CreateGraph() {
    // The display measures into the engine's meter (whose slot 1 "Max" and display clicks read)
    // with the engine's averaging and "log" settings, so its peak labels follow them.
    Speaker& engine = Engine();
    CDisplayMeasure measure{&engine.DisplayMeter(), [&engine] { return engine.DisplaySettings(); }};
    m_pGraph = new CGraph(m_displayHistory, g_pBuffPool, std::move(measure));
    // A window that replaces a closed one takes its place and size.
    if (CWindowPlacement* placement = WindowsPlacement(); placement && placement->DisplayRect()) {
        m_pGraph->setGeometry(*placement->DisplayRect());
    }
    if (m_pConfig != nullptr) {
        m_pGraph->SetSettings(m_pConfig);
        // A window that replaces a closed one draws the waterfall as "General setup" says.
        m_pGraph->SetWaterfallOptions(m_pConfig->m_chkScroll, m_pConfig->m_chkHorizontal);
    }
    m_pGraph->SetAfcFreqHook(
        [this](int wParam, int /*lParam*/) { OnAfcFreq(static_cast<unsigned>(wParam)); });
    // The window reports from its destructor, once it has stopped its thread.
    m_pGraph->SetNewDisplayHook([this](int lastKind) { OnNewDisplay(lastKind); });
    m_pGraph->SetFilterDescriber([this] { return FilterDescription(); });
    m_pGraphFeed = std::make_unique<CGraphFeed>(*m_pGraph);
    Engine().SetDisplay(m_pGraphFeed.get());
}

void CKelvoDlg::DestroyGraph() {
    // The engine lets go of the window before it goes.
    Engine().SetDisplay(nullptr);
    m_pGraphFeed.reset();
    CGraph* graph = m_pGraph;
    delete graph;  // reports through OnNewDisplay, which clears m_pGraph
    m_pGraph = nullptr;
}

// ---- shutdown --------------------------------------------------------------------------------

void CKelvoDlg::done(int result) {
    // The last position the window had on the screen, before it goes.
    if (CWindowPlacement* placement = WindowsPlacement()) placement->TakeShown();
    QDialog::done(result);
    DestroyWindow();
}

void CKelvoDlg::DestroyWindow() {
    if (m_bDestroyed) return;
    m_bDestroyed = true;
    // Receive first, then every part in reverse order of start-up (ui/KelvoDlgSession.h).
    m_pSession.reset();
    m_pLive = nullptr;
}

// ---- file commands ---------------------------------------------------------------------------

void CKelvoDlg::OnFileSelect() {
    if (CFileCommands* files = Files()) files->OnFileSelect();
}

void CKelvoDlg::OnFilePlay() {
    if (CFileCommands* files = Files()) files->OnFilePlay();
    UpdateStatusLine();
}

void CKelvoDlg::OnFileRecord() {
    if (CFileCommands* files = Files()) files->OnFileRecord();
    UpdateStatusLine();
}

void CKelvoDlg::OnFileStop() {
    if (CFileCommands* files = Files()) files->OnFileStop();
    UpdateStatusLine();
}

void CKelvoDlg::OnFileExit() { OnClose(); }

QString CKelvoDlg::FileDialogFolder() {
    CFileCommands* files = Files();
    return files != nullptr ? files->FileDialogFolder() : QString();
}

QString CKelvoDlg::FilePath() const {
    const CFileCommands* files = Files();
    return files != nullptr ? files->FilePath() : QString();
}

QString CKelvoDlg::FileName() const {
    const CFileCommands* files = Files();
    return files != nullptr ? files->FileName() : QString();
}

// ---- volume controls, setup, about, debug ----------------------------------------------------

// The level controls open on the card behind the chosen device (the system's own controls for
// the default device).
void CKelvoDlg::OnPlayControl() {
    if (!OpenVolumeControl(VolumeSide::Playback,
                           CardOfWaveDevice(Engine().Driver(), false, m_nDevOut))) {
        ShowMessageBox("volControl not found", "Error", MsgIcon::Warning);
    }
}

void CKelvoDlg::OnRecordControl() {
    if (!OpenVolumeControl(VolumeSide::Recording,
                           CardOfWaveDevice(Engine().Driver(), true, m_nDevIn))) {
        ShowMessageBox("volControl not found", "Error", MsgIcon::Warning);
    }
}

void CKelvoDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CKelvoDlg::OnHelpManual() {
    if (m_pHelp == nullptr) m_pHelp = new CHelpDlg(this);
    m_pHelp->show();
    m_pHelp->raise();
    m_pHelp->activateWindow();
}

void CKelvoDlg::OnBnClicked1126() {
    const QueueDepths q = Engine().GetQueueDepths();
    // The live audio's figures since "On" follow the queue sizes.
    const LiveAudioStats live = Engine().LiveStats();
    char text[512];
    std::snprintf(text, sizeof text,
                  "pool status q_Pool = %d \nq_In_rx= %d \nq_Out_mike= %d \nq_fft= %d \n"
                  "q_temp= %d \nq_write= %d \nq_display= %d \nq_PoolBig= %d\n"
                  "latency= %d ms \noutput dropouts= %llu \ninput overruns= %llu",
                  static_cast<int>(q.nPool), static_cast<int>(q.nInRx),
                  static_cast<int>(q.nOutMike), static_cast<int>(q.nFft), static_cast<int>(q.nTemp),
                  static_cast<int>(q.nWrite), static_cast<int>(q.nDisplay),
                  static_cast<int>(q.nPoolBig), live.nLatencyMs,
                  static_cast<unsigned long long>(live.nOutputDropouts),
                  static_cast<unsigned long long>(live.nInputOverruns));
    ShowMessageBox(text, kAppName, MsgIcon::Information);
}

// ---- timer, end of a file, closing -----------------------------------------------------------

void CKelvoDlg::OnTimer(int id) {
    if (id != TIMER_RECORD_LIMIT) return;
    if (CTransmitSwitching* switching = Switching()) switching->OnRecordLimit();
}

void CKelvoDlg::OnPlayDone() {
    if (CTransmitSwitching* switching = Switching()) switching->OnPlayDone();
    if (CFileCommands* files = Files()) files->OnPlayDone();
    UpdateStatusLine();
}

void CKelvoDlg::OnClose() {
    if (CFileCommands* files = Files()) files->OnClose();
    if (CTransmitSwitching* switching = Switching()) {
        switching->ReturnToReceive();
        switching->Stop();
    } else {
        Engine().StopTransport();
    }
    // A running play or record thread ends with its operation; shutdown waits for it when it
    // closes the sound cards.
    done(QDialog::Rejected);
}

}  // namespace tessaly
