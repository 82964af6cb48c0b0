#include "platform/system/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

namespace tessaly {
namespace {

constexpr QByteArrayView kRaiseMessage = "raise\n";
constexpr int kConnectAttempts = 40;  // a copy that is just starting gets two seconds to listen
constexpr int kConnectWaitMs = 50;
constexpr int kWriteWaitMs = 1000;

QString RuntimeDirectory() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.isEmpty() ? QDir::tempPath() : dir;
}

}  // namespace

CSingleInstance::CSingleInstance(const QString& name, const QString& directory) {
    const QDir dir(directory.isEmpty() ? RuntimeDirectory() : directory);
    const QString lockPath = dir.filePath(name + ".lock");
    m_strSocketPath = dir.filePath(name + ".socket");
    m_lock = std::make_unique<QLockFile>(lockPath);
    // Only a holder that no longer runs makes the lock stale, however old the lock is.
    m_lock->setStaleLockTime(0);
}

CSingleInstance::~CSingleInstance() {
    if (m_pServer != nullptr) m_pServer->close();
    if (m_bPrimary) m_lock->unlock();
}

bool CSingleInstance::Acquire() {
    if (m_bPrimary) return true;
    if (m_lock->tryLock(0)) {
        m_bPrimary = true;
        Listen();
        return true;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        // The lock cannot be made at all (no runtime directory, no rights): running without the
        // guard is better than refusing to start.
        m_bPrimary = true;
        return true;
    }
    SignalRunningCopy();
    return false;
}

bool CSingleInstance::Listen() {
    m_pServer = new QLocalServer(this);
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket file left there belongs to a copy that has gone.
    QLocalServer::removeServer(m_strSocketPath);
    if (!m_pServer->listen(m_strSocketPath)) return false;
    connect(m_pServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_pServer->nextPendingConnection()) {
            auto check = [this, socket] {
                if (socket->bytesAvailable() < kRaiseMessage.size()) return;
                const QByteArray message = socket->readAll();
                socket->disconnectFromServer();
                if (message.startsWith(kRaiseMessage.data())) emit RaiseRequested();
            };
            connect(socket, &QLocalSocket::readyRead, this, check);
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            check();
        }
    });
    return true;
}

bool CSingleInstance::SignalRunningCopy() const {
    QLocalSocket socket;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        socket.connectToServer(m_strSocketPath);
        if (socket.waitForConnected(kConnectWaitMs)) break;
        socket.abort();
        QThread::msleep(kConnectWaitMs);
    }
    if (socket.state() != QLocalSocket::ConnectedState) return false;
    socket.write(kRaiseMessage.data(), kRaiseMessage.size());
    const bool written = socket.waitForBytesWritten(kWriteWaitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kWriteWaitMs);
    return written;
}

void CSingleInstance::RaiseWindow(QWidget* window) {
    if (window == nullptr) return;
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace tessaly
