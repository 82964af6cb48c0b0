#include "platform/ptt/CatPtt.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <hamlib/rig.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>

#include "platform/ptt/Hamlib.h"
#include "platform/ptt/RigctldClient.h"
#include "platform/system/StderrGuard.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// The plain connection that a signal's release goes out on, made when the rig is keyed.
constexpr auto kEmergencyConnect = 300ms;
// A release the rig did not take is tried again this often while nothing else is asked.
constexpr auto kReleaseRetry = 1s;
// After a key whose outcome is not known, how long to wait before looking at the rig's PTT.
constexpr auto kUncertainLook = 300ms;
// A rigctld that reset a fresh connection is tried again after this pause.
constexpr auto kResetRetryPause = 20ms;
// How long the destructor waits for the worker to release and close the rig.
constexpr auto kStopWait = 3s;

// Descriptor of the plain connection to rigctld while keyed through it, -1 otherwise.
std::atomic<int> g_emergencyFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need a lock-free atomic");

// A write to a socket whose peer has gone raises SIGPIPE in the writing thread. The worker
// blocks it and takes any that is pending after each call, so Hamlib's writes only fail.
void BlockSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void DropPendingSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{};
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
    // The empty wait ends with EAGAIN, and Hamlib 4.5 pauses 5 ms after every byte it reads
    // while errno says EAGAIN (it does not clear it first): left standing, it made every
    // answer of the rig take 5 ms a character.
    errno = 0;
}

}  // namespace

// ---- the rig list ----------------------------------------------------------------------------

const std::vector<RigModelInfo>& ListRigModels() {
    static const std::vector<RigModelInfo> models = [] {
        std::vector<RigModelInfo> list;
        const CHamlib& hamlib = Hamlib();
        if (!hamlib.strError.empty()) return list;
        const std::lock_guard lock(HamlibRegistryLock());
        hamlib.pListForeach(
            [](const rig_caps* caps, rig_ptr_t data) -> int {
                auto* out = static_cast<std::vector<RigModelInfo>*>(data);
                out->push_back({static_cast<int>(caps->rig_model),
                                caps->mfg_name != nullptr ? caps->mfg_name : "",
                                caps->model_name != nullptr ? caps->model_name : "",
                                Hamlib().pStrStatus(caps->status)});
                return 1;  // go on
            },
            &list);
        std::sort(list.begin(), list.end(), [](const RigModelInfo& a, const RigModelInfo& b) {
            return std::tie(a.strMaker, a.strModel, a.nModel) <
                   std::tie(b.strMaker, b.strModel, b.nModel);
        });
        return list;
    }();
    return models;
}

std::string RigModelName(int nModel) {
    for (const RigModelInfo& m : ListRigModels()) {
        if (m.nModel == nModel) return m.strMaker + " " + m.strModel;
    }
    return "Hamlib rig " + std::to_string(nModel);
}

// ---- the worker ------------------------------------------------------------------------------

struct CCatPtt::State {
    struct Answer {
        bool bOk = false;
        std::string strError;
        std::optional<bool> ptt;
    };
    enum class Kind { Open, Key, Release, Read, Follow, Hold, Stop };
    struct Request {
        Kind kind;
        CatPttSettings settings;
        int nValue;  // Follow: the interval in ms; Hold: 1 holds, 0 lets go
        std::promise<Answer> answer;
    };
    using Clock = std::chrono::steady_clock;

    std::mutex mutex;  // guards queue
    std::condition_variable wake;
    std::deque<std::shared_ptr<Request>> queue;
    std::promise<void> stopped;

    mutable std::mutex stateMutex;  // guards rigState, published whole by the worker
    RigState rigState;

    // Worker thread only. A rigctld is spoken to in its own protocol (net), any other rig
    // through Hamlib (rig); at most one of them is open.
    RIG* rig = nullptr;
    CRigctldClient net;
    CatPttSettings opened;            // the settings rig was opened with
    CatPttSettings target;            // the rig last asked to key
    bool bTarget = false;             // whether any rig was asked to key yet
    bool bKeyed = false;              // the rig confirmed PTT on
    bool bUncertain = false;          // a key failed: the rig may be transmitting all the same
    bool bReleaseOwed = false;        // a release failed and is tried again
    Clock::time_point tReleaseRetry;  // when an owed release is tried again

    // The rig link, worker thread only.
    bool bFollow = false;   // the rig's state is asked every followEvery
    bool bHeld = false;     // polls held: a transmission keyed by other means
    CatPttSettings follow;  // the rig followed
    std::chrono::milliseconds followEvery{250};
    Clock::time_point tNextPoll;  // when the next round of questions is due
    Clock::time_point tNextOpen;  // a rig that did not answer is opened again from then
    RigState reading;             // what the worker last read, published as rigState

