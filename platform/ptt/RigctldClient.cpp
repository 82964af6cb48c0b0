/*
 * Speaks rigctld's line protocol over one non-blocking TCP socket. Open connects and learns from
 * one question whether commands must name a VFO. After that a request is built by Command, written
 * by Send and read back by ReadAnswer, which takes lines from m_received through ReadLine.
 * Timeouts, lost connections and malformed replies go through Fail, which closes the socket, so
 * later calls return -RIG_EIO until Open succeeds again. An error code reported by rigctld itself
 * is passed on with the connection left open.
 */
#include "platform/ptt/RigctldClient.h"

#include <hamlib/rig.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/ptt/CatPtt.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long rigctld may take to answer one command; it answers from its own cache or asks the
// rig, which a serial rig does within a few hundred milliseconds.
constexpr auto kAnswerWithin = 1000ms;
// No answer of rigctld to these questions is longer; more is taken for something else talking.
constexpr std::size_t kLongestLine = 256;

int Milliseconds(Clock::duration d) {
    // A deadline already past gives 0, so poll just looks and returns; a negative timeout would
    // make it wait without limit.
    return static_cast<int>(
        std::max<Clock::rep>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

// A number that fills the whole line.
bool ParseNumber(const std::string& line, double& value) {
    if (line.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(line.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12x" fails the end test. It also
    // accepts "nan" and "inf", which isfinite turns away.
    return end == line.c_str() + line.size() && errno == 0 && std::isfinite(value);
}

bool ParseInteger(const std::string& line, long& value) {
    if (line.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(line.c_str(), &end, 10);
    return end == line.c_str() + line.size() && errno == 0;
}

// A mode's name as rigctld prints Hamlib's: letters and digits only.
bool IsModeName(const std::string& line) {
    return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

}  // namespace

std::pair<std::string, std::string> SplitHostPort(const std::string& text) {
    const std::string defaultPort = std::to_string(kRigctldDefaultPort);
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // Without a closing bracket the whole text is passed on as the host.
        if (close == std::string::npos) return {text, defaultPort};
        const std::string host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':') {
            // "[::1]:4532" has its bracket at 4, which gives host "::1" and port "4532".
            return {host, text.substr(close + 2)};
        }
        return {host, defaultPort};
    }
    const auto colon = text.rfind(':');
    // More than one colon means a bare IPv6 address: "::1" stays whole and gets the default port,
    // while "shack:4533" is split.
    if (colon == std::string::npos || text.find(':') != colon) return {text, defaultPort};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

int ConnectPlain(const std::string& where, std::chrono::milliseconds timeout) {
    const auto [host, port] = SplitHostPort(where);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
        // getaddrinfo reports through its own codes, but the caller reads errno.
        errno = EHOSTUNREACH;
        return -1;
    }
    int fd = -1;
    int err = ECONNREFUSED;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        err = errno;
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Stands if poll runs out. Otherwise getsockopt replaces it with the outcome of the
            // connect, where 0 means connected; a writable socket alone does not prove that, since
            // a refused one wakes poll too.
            err = ETIMEDOUT;
            socklen_t len = sizeof err;
            if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
            if (err == 0) break;
        }
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    // Set last, because close and freeaddrinfo may change errno on the way here.
    if (fd < 0) errno = err;
    return fd;
}

CRigctldClient::~CRigctldClient() { Close(); }

std::string CRigctldClient::Open(const std::string& where) {
    Close();
    m_fd = ConnectPlain(where, kAnswerWithin);
    if (m_fd < 0) return std::strerror(errno);
    // "0" or "1" (older rigctlds: "CHKVFO 1"): whether each command names its VFO.
    std::vector<std::string> answer;
    // Sent without Command, because m_bVfoArgument is not known for this connection yet.
    int result = Send("\\chk_vfo\n");
    if (result == RIG_OK) result = ReadAnswer(1, answer);
    if (result == RIG_OK) {
        std::string text = answer[0];
        if (text.rfind("CHKVFO ", 0) == 0) text.erase(0, 7);
        if (text == "0" || text == "1") {
            m_bVfoArgument = text == "1";
            return {};
        }
        result = Fail(-RIG_EPROTO);
    }
    // ReadAnswer leaves the socket open when rigctld answers with an error code, so it is closed
    // here; after a Fail this changes nothing.
    Close();
    return result == -RIG_EPROTO     ? "the port answers, but not as rigctld does"
           : result == -RIG_ETIMEOUT ? "rigctld does not answer"
                                     : "the connection was closed";
}

void CRigctldClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    // Bytes left from the old connection would otherwise be taken for the first answer on the next
    // one.
    m_received.clear();
}

std::string CRigctldClient::Command(const char* name, const char* args) const {
    std::string command = name;
    // SetPtt(true) thus sends "T currVFO 1" to a rigctld that wants the VFO, and "T 1" to one that
    // does not.
    if (m_bVfoArgument) command += " currVFO";
    if (*args != '\0') command = command + " " + args;
    return command + "\n";
}

int CRigctldClient::Fail(int code) {
    Close();
    return code;
}

int CRigctldClient::Send(const std::string& commands) {
    if (m_fd < 0) return -RIG_EIO;
    // One deadline covers the whole text; a partial write does not start it afresh.
    const Clock::time_point until = Clock::now() + kAnswerWithin;
    std::size_t sent = 0;
    while (sent < commands.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE, which by default ends the process.
        const ssize_t n =
            ::send(m_fd, commands.data() + sent, commands.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return Fail(-RIG_EIO);
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, Milliseconds(until - Clock::now())) != 1) return Fail(-RIG_ETIMEOUT);
    }
    return RIG_OK;
}

