// CFileCommands: the File menu's "&Select file", "&Play", "&Record" and "S&top", with the file
// chosen (its path, and the name the caption shows) and the folder the file dialogs open in,
// kept between runs beside the settings.
//
// Only regular files are ever played or chosen, and they are looked at without being opened:
// opening a serial port raises DTR and RTS (keys a connected transmitter), and a device or FIFO
// may block. A recording runs under the recording limit of the transmit switching
// (ui/TransmitSwitching.h), which also ends it; "&Play" that comes while a stopped recording or
// playback is still finishing its file starts once that one has reported its end.
//
// User-interface thread only.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

class QWidget;

namespace tessaly {

class CTransmitSwitching;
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

class CFileCommands {
  public:
    struct Parts {
        QWidget& window;  ///< the main window: the dialogs' parent, and its caption
        Speaker& engine;
        CTransmitSwitching& switching;   ///< the recording limit, and the one stop
        std::function<int()> transport;  ///< the transport state as the dialog shows it
        std::filesystem::path settingsRoot;
        IFileDialogs* dialogs = nullptr;  ///< null: Qt's own
    };

    explicit CFileCommands(Parts parts);

    void OnFileSelect();
    void OnFilePlay();
    void OnFileRecord();
    void OnFileStop();
    /// A play or record thread reported its end: a "&Play" that waited for it starts now.
    void OnPlayDone();
    /// The window closes: a waiting "&Play" does not start.
    void OnClose() { m_bPlayPending = false; }

    /// The folder the file dialogs open in: the last one a file was chosen in, else the
    /// recordings folder (platform/system/UserDirs.h).
    QString FileDialogFolder();
    const QString& FilePath() const { return m_strFilePath; }
    const QString& FileName() const { return m_strFileName; }

    /// The file name "&Record" records into for a name chosen in its dialog: no extension gets
    /// ".qln", "qln" and "wav" (exactly) stay, any other extension is replaced by "qln".
    /// fileName receives the name shown in the caption.
    static QString RecordPath(const QString& chosen, QString* fileName);
    /// True for a regular file, or a path where nothing is; false for a directory, device,
    /// FIFO or socket. Looks without opening.
    static bool RegularFileOrMissing(const QString& path);

  private:
    /// The parts' file dialogs, else Qt's own, made into `own` for the one command.
    IFileDialogs& Dialogs(std::unique_ptr<IFileDialogs>& own);
    void SetFileCaption();
    /// Remembers (and keeps for the next start) the folder of a chosen file.
    void RememberFolder(const QString& file);

    Parts m_parts;
    QString m_strFileName;
    QString m_strFilePath;
    QString m_strLastFolder;
    bool m_bPlayPending = false;
};

}  // namespace tessaly
