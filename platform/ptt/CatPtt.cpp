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

#include "platform/system/StderrGuard.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// How long a rigctld may take to answer one command before Hamlib gives up on it; Hamlib's own
// default (10 s, five retries) would hold the worker for a minute behind a silent server.
constexpr const char* kNetTimeoutMs = "1000";
constexpr const char* kNetRetries = "0";
constexpr auto kEmergencyConnect = 300ms;
// A release the rig did not take is tried again this often while nothing else is asked.
constexpr auto kReleaseRetry = 1s;
// After a key whose outcome is not known, how long to wait before looking at the rig's PTT.
constexpr auto kUncertainLook = 300ms;
// How long the destructor waits for the worker to release and close the rig.
constexpr auto kStopWait = 3s;

// The registry of rig backends is process-wide; rig_init and rig_cleanup look into it.
std::mutex g_hamlibMutex;

// Descriptor of the plain connection to rigctld while keyed through it, -1 otherwise.
std::atomic<int> g_emergencyFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need a lock-free atomic");

// Hamlib, opened the first time CAT is used: linked to the program, its backends' tables would
// cost every run about 3.5 MB of resident memory, CAT or not.
struct CHamlib {
    std::string strError;  // why it could not be opened; empty once it is
    decltype(&::rig_set_debug) pSetDebug = nullptr;
    decltype(&::rig_set_debug_callback) pSetDebugCallback = nullptr;
    decltype(&::rig_load_all_backends) pLoadAllBackends = nullptr;
    decltype(&::rig_list_foreach) pListForeach = nullptr;
    decltype(&::rig_strstatus) pStrStatus = nullptr;
    decltype(&::rig_token_lookup) pTokenLookup = nullptr;
    decltype(&::rig_set_conf) pSetConf = nullptr;
    decltype(&::rig_init) pInit = nullptr;
    decltype(&::rig_cleanup) pCleanup = nullptr;
    decltype(&::rig_open) pOpen = nullptr;
    decltype(&::rig_close) pClose = nullptr;
    decltype(&::rig_set_ptt) pSetPtt = nullptr;
    decltype(&::rig_get_ptt) pGetPtt = nullptr;
};

int Quiet(enum rig_debug_level_e, rig_ptr_t, const char*, va_list) { return 0; }

// Opens the library, silences its tracing (it writes to stderr by default) and loads every
// backend, once; first asked on the user-interface thread (CCatPtt's constructor, the rig
// list), before any worker runs, as setlocale below wants.
//
// Hamlib 4.5 brackets its number parsing with setlocale(LC_NUMERIC, "C") and puts back the
// name it read before, which the first call has freed when that name was anything but "C" (a
// use after free, seen under the sanitizers). The program's numbers follow QLocale, not the C
// locale, so LC_NUMERIC is set to "C" here once, as Qt advises for programs that parse numbers
// with the C library; Hamlib's bracket then changes nothing.
const CHamlib& Hamlib() {
    static const CHamlib lib = [] {
        CHamlib h;
        void* handle = dlopen("libhamlib.so.4", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) handle = dlopen("libhamlib.so", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            h.strError = std::string("Hamlib cannot be loaded: ") + (why != nullptr ? why : "");
            return h;
        }
        // The library stays loaded to the end: rigs and the backends' tables live in it.
        bool all = true;
        const auto bind = [&](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(handle, name));
            all = all && entry != nullptr;
        };
        bind(h.pSetDebug, "rig_set_debug");
        bind(h.pSetDebugCallback, "rig_set_debug_callback");
        bind(h.pLoadAllBackends, "rig_load_all_backends");
        bind(h.pListForeach, "rig_list_foreach");
        bind(h.pStrStatus, "rig_strstatus");
        bind(h.pTokenLookup, "rig_token_lookup");
        bind(h.pSetConf, "rig_set_conf");
        bind(h.pInit, "rig_init");
        bind(h.pCleanup, "rig_cleanup");
        bind(h.pOpen, "rig_open");
        bind(h.pClose, "rig_close");
        bind(h.pSetPtt, "rig_set_ptt");
        bind(h.pGetPtt, "rig_get_ptt");
        if (!all) {
            h = CHamlib{};
            h.strError = "Hamlib cannot be loaded: the library lacks a function CAT needs";
            return h;
        }
        std::setlocale(LC_NUMERIC, "C");
        h.pSetDebug(RIG_DEBUG_NONE);
        h.pSetDebugCallback(Quiet, nullptr);
        h.pLoadAllBackends();
        return h;
    }();
    return lib;
}

