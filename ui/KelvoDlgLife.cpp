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

namespace tessaly {
namespace {

// The filters of the file commands: WAV files first, as other programs write them, then the
// program's own extension (the same format).
constexpr const char* kOpenFilter = "WAV files (*.wav);;Qln Files (*.qln);;All Files (*)";
constexpr const char* kSaveFilter = "WAV files (*.wav);;QLN Files (*.qln)";

// The Qt file dialogs with the filters of the file commands, opening in the given folder (made
// when it is the recordings folder and does not exist yet).
class CQtFileDialogs : public IFileDialogs {
  public:
    explicit CQtFileDialogs(QString folder) : m_strFolder(std::move(folder)) {
        QDir().mkpath(m_strFolder);
    }
    QString OpenFile(QWidget* parent, const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, {}, m_strFolder, filter);
    }
    QString SaveFile(QWidget* parent, const QString& filter) override {
        // The dialog asks before it lets an existing file be chosen.
        return QFileDialog::getSaveFileName(parent, {}, m_strFolder, filter);
    }

  private:
    QString m_strFolder;
};

// The file that keeps the last folder between runs, beside the settings.
std::filesystem::path LastFolderFile(const std::filesystem::path& settingsRoot) {
    return SettingsFolder(settingsRoot) / "last-folder";
}

}  // namespace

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
    m_pSession = std::make_unique<CKelvoSession>(*this);
    CKelvoSession& session = *m_pSession;

    // The check states of "loop" and "shift" from their values (both 0).
    m_check1092->setChecked(m_bLoop != 0);
    m_check1046->setChecked(m_bShift != 0);
    // The window manager's menu cannot take an about item; the menu bar's "&About" serves.
    setWindowIcon(windowIcon());
    // The mark by which a second start finds this window is the single-instance lock, taken
    // by the application before the dialog exists.

    session.m_filters.emplace(*this);
    m_strFileName.clear();

    // High priority for the process; refused without the right to raise it, which is harmless.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) setpriority(PRIO_PROCESS, 0, std::max(nice - 10, -20));

    ResetControls();  // m_bRunning is still 0: no filter design yet
    StoreFactoryMemories();

    Engine().SetShiftMode(kShiftOff);
    m_strFilePath.clear();
    Engine().SetBeepFrequency(kInitialBeepFreq);

    // The setup values come before the (hidden) display window, which reads them when it paints.
    session.m_setup.emplace(*this);
    session.m_display.emplace(*this);
    m_pConfig->SetStartValues();

    // The mixers of the input devices' cards, read into the line table; the transmitter that
    // switches them, which probes the serial ports; then the device names.
    session.m_mixer.emplace(*this);
    session.MakeTransmitter(PttSerialRoots());
    session.m_cards.emplace(*this);

    m_check1045->setChecked(false);
    SwitchTxRx();

    session.m_rig.emplace(*this);
    session.m_settings.emplace(*this);
    session.m_worker.emplace(*session.m_filters, *session.m_setup);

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
    if (m_rcDisplay) m_pGraph->setGeometry(*m_rcDisplay);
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
    TakeShownPlacement();
    QDialog::done(result);
    DestroyWindow();
}

void CKelvoDlg::DestroyWindow() {
    if (m_bDestroyed) return;
    m_bDestroyed = true;
    // Receive first, then every part in reverse order of start-up (ui/KelvoDlgSession.h).
    m_pSession.reset();
}

// ---- file commands ---------------------------------------------------------------------------

void CKelvoDlg::SetFileCaption() {
    setWindowTitle(QString::fromUtf8(kFileCaption) + QString::fromUtf8(kCaptionSeparator) +
                   m_strFileName);
}

QString CKelvoDlg::FileDialogFolder() {
    if (m_strLastFolder.isEmpty()) {
        if (m_settingsRoot.empty()) m_settingsRoot = CSettingsKey::UserRoot();
        std::string kept;
        if (ReadSmallFile(LastFolderFile(m_settingsRoot), 4096, kept)) {
            const QString folder = QString::fromStdString(kept).trimmed();
            if (QFileInfo(folder).isDir()) m_strLastFolder = folder;
        }
    }
    if (!m_strLastFolder.isEmpty()) return m_strLastFolder;
    return QString::fromStdString(RecordingsDir().string());
}

void CKelvoDlg::RememberFolder(const QString& file) {
    const QString folder = QFileInfo(file).absolutePath();
    if (folder == m_strLastFolder) return;
    m_strLastFolder = folder;
    if (m_settingsRoot.empty()) m_settingsRoot = CSettingsKey::UserRoot();
    const std::string text = folder.toStdString() + "\n";
    WriteFileAtomically(LastFolderFile(m_settingsRoot), std::as_bytes(std::span(text)));
}

