#include "ui/FileCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>
#include <cerrno>
#include <memory>
#include <span>
#include <utility>

#include "engine/EngineHost.h"
#include "engine/Speaker.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/SettingsStore.h"
#include "platform/system/UserDirs.h"
#include "platform/threads/MessageBox.h"
#include "ui/ResourceIds.h"
#include "ui/Settings.h"
#include "ui/TransmitSwitching.h"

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

CFileCommands::CFileCommands(Parts parts) : m_parts(std::move(parts)) {}

void CFileCommands::OnPlayDone() {
    if (m_bPlayPending && m_parts.transport() == kTransportIdle) {
        // The thread that reports here is past everything that touches the transport.
        m_bPlayPending = false;
        m_parts.engine.PlayFile(0, m_strFilePath.toStdString());
    }
}

void CFileCommands::SetFileCaption() {
    m_parts.window.setWindowTitle(QString::fromUtf8(kFileCaption) +
                                  QString::fromUtf8(kCaptionSeparator) + m_strFileName);
}

QString CFileCommands::FileDialogFolder() {
    if (m_strLastFolder.isEmpty()) {
        std::string kept;
        if (ReadSmallFile(LastFolderFile(m_parts.settingsRoot), 4096, kept)) {
            const QString folder = QString::fromStdString(kept).trimmed();
            if (QFileInfo(folder).isDir()) m_strLastFolder = folder;
        }
    }
    if (!m_strLastFolder.isEmpty()) return m_strLastFolder;
    return QString::fromStdString(RecordingsDir().string());
}

void CFileCommands::RememberFolder(const QString& file) {
    const QString folder = QFileInfo(file).absolutePath();
    if (folder == m_strLastFolder) return;
    m_strLastFolder = folder;
    const std::string text = folder.toStdString() + "\n";
    WriteFileAtomically(LastFolderFile(m_parts.settingsRoot), std::as_bytes(std::span(text)));
}

IFileDialogs& CFileCommands::Dialogs(std::unique_ptr<IFileDialogs>& own) {
    if (m_parts.dialogs != nullptr) return *m_parts.dialogs;
    own = std::make_unique<CQtFileDialogs>(FileDialogFolder());
    return *own;
}

void CFileCommands::OnFileSelect() {
    std::unique_ptr<IFileDialogs> own;
    IFileDialogs& dialogs = Dialogs(own);
    const QString path = dialogs.OpenFile(&m_parts.window, kOpenFilter);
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

bool CFileCommands::RegularFileOrMissing(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

QString CFileCommands::RecordPath(const QString& chosen, QString* fileName) {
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

void CFileCommands::OnFileRecord() {
    if (m_parts.transport() == kTransportRecording) return;
    std::unique_ptr<IFileDialogs> own;
    IFileDialogs& dialogs = Dialogs(own);
    const QString chosen = dialogs.SaveFile(&m_parts.window, kSaveFilter);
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
    m_parts.switching.Record(0, path.toStdString());
    m_strFilePath = path;
    SetFileCaption();
    RememberFolder(path);
}

void CFileCommands::OnFilePlay() {
    const int transport = m_parts.transport();
    if (transport == kTransportRecording || transport == kTransportPlaying) return;
    // Whatever took the chosen file's name since, a device is never played (opened).
    if (!RegularFileOrMissing(m_strFilePath)) return;
    // A recording or playback just stopped may still be finishing its file (which may be the
    // one chosen). Then the playback starts as soon as that thread has reported its end
    // (OnPlayDone).
    if (!m_parts.engine.WaitFileThreads(0)) {
        m_bPlayPending = true;
        return;
    }
    m_parts.engine.PlayFile(0, m_strFilePath.toStdString());
}

void CFileCommands::OnFileStop() {
    m_bPlayPending = false;
    m_parts.switching.Stop();
}

}  // namespace tessaly