int CRigctldClient::ReadLine(std::string& line, Clock::time_point until) {
    for (;;) {
        // The buffer is searched before the socket is read, so a line that arrived together with
        // the previous one needs no further system call.
        const auto end = m_received.find('\n');
        if (end != std::string::npos) {
            line.assign(m_received, 0, end);
            m_received.erase(0, end + 1);
            return line.size() <= kLongestLine ? RIG_OK : Fail(-RIG_EPROTO);
        }
        // Bounds the buffer against a peer that sends no newline: at most 256 bytes are held
        // before a read adds up to 512, so it never passes 768.
        if (m_received.size() > kLongestLine) return Fail(-RIG_EPROTO);
        char chunk[512];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            m_received.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // Zero bytes means the peer closed the connection; errno has a meaning only when n is
        // negative.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return Fail(-RIG_EIO);
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, Milliseconds(until - Clock::now())) != 1) return Fail(-RIG_ETIMEOUT);
    }
}

int CRigctldClient::ReadAnswer(std::size_t values, std::vector<std::string>& out) {
    out.clear();
    if (m_fd < 0) return -RIG_EIO;
    // Shared by all lines of the answer, so two values get no more time than one.
    const Clock::time_point until = Clock::now() + kAnswerWithin;
    std::string line;
    while (out.size() < values) {
        if (const int result = ReadLine(line, until); result != RIG_OK) return result;
        if (line.rfind("RPRT ", 0) == 0) {
            // A command that failed answers with its code alone; one that was taken, with 0.
            long code = 0;
            if (!ParseInteger(line.substr(5), code) || code > 0 || code < -RIG_EEND) {
                return Fail(-RIG_EPROTO);
            }
            // "RPRT 0" is handed out as a line only where a single line is expected, which is how
            // SetPtt sees its confirmation. In the middle of a two-line answer, or in place of
            // one, it is a protocol error.
            if (values == 1 && code == 0 && out.empty()) {
                out.push_back(line);
                return RIG_OK;
            }
            // A negative code is the complete answer to the command, so nothing of it is left to
            // read and the connection stays usable.
            return code == 0 ? Fail(-RIG_EPROTO) : static_cast<int>(code);
        }
        out.push_back(line);
    }
    return RIG_OK;
}

int CRigctldClient::SetPtt(bool on) {
    std::vector<std::string> answer;
    int result = Send(Command("T", on ? "1" : "0"));
    if (result == RIG_OK) result = ReadAnswer(1, answer);
    if (result != RIG_OK) return result;
    return answer[0] == "RPRT 0" ? RIG_OK : Fail(-RIG_EPROTO);
}

int CRigctldClient::GetPtt(bool& on) {
    std::vector<std::string> answer;
    int result = Send(Command("t"));
    if (result == RIG_OK) result = ReadAnswer(1, answer);
    if (result != RIG_OK) return result;
    long value = 0;
    // An "RPRT 0" in place of the value fails to parse here, and the caller's flag stays
    // untouched.
    if (!ParseInteger(answer[0], value) || value < 0) return Fail(-RIG_EPROTO);
    on = value != 0;
    return RIG_OK;
}

int CRigctldClient::AskState(RigState& state) {
    // Both questions in one write; rigctld answers them in turn.
    int result = Send(Command("f") + Command("m"));
    std::vector<std::string> freq;
    std::vector<std::string> mode;
    if (result == RIG_OK) result = ReadAnswer(1, freq);
    // The mode's answer is read even after a failed frequency, so the next round starts clean.
    const int modeResult = IsOpen() ? ReadAnswer(2, mode) : result;
    // When both questions fail, the frequency's error is the one reported.
    if (result == RIG_OK) result = modeResult;
    if (result != RIG_OK) return result;
    double hz = 0;
    long width = 0;
    // The answers "14074000", "USB" and "2400" pass and give 14074000 Hz, mode USB and a passband
    // of 2400 Hz.
    if (!ParseNumber(freq[0], hz) || hz < 0 || !IsModeName(mode[0]) ||
        !ParseInteger(mode[1], width)) {
        return Fail(-RIG_EPROTO);
    }
    // Up to here a failure leaves the caller's state as it was; one in the pitch question below
    // returns with frequency, mode and passband already replaced.
    state.dFreqHz = hz;
    state.strMode = mode[0];
    constexpr long kIntMax = std::numeric_limits<int>::max();
    // long can be wider than int, so the value is limited before the cast; a negative width is let
    // through.
    state.nPassbandHz = static_cast<int>(std::clamp(width, -kIntMax, kIntMax));
    state.nCwPitchHz = 0;
    if (ModeGroupOf(state.strMode) == RigModeGroup::Cw) {
        std::vector<std::string> pitch;
        result = Send(Command("l", "CWPITCH"));
        if (result == RIG_OK) result = ReadAnswer(1, pitch);
        long hzPitch = 0;
        // A rig without the level answers the round all the same.
        if (result == RIG_OK && ParseInteger(pitch[0], hzPitch)) {
            state.nCwPitchHz = static_cast<int>(std::clamp(hzPitch, -kIntMax, kIntMax));
        } else if (result == RIG_OK) {
            // A reply that is no number ends the connection. An error code from rigctld leaves it
            // open, so the pitch stays 0 and the round succeeds; a connection lost on the way
            // fails the round.
            return Fail(-RIG_EPROTO);
        } else if (!IsOpen()) {
            return result;
        }
    }
    return RIG_OK;
}

}  // namespace tessaly