    std::future<Answer> Post(Kind kind, const CatPttSettings& settings = {}, int nValue = 0) {
        auto request = std::make_shared<Request>(Request{kind, settings, nValue, {}});
        std::future<Answer> future = request->answer.get_future();
        {
            const std::lock_guard lock(mutex);
            queue.push_back(std::move(request));
        }
        wake.notify_one();
        return future;
    }

    void Run() {
        // Named for top -H and the benches: the CAT link's whole cost is this thread's.
        pthread_setname_np(pthread_self(), "tessaly-cat");
        BlockSigpipe();
        for (bool running = true; running;) {
            std::shared_ptr<Request> request;
            {
                std::unique_lock lock(mutex);
                // Requests first; between them, an owed release is tried again and the rig's
                // state is asked when they are due.
                const Clock::time_point due = NextDue();
                if (due == Clock::time_point::max()) {
                    wake.wait(lock, [this] { return !queue.empty(); });
                } else if (!wake.wait_until(lock, due, [this] { return !queue.empty(); })) {
                    lock.unlock();
                    DoDue();
                    DropPendingSigpipe();
                    continue;
                }
                request = std::move(queue.front());
                queue.pop_front();
            }
            Answer answer;
            switch (request->kind) {
                case Kind::Key:
                    target = request->settings;
                    bTarget = true;
                    bReleaseOwed = false;
                    // Left with the guard process before the rig can key: should the program
                    // end from here on without releasing it, the guard does.
                    SetLastWill(WillOf(target));
                    answer = SetPtt(target, true);
                    // A key that failed may still have reached the rig (a late answer, a
                    // command left in a closed connection): its state is not known.
                    bUncertain = !answer.bOk;
                    break;
                case Kind::Release:
                    // Nothing was ever keyed: nothing to release.
                    answer = bTarget ? ReleaseSurely() : Answer{true, {}, false};
                    break;
                case Kind::Open:
                    answer.bOk = IsOpen() && opened == request->settings;
                    if (!answer.bOk) answer.strError = Open(request->settings);
                    answer.bOk = answer.strError.empty();
                    break;
                case Kind::Read:
                    answer = Read();
                    break;
                case Kind::Follow:
                    StartFollowing(request->settings, request->nValue);
                    answer.bOk = true;
                    break;
                case Kind::Hold:
                    bHeld = request->nValue != 0;
                    // The first round after a transmission waits one interval.
                    if (!bHeld) tNextPoll = std::max(tNextPoll, Clock::now() + followEvery);
                    answer.bOk = true;
                    break;
                case Kind::Stop:
                    if (bKeyed || bReleaseOwed) ReleaseSurely();
                    CloseRig();
                    running = false;
                    break;
            }
            DropPendingSigpipe();
            request->answer.set_value(std::move(answer));
        }
        stopped.set_value();
    }

    Clock::time_point NextDue() const {
        Clock::time_point due = Clock::time_point::max();
        if (bReleaseOwed) due = tReleaseRetry;
        if (bFollow) due = std::min(due, tNextPoll);
        return due;
    }

    void DoDue() {
        const Clock::time_point now = Clock::now();
        if (bReleaseOwed && now >= tReleaseRetry) {
            ReleaseSurely();
        } else if (bFollow && now >= tNextPoll) {
            Poll();
        }
    }

    void StartFollowing(const CatPttSettings& settings, int everyMs) {
        bFollow = everyMs > 0;
        RigState fresh;
        if (bFollow) {
            const bool same = settings == follow && reading.link != RigState::Link::Off;
            follow = settings;
            followEvery = std::chrono::milliseconds(everyMs);
            tNextPoll = Clock::now();
            // The same rig keeps what is known of it; another one starts afresh.
            if (same) return;
            tNextOpen = {};
            fresh.link = RigState::Link::Connecting;
        }
        fresh.nReading = reading.nReading;
        Publish(std::move(fresh));
    }

