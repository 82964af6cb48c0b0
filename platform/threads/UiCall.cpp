#include "platform/threads/UiCall.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace tessaly {
namespace {

struct PendingCall {
    std::function<void()> fn;
    bool bStarted = false;
    bool bDone = false;
    bool bAbandoned = false;
};

std::mutex g_callLock;
std::condition_variable g_callDone;
std::deque<std::shared_ptr<PendingCall>> g_calls;
std::atomic<bool> g_closing{false};

// Runs on the user-interface thread: takes every queued call in turn.
void DrainCalls() {
    for (;;) {
        std::shared_ptr<PendingCall> call;
        {
            std::lock_guard lock(g_callLock);
            if (g_calls.empty()) return;
            call = std::move(g_calls.front());
            g_calls.pop_front();
            if (call->bAbandoned) continue;
            call->bStarted = true;
        }
        call->fn();
        {
            std::lock_guard lock(g_callLock);
            call->bDone = true;
        }
        g_callDone.notify_all();
    }
}

bool OnApplicationThread();

// Lives on the user-interface thread and drains the queued calls on every event it gets there.
// The event itself is never read: the work travels through g_calls under g_callLock, where the
// thread sanitizer sees the hand-over (it cannot see inside Qt's own event queue).
class CUiCallReceiver : public QObject {
  public:
    bool event(QEvent*) override {
        // Events sent while the receiver is being moved arrive on the creating thread.
        if (OnApplicationThread()) DrainCalls();
        return true;
    }
};

// The receiver of the current application, made on first use by the first caller and pushed to
// the application's thread.
std::mutex g_receiverLock;
QPointer<QObject> g_receiver;
QCoreApplication* g_receiverApp = nullptr;

QObject* Receiver(QCoreApplication* app) {
    std::lock_guard lock(g_receiverLock);
    if (g_receiver.isNull() || g_receiverApp != app) {
        auto* receiver = new CUiCallReceiver;
        receiver->moveToThread(app->thread());
        QObject::connect(app, &QObject::destroyed, receiver, &QObject::deleteLater);
        g_receiver = receiver;
        g_receiverApp = app;
    }
    return g_receiver.data();
}

// Queues fn for the user-interface thread and wakes it.
std::shared_ptr<PendingCall> Enqueue(QCoreApplication* app, std::function<void()> fn) {
    auto call = std::make_shared<PendingCall>();
    call->fn = std::move(fn);
    {
        std::lock_guard lock(g_callLock);
        g_calls.push_back(call);
    }
    QCoreApplication::postEvent(Receiver(app), new QEvent(QEvent::User));
    return call;
}

}  // namespace

namespace {
bool OnApplicationThread() { return IsUiThread(); }
}  // namespace

bool IsUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void SetUiClosing(bool closing) {
    g_closing.store(closing);
    g_callDone.notify_all();
}

bool CallOnUiThread(std::function<void()> fn) {
    if (IsUiThread()) {
        fn();
        return true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || g_closing.load()) return false;

    const std::shared_ptr<PendingCall> call = Enqueue(app, std::move(fn));
    std::unique_lock lock(g_callLock);
    while (!call->bDone) {
        g_callDone.wait_for(lock, std::chrono::milliseconds(20));
        // Work that already runs is waited for: the user-interface thread finishes it by itself.
        if (g_closing.load() && !call->bStarted && !call->bDone) {
            call->bAbandoned = true;
            return false;
        }
    }
    return true;
}

bool PostOnUiThread(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || g_closing.load()) return false;
    Enqueue(app, std::move(fn));
    return true;
}

}  // namespace tessaly