// Hamlib 4.5's rigerror() returns its collected trace as well; these are its codes' meanings.
std::string HamlibError(int code) {
    switch (-std::abs(code)) {
        case -RIG_EINVAL:
            return "invalid parameter";
        case -RIG_ECONF:
            return "invalid configuration (port, speed)";
        case -RIG_ENOMEM:
            return "out of memory";
        case -RIG_ENIMPL:
        case -RIG_ENAVAIL:
            return "the rig has no CAT command for PTT";
        case -RIG_ETIMEOUT:
            return "no answer from the rig";
        case -RIG_EIO:
            return "input/output error";
        case -RIG_EPROTO:
            return "protocol error";
        case -RIG_ERJCTED:
            return "command rejected by the rig";
        case -RIG_EPOWER:
            return "the rig is not powered on";
        default:
            return "Hamlib error " + std::to_string(std::abs(code));
    }
}

bool SetConf(RIG* rig, const char* name, const std::string& value) {
    const token_t token = Hamlib().pTokenLookup(rig, name);
    return token != RIG_CONF_END && Hamlib().pSetConf(rig, token, value.c_str()) == RIG_OK;
}

// host and port of "host:port", "[v6]:port" or a bare host.
std::pair<std::string, std::string> SplitHostPort(const std::string& text) {
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) return {text, std::to_string(kRigctldDefaultPort)};
        const std::string host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':') {
            return {host, text.substr(close + 2)};
        }
        return {host, std::to_string(kRigctldDefaultPort)};
    }
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) {
        return {text, std::to_string(kRigctldDefaultPort)};
    }
    return {text.substr(0, colon), text.substr(colon + 1)};
}

// A plain TCP connection to rigctld, non-blocking, or -1.
int ConnectPlain(const std::string& where) {
    const auto [host, port] = SplitHostPort(where);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = ETIMEDOUT;
            socklen_t len = sizeof err;
            if (::poll(&p, 1, static_cast<int>(kEmergencyConnect.count())) == 1) {
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
            if (err == 0) break;
        } else if (errno == 0 || errno == EISCONN) {
            break;
        }
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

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
}

}  // namespace

// ---- the rig list ----------------------------------------------------------------------------