    // One round of questions. None while the rig is keyed, its release is owed or the polls are
    // held; a rig that did not answer is opened again only every kRigRetryMs.
    void Poll() {
        const Clock::time_point now = Clock::now();
        tNextPoll += followEvery;
        if (tNextPoll <= now) tNextPoll = now + followEvery;
        if (bHeld || bKeyed || bReleaseOwed) return;
        const bool wasOpen = IsOpen() && opened == follow;
        if (!wasOpen && now < tNextOpen) return;
        RigState next = reading;
        std::string error = wasOpen ? std::string() : OpenForPoll();
        int result = RIG_OK;
        const Clock::time_point start = Clock::now();
        if (error.empty()) {
            result = Ask(next);
            if (result != RIG_OK && wasOpen) {
                // A connection that went stale (rigctld restarted, adapter replugged): opened
                // afresh and asked once more.
                error = OpenForPoll();
                if (error.empty()) result = Ask(next);
            }
            if (error.empty() && result != RIG_OK) {
                error = "the rig did not answer: " + HamlibError(result, "its state");
                CloseRig();
            }
        }
        if (!error.empty()) {
            tNextOpen = Clock::now() + std::chrono::milliseconds(kRigRetryMs);
            next.link = RigState::Link::NoAnswer;
            next.strError = std::move(error);
        } else {
            next.link = RigState::Link::Answering;
            next.strError.clear();
            next.nReading = reading.nReading + 1;
            next.nRoundTripUs = static_cast<int>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)
                    .count());
        }
        Publish(std::move(next));
    }

    // Opens the followed rig. rigctld may reset a connection it accepts within a moment of
    // another client's close (a logger's rigctl, or this program's own guard): one more try a
    // little later meets that.
    std::string OpenForPoll() {
        std::string error = Open(follow);
        if (!error.empty() && follow.nRigModel == kRigModelNetRigctl) {
            std::this_thread::sleep_for(kResetRetryPause);
            error = Open(follow);
        }
        return error;
    }

    void Publish(RigState next) {
        reading = next;
        const std::lock_guard lock(stateMutex);
        rigState = std::move(next);
    }

    // Releases PTT. After a key whose outcome is not known, looks again a moment later and
    // releases once more if the rig has gone to transmit meanwhile. A release that fails is
    // owed and tried again while nothing else is asked.
    Answer ReleaseSurely() {
        Answer answer = SetPtt(target, false);
        if (answer.bOk && bUncertain) {
            std::this_thread::sleep_for(kUncertainLook);
            const Answer look = Read();
            if (!look.bOk) {
                answer = look;
            } else if (look.ptt.value_or(false)) {
                answer = SetPtt(target, false);
            }
        }
        bReleaseOwed = !answer.bOk;
        tReleaseRetry = Clock::now() + kReleaseRetry;
        // No question to the rig right after a transmission either.
        tNextPoll = std::max(tNextPoll, Clock::now() + followEvery);
        if (answer.bOk) {
            bUncertain = false;
            SetLastWill({});
        }
        return answer;
    }

    bool IsOpen() const { return rig != nullptr || net.IsOpen(); }

    int Ask(RigState& next) { return net.IsOpen() ? net.AskState(next) : AskRigState(rig, next); }

    std::string Open(const CatPttSettings& settings) {
        CloseRig();
        if (settings.nRigModel == kRigModelNetRigctl) {
            std::string error = net.Open(settings.strPort);
            if (!error.empty()) return "cannot reach rigctld at " + settings.strPort + ": " + error;
            opened = settings;
            return {};
        }
        const CHamlib& hamlib = Hamlib();
        if (!hamlib.strError.empty()) return hamlib.strError;
        RIG* r = nullptr;
        {
            const std::lock_guard lock(HamlibRegistryLock());
            r = hamlib.pInit(static_cast<rig_model_t>(settings.nRigModel));
        }
        if (r == nullptr) {
            return "Hamlib does not know rig model " + std::to_string(settings.nRigModel);
        }
        // Hamlib tries a serial device that is not there for seconds before it gives up.
        if (r->caps->port_type == RIG_PORT_SERIAL &&
            ::access(settings.strPort.c_str(), F_OK) != 0) {
            const int err = errno;
            const std::lock_guard lock(HamlibRegistryLock());
            hamlib.pCleanup(r);
            return "cannot open the rig on " + settings.strPort + ": " + std::strerror(err);
        }
        SetConf(r, "rig_pathname", settings.strPort);
        if (settings.nBaud > 0) SetConf(r, "serial_speed", std::to_string(settings.nBaud));
        // A rig whose description offers no PTT (the dummy rig) is asked by CAT command anyway:
        // that is what the operator chose.
        if (r->caps->ptt_type == RIG_PTT_NONE) SetConf(r, "ptt_type", "RIG");
        const int result = hamlib.pOpen(r);
        if (result != RIG_OK) {
            const std::lock_guard lock(HamlibRegistryLock());
            hamlib.pCleanup(r);
            return "cannot open the rig on " + settings.strPort + ": " + HamlibError(result);
        }
        // Every question goes to the rig: Hamlib's cache would answer polls with what it read
        // half a second ago.
        if (hamlib.pSetCacheTimeout != nullptr) hamlib.pSetCacheTimeout(r, HAMLIB_CACHE_ALL, 0);
        rig = r;
        opened = settings;
        return {};
    }

    void CloseRig() {
        CloseEmergency();
        net.Close();
        if (rig == nullptr) return;
        Hamlib().pClose(rig);
        {
            const std::lock_guard lock(HamlibRegistryLock());
            Hamlib().pCleanup(rig);
        }
        rig = nullptr;
    }

    // Sets PTT, opening the rig first when it is not open with these settings. A failure on
    // an open rig may be a connection that went stale (rigctld restarted, adapter replugged):
    // the rig is opened afresh and asked once more.
    Answer SetPtt(const CatPttSettings& settings, bool on) {
        Answer answer;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!IsOpen() || opened != settings) {
                if (std::string error = Open(settings); !error.empty()) {
                    answer.strError = std::move(error);
                    break;
                }
            }
            const int result =
                net.IsOpen() ? net.SetPtt(on)
                             : Hamlib().pSetPtt(rig, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
            if (result == RIG_OK) {
                answer = {true, {}, on};
                break;
            }
            answer.strError =
                (on ? "the rig did not take PTT on: " : "the rig did not take PTT off: ") +
                HamlibError(result);
            CloseRig();
        }
        bKeyed = on && answer.bOk;
        if (bKeyed && settings.nRigModel == kRigModelNetRigctl) {
            OpenEmergency(settings.strPort);
        } else {
            CloseEmergency();
        }
        return answer;
    }

    Answer Read() {
        if (!IsOpen()) return {false, "the rig is not open", std::nullopt};
        if (net.IsOpen()) {
            bool on = false;
            const int result = net.GetPtt(on);
            if (result != RIG_OK) return {false, HamlibError(result), std::nullopt};
            return {true, {}, on};
        }
        ptt_t ptt = RIG_PTT_OFF;
        const int result = Hamlib().pGetPtt(rig, RIG_VFO_CURR, &ptt);
        if (result != RIG_OK) return {false, HamlibError(result), std::nullopt};
        return {true, {}, ptt != RIG_PTT_OFF};
    }

    void OpenEmergency(const std::string& where) {
        if (g_emergencyFd.load() >= 0) return;
        const int fd = ConnectPlain(where, kEmergencyConnect);
        if (fd >= 0) g_emergencyFd.store(fd);
    }

    static void CloseEmergency() {
        const int fd = g_emergencyFd.exchange(-1);
        if (fd >= 0) ::close(fd);
    }
};