void CKelvoDlg::OnFileSelect() {
    std::unique_ptr<CQtFileDialogs> qtDialogs;
    if (m_pFileDialogs == nullptr) qtDialogs = std::make_unique<CQtFileDialogs>(FileDialogFolder());
    IFileDialogs& dialogs = m_pFileDialogs != nullptr ? *m_pFileDialogs : *qtDialogs;
    const QString path = dialogs.OpenFile(this, kOpenFilter);
    if (path.isEmpty()) return;
    // Only files are taken, and they are looked at without being opened: opening a serial port
    // raises DTR and RTS (keys a connected transmitter), and a device or FIFO may block.
    if (!RegularFileOrMissing(path)) return;
    RememberFolder(path);
    m_strFilePath = path;
    m_strFileName = QFileInfo(path).fileName();
    // Only an existing file that may be read and written goes into the caption.
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(name.constData(), R_OK | W_OK) == 0) {
        SetFileCaption();
    }
}

bool CKelvoDlg::RegularFileOrMissing(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

QString CKelvoDlg::RecordPath(const QString& chosen, QString* fileName) {
    const QFileInfo info(chosen);
    const QString title = info.completeBaseName();
    const QString ext = info.suffix();
    QString path = chosen;
    *fileName = info.fileName();
    if (!info.fileName().contains('.')) {
        path += ".qln";
        *fileName = title + ".qln";
    } else if (ext != "qln" && ext != "wav") {
        // Compared exactly: "take.WAV" becomes "take.qln" too.
        path = path.left(path.lastIndexOf('.') + 1);
        while (path.endsWith(' ')) path.chop(1);
        path += "qln";
        *fileName = title + ".qln";
    }
    return path;
}

void CKelvoDlg::OnFileRecord() {
    if (m_nTransport == kTransportRecording) return;
    std::unique_ptr<CQtFileDialogs> qtDialogs;
    if (m_pFileDialogs == nullptr) qtDialogs = std::make_unique<CQtFileDialogs>(FileDialogFolder());
    IFileDialogs& dialogs = m_pFileDialogs != nullptr ? *m_pFileDialogs : *qtDialogs;
    const QString chosen = dialogs.SaveFile(this, kSaveFilter);
    if (chosen.isEmpty()) return;
    const QFileInfo info(chosen);
    if (info.completeBaseName().isEmpty() && info.suffix().isEmpty()) return;

    QString fileName;
    const QString path = RecordPath(chosen, &fileName);
    if (path != chosen && QFileInfo::exists(path)) {
        // The file dialog asked about the name chosen, not about the one recorded into.
        const QString text = QString("%1 already exists.\nDo you want to replace it?")
                                 .arg(QFileInfo(path).fileName());
        if (ShowMessageBox(
                {text.toStdString(), "Confirm Save As", MsgIcon::Warning, MsgButtons::YesNo, {}}) !=
            kIdYes) {
            return;
        }
    }
    m_strFileName = fileName;
    Engine().RecordFile(0, path.toStdString());
    m_strFilePath = path;
    m_timerRecordLimit.start();
    SetFileCaption();
    RememberFolder(path);
    UpdateStatusLine();
}

void CKelvoDlg::OnFilePlay() {
    const int transport = m_nTransport;
    if (transport == kTransportRecording || transport == kTransportPlaying) return;
    // Whatever took the chosen file's name since, a device is never played (opened).
    if (!RegularFileOrMissing(m_strFilePath)) return;
    // A recording or playback just stopped may still be finishing its file (which may be the
    // one chosen). Then the playback starts as soon as that thread has reported its end
    // (OnPlayDone).
    if (!Engine().WaitFileThreads(0)) {
        m_bPlayPending = true;
        return;
    }
    Engine().PlayFile(0, m_strFilePath.toStdString());
    UpdateStatusLine();
}

void CKelvoDlg::OnFileStop() {
    m_bPlayPending = false;
    if (m_nTransport == kTransportRecording) m_timerRecordLimit.stop();
    Engine().StopTransport();
    UpdateStatusLine();
}

void CKelvoDlg::OnFileExit() { OnClose(); }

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
    // The limit fires once per recording, also when the recording had already ended another way.
    m_timerRecordLimit.stop();
    Engine().StopTransport();
    // A beep to the output.
    Engine().QueueBeep();
}

void CKelvoDlg::OnPlayDone() {
    if (m_pConfig != nullptr && m_pConfig->m_chkTxOnPn != 0) {
        m_check1045->setChecked(false);
        SwitchTxRx();
    }
    m_check1110->setChecked(false);
    m_check1111->setChecked(false);
    m_check1112->setChecked(false);
    if (m_bPlayPending && m_nTransport == kTransportIdle) {
        // The thread that reports here is past everything that touches the transport.
        m_bPlayPending = false;
        Engine().PlayFile(0, m_strFilePath.toStdString());
    }
    UpdateStatusLine();
}

void CKelvoDlg::OnClose() {
    m_bPlayPending = false;
    if (m_bInitDone && !m_bDestroyed) ReturnToReceive();
    if (m_nTransport == kTransportRecording) m_timerRecordLimit.stop();
    Engine().StopTransport();
    // A running play or record thread ends with its operation; shutdown waits for it when it
    // closes the sound cards.
    done(QDialog::Rejected);
}

}  // namespace tessaly
