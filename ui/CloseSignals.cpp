#include "ui/CloseSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <cerrno>

#include "ui/Transmitter.h"

namespace tessaly {
namespace {

int g_signalPipe[2] = {-1, -1};
constexpr std::array<int, 3> kCloseSignals{SIGTERM, SIGINT, SIGHUP};

extern "C" void OnCloseSignal(int signo) {
    const int saved = errno;
    // The transmitter is released at once, not only when the orderly close gets to it.
    CTransmitter::ReleaseFromSignal();
    // The next one of the same kind ends the process the default way.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

CCloseSignals& CCloseSignals::Instance() {
    static CCloseSignals instance;
    return instance;
}

CCloseSignals::CCloseSignals() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_pNotifier =
        new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(m_pNotifier, &QSocketNotifier::activated, m_pNotifier, [this] { OnSignal(); });
    for (std::size_t i = 0; i < kCloseSignals.size(); ++i) {
        // A signal the program was started with ignored stays ignored: "nohup tessaly" keeps
        // running after logout, and a job started in the background ignores the terminal's ^C.
        struct sigaction current {};
        m_bHandled[i] =
            !(sigaction(kCloseSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN);
    }
    Arm();
}

void CCloseSignals::Arm() {
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kCloseSignals.size(); ++i) {
        if (m_bHandled[i]) sigaction(kCloseSignals[i], &action, nullptr);
    }
}

void CCloseSignals::SetHandler(std::function<void()> handler) {
    // A new close handler (a new main window) is closed by the next signal again.
    if (handler && m_bReceived && m_pNotifier != nullptr) Arm();
    m_handler = std::move(handler);
    if (m_handler && m_bPending) {
        // A signal came before anyone could close: close once the event loop runs.
        m_bPending = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this] {
                if (m_handler) m_handler();
            },
            Qt::QueuedConnection);
    }
}

void CCloseSignals::OnSignal() {
    char buffer[16];
    while (read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    m_bReceived = true;
    if (m_handler) {
        m_handler();
    } else {
        m_bPending = true;
    }
}

}  // namespace tessaly