CCatPtt::CCatPtt()
    : m_state((Hamlib(), std::make_shared<State>())),
      // The worker holds the state too: it may be left to finish a hung call by itself.
      m_thread([state = m_state] { state->Run(); }) {}

CCatPtt::~CCatPtt() {
    std::future<void> stopped = m_state->stopped.get_future();
    m_state->Post(State::Kind::Stop);
    if (stopped.wait_for(kStopWait) == std::future_status::ready) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

bool CCatPtt::Connect(const CatPttSettings& settings, int waitMs) {
    std::future<State::Answer> answer = m_state->Post(State::Kind::Open, settings);
    if (waitMs <= 0 ||
        answer.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready) {
        return false;
    }
    return answer.get().bOk;
}

bool CCatPtt::Key(const CatPttSettings& settings, std::string* error) {
    std::future<State::Answer> answer = m_state->Post(State::Kind::Key, settings);
    if (answer.wait_for(std::chrono::milliseconds(kCatAnswerMs)) != std::future_status::ready) {
        // Whenever the rig does answer, it goes back to receive.
        m_state->Post(State::Kind::Release);
        if (error != nullptr) {
            *error = settings.strPort + ": the rig did not answer within " +
                     std::to_string(kCatAnswerMs) + " ms";
        }
        return false;
    }
    State::Answer a = answer.get();
    if (!a.bOk && error != nullptr) *error = std::move(a.strError);
    return a.bOk;
}

bool CCatPtt::Release(std::string* error) {
    std::future<State::Answer> answer = m_state->Post(State::Kind::Release);
    if (answer.wait_for(std::chrono::milliseconds(kCatAnswerMs)) != std::future_status::ready) {
        if (error != nullptr) {
            *error = "the rig did not confirm the release within " + std::to_string(kCatAnswerMs) +
                     " ms";
        }
        return false;
    }
    State::Answer a = answer.get();
    if (!a.bOk && error != nullptr) *error = std::move(a.strError);
    return a.bOk;
}

std::optional<bool> CCatPtt::ReadPtt() {
    std::future<State::Answer> answer = m_state->Post(State::Kind::Read);
    if (answer.wait_for(std::chrono::milliseconds(kCatAnswerMs)) != std::future_status::ready) {
        return std::nullopt;
    }
    return answer.get().ptt;
}

void CCatPtt::Follow(const CatPttSettings& settings, int everyMs) {
    m_state->Post(State::Kind::Follow, settings, everyMs);
}

void CCatPtt::HoldPolls(bool hold) { m_state->Post(State::Kind::Hold, {}, hold ? 1 : 0); }

RigState CCatPtt::ReadRigState() const {
    const std::lock_guard lock(m_state->stateMutex);
    return m_state->rigState;
}

// ---- after the program's end -------------------------------------------------------------

namespace {

constexpr char kWillSeparator = '\n';
constexpr auto kRigctldAnswer = 1000ms;
// How long the guard goes on sending the release to a rigctld that did not take it, and the
// pause between tries.
constexpr auto kReleaseTries = 5s;
constexpr auto kReleaseTryPause = 20ms;

// rigctld's answer to "T 0" on a plain connection ("RPRT 0" when it took it), or empty.
std::string SendRelease(int fd) {
    static constexpr char kRelease[] = "T 0\n";
    if (::send(fd, kRelease, sizeof kRelease - 1, MSG_NOSIGNAL) != sizeof kRelease - 1) return {};
    std::string reply;
    const auto until = std::chrono::steady_clock::now() + kRigctldAnswer;
    while (reply.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(kRigctldAnswer.count())) != 1) break;
        char chunk[64];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(got));
    }
    return reply.substr(0, reply.find('\n'));
}

}  // namespace