const std::vector<RigModelInfo>& ListRigModels() {
    static const std::vector<RigModelInfo> models = [] {
        std::vector<RigModelInfo> list;
        const CHamlib& hamlib = Hamlib();
        if (!hamlib.strError.empty()) return list;
        const std::lock_guard lock(g_hamlibMutex);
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
    enum class Kind { Open, Key, Release, Read, Stop };
    struct Request {
        Kind kind;
        CatPttSettings settings;
        std::promise<Answer> answer;
    };

    std::mutex mutex;  // guards queue
    std::condition_variable wake;
    std::deque<std::shared_ptr<Request>> queue;
    std::promise<void> stopped;

    // Worker thread only.
    RIG* rig = nullptr;
    CatPttSettings opened;      // the settings rig was opened with
    CatPttSettings target;      // the rig last asked to key
    bool bTarget = false;       // whether any rig was asked to key yet
    bool bKeyed = false;        // the rig confirmed PTT on
    bool bUncertain = false;    // a key failed: the rig may be transmitting all the same
    bool bReleaseOwed = false;  // a release failed and is tried again

    std::future<Answer> Post(Kind kind, const CatPttSettings& settings = {}) {
        auto request = std::make_shared<Request>(Request{kind, settings, {}});
        std::future<Answer> future = request->answer.get_future();
        {
            const std::lock_guard lock(mutex);
            queue.push_back(std::move(request));
        }
        wake.notify_one();
        return future;
    }

    void Run() {
        BlockSigpipe();
        for (bool running = true; running;) {
            std::shared_ptr<Request> request;
            {
                std::unique_lock lock(mutex);
                // While a release is owed, it is tried again whenever the queue stays quiet.
                if (!bReleaseOwed) {
                    wake.wait(lock, [this] { return !queue.empty(); });
                } else if (!wake.wait_for(lock, kReleaseRetry, [this] { return !queue.empty(); })) {
                    lock.unlock();
                    ReleaseSurely();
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
                    answer.bOk = rig != nullptr && opened == request->settings;
                    if (!answer.bOk) answer.strError = Open(request->settings);
                    answer.bOk = answer.strError.empty();
                    break;
                case Kind::Read:
                    answer = Read();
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
        if (answer.bOk) {
            bUncertain = false;
            SetLastWill({});
        }
        return answer;
    }

    std::string Open(const CatPttSettings& settings) {
        CloseRig();
        const CHamlib& hamlib = Hamlib();
        if (!hamlib.strError.empty()) return hamlib.strError;
        RIG* r = nullptr;
        {
            const std::lock_guard lock(g_hamlibMutex);
            r = hamlib.pInit(static_cast<rig_model_t>(settings.nRigModel));
        }
        if (r == nullptr) {
            return "Hamlib does not know rig model " + std::to_string(settings.nRigModel);
        }
        // Hamlib tries a serial device that is not there for seconds before it gives up.
        if (r->caps->port_type == RIG_PORT_SERIAL &&
            ::access(settings.strPort.c_str(), F_OK) != 0) {
            const int err = errno;
            const std::lock_guard lock(g_hamlibMutex);
            hamlib.pCleanup(r);
            return "cannot open the rig on " + settings.strPort + ": " + std::strerror(err);
        }
        SetConf(r, "rig_pathname", settings.strPort);
        if (settings.nBaud > 0) SetConf(r, "serial_speed", std::to_string(settings.nBaud));
        if (settings.nRigModel == kRigModelNetRigctl) {
            SetConf(r, "timeout", kNetTimeoutMs);
            SetConf(r, "retry", kNetRetries);
        }
        // A rig whose description offers no PTT (the dummy rig) is asked by CAT command anyway:
        // that is what the operator chose.
        if (r->caps->ptt_type == RIG_PTT_NONE) SetConf(r, "ptt_type", "RIG");
        const int result = hamlib.pOpen(r);
        if (result != RIG_OK) {
            const std::lock_guard lock(g_hamlibMutex);
            hamlib.pCleanup(r);
            return (settings.nRigModel == kRigModelNetRigctl ? "cannot reach rigctld at "
                                                             : "cannot open the rig on ") +
                   settings.strPort + ": " + HamlibError(result);
        }
        rig = r;
        opened = settings;
        return {};
    }

    void CloseRig() {
        CloseEmergency();
        if (rig == nullptr) return;
        Hamlib().pClose(rig);
        {
            const std::lock_guard lock(g_hamlibMutex);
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
            if (rig == nullptr || opened != settings) {
                if (std::string error = Open(settings); !error.empty()) {
                    answer.strError = std::move(error);
                    break;
                }
            }
            const int result = Hamlib().pSetPtt(rig, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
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
        if (rig == nullptr) return {false, "the rig is not open", std::nullopt};
        ptt_t ptt = RIG_PTT_OFF;
        const int result = Hamlib().pGetPtt(rig, RIG_VFO_CURR, &ptt);
        if (result != RIG_OK) return {false, HamlibError(result), std::nullopt};
        return {true, {}, ptt != RIG_PTT_OFF};
    }

    void OpenEmergency(const std::string& where) {
        if (g_emergencyFd.load() >= 0) return;
        const int fd = ConnectPlain(where);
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
            const int fd = ConnectPlain(settings.strPort);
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
