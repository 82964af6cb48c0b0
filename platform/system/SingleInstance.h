// Only one copy of the program runs per user.
//
// The first copy holds a lock file in the user's runtime directory and listens on a local socket
// beside it. A later copy finds the lock taken, tells the running copy over the socket to bring
// its window forward, and ends. The lock records the holder's process, so a lock left behind by
// a copy that crashed is recognised as stale and taken over by the next start.
//
// Lives on the user-interface thread: RaiseRequested is emitted from its event loop.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QWidget;

namespace tessaly {

class CSingleInstance : public QObject {
    Q_OBJECT
  public:
    /// name: the application's name, which names the lock and the socket. directory: where they
    /// live; empty means the user's runtime directory.
    explicit CSingleInstance(const QString& name, const QString& directory = {});
    ~CSingleInstance() override;
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    /// Tries to become the running copy. True: this is the only copy and now listens for later
    /// starts. False: another copy runs; it has been asked to raise its window (as far as it
    /// could be reached) and this copy should end without a window.
    bool Acquire();

    /// True once Acquire has made this the running copy.
    bool IsPrimary() const { return m_bPrimary; }

    /// Brings a window to the front: restored if minimised, raised and activated.
    static void RaiseWindow(QWidget* window);

  signals:
    /// A later start asked for the running copy's window.
    void RaiseRequested();

  private:
    bool Listen();
    bool SignalRunningCopy() const;

    QString m_strSocketPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_pServer = nullptr;  // child of this object
    bool m_bPrimary = false;
};

}  // namespace tessaly