std::string WillOf(const CatPttSettings& settings) {
    return "cat" + std::string(1, kWillSeparator) + std::to_string(settings.nRigModel) +
           kWillSeparator + settings.strPort + kWillSeparator + std::to_string(settings.nBaud);
}

std::string ReleaseCatPttAfterExit(const std::string& will) {
    const auto first = will.find(kWillSeparator);
    const auto second = will.find(kWillSeparator, first + 1);
    const auto third = will.rfind(kWillSeparator);
    if (will.compare(0, first, "cat") != 0 || first == std::string::npos ||
        second == std::string::npos || third <= second) {
        return {};
    }
    CatPttSettings settings;
    settings.nRigModel = std::atoi(will.substr(first + 1, second - first - 1).c_str());
    settings.strPort = will.substr(second + 1, third - second - 1);
    settings.nBaud = std::atoi(will.substr(third + 1).c_str());
    const std::string head = "tessaly: the program ended with the transmitter keyed by CAT; ";
    if (settings.nRigModel == kRigModelNetRigctl) {
        // The plain command rigctld carries out at once, without Hamlib's round of questions.
        // A rigctld whose client has just gone (the program's own connections) may reset the
        // next connection it accepts: the command is sent again on a new connection until it
        // is taken or kReleaseTries have passed.
        const auto until = std::chrono::steady_clock::now() + kReleaseTries;
        std::string reply;
        for (;;) {
            const int fd = ConnectPlain(settings.strPort, kEmergencyConnect);
            reply = fd >= 0 ? SendRelease(fd) : std::string();
            if (fd >= 0) ::close(fd);
            if (reply == "RPRT 0" || std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(kReleaseTryPause);
        }
        return head +
               (reply == "RPRT 0" ? "released it through rigctld at "
                                  : "could not release it through rigctld at ") +
               settings.strPort;
    }
    // A rig on its own CAT port: the program's connection to it has gone with the program, so
    // the port is opened afresh and the rig told to receive.
    Hamlib();
    CCatPtt::State rig;
    const CCatPtt::State::Answer answer = rig.SetPtt(settings, false);
    rig.CloseRig();
    const std::string where = RigModelName(settings.nRigModel) + " on " + settings.strPort;
    return head + (answer.bOk ? "released " + where
                              : "could not release " + where + ": " + answer.strError);
}

void ReleaseCatPttFromSignal() noexcept {
    const int fd = g_emergencyFd.load();
    if (fd < 0) return;
    const int saved = errno;
    static constexpr char kRelease[] = "T 0\n";
    ::send(fd, kRelease, sizeof kRelease - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    errno = saved;
}

}  // namespace tessaly
