/*
 * Plays queued 16-bit samples into the server's source pipe and collects what its sink pipe gives,
 * each on a thread of its own. Feed appends to m_feed, the feeder takes 256 samples at a time from
 * there, and the reader rebuilds samples from bytes into m_sink, which TakeSink empties. m_lock
 * covers both queues and is not held while a pipe is read or written, so a full or silent pipe
 * does not hold up the test's calls.
 */
#include "support/PulsePipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tessaly::test {
namespace {

constexpr int kRate = 8000;
constexpr std::size_t kChunk = 256;  // samples per write: 32 ms

// A variable set to an empty string counts as unset, so once Available() is true the constructor
// can build strings from these without meeting null.
const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

}  // namespace

bool CPulsePipes::Available() {
    return Env("TESSALY_PULSE") != nullptr && Env("TESSALY_PULSE_SOURCE") != nullptr &&
           Env("TESSALY_PULSE_SINK") != nullptr;
}

CPulsePipes::CPulsePipes(bool feed) {
    if (!Available()) return;
    std::string lockPath = Env("TESSALY_PULSE_SOURCE");
    // The lock file lies beside the source pipe: /run/x/src gives /run/x/tests.lock. A path with
    // no slash gives plain tests.lock, since npos + 1 wraps to 0.
    lockPath = lockPath.substr(0, lockPath.find_last_of('/') + 1) + "tests.lock";
    m_lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd >= 0) ::flock(m_lockFd, LOCK_EX);
    // Read-write opens never wait for the other end; non-blocking so neither thread can hang.
    m_srcFd = ::open(Env("TESSALY_PULSE_SOURCE"), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    m_sinkFd = ::open(Env("TESSALY_PULSE_SINK"), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_srcFd >= 0 && feed) m_feedThread = std::thread([this] { FeedThread(); });
    if (m_sinkFd >= 0) m_readThread = std::thread([this] { ReadThread(); });
}

CPulsePipes::~CPulsePipes() {
    m_bStop = true;
    // Both threads use the descriptors until they end, so they are joined before anything is
    // closed.
    if (m_feedThread.joinable()) m_feedThread.join();
    if (m_readThread.joinable()) m_readThread.join();
    if (m_srcFd >= 0) ::close(m_srcFd);
    if (m_sinkFd >= 0) ::close(m_sinkFd);
    if (m_lockFd >= 0) ::close(m_lockFd);  // releases the lock
}

void CPulsePipes::Feed(const std::vector<int16_t>& samples) {
    std::lock_guard lock(m_lock);
    // Dropping the played part first keeps the queue from growing with each call; the position
    // then starts again at 0.
    m_feed.erase(m_feed.begin(), m_feed.begin() + static_cast<std::ptrdiff_t>(m_nFeedPos));
    m_nFeedPos = 0;
    m_feed.insert(m_feed.end(), samples.begin(), samples.end());
}

void CPulsePipes::SetRepeat(bool repeat) {
    std::lock_guard lock(m_lock);
    m_bRepeat = repeat;
}

std::size_t CPulsePipes::Queued() {
    std::lock_guard lock(m_lock);
    return m_feed.size() - m_nFeedPos;
}

std::vector<int16_t> CPulsePipes::TakeSink() {
    std::lock_guard lock(m_lock);
    std::vector<int16_t> out;
    out.swap(m_sink);
    return out;
}

void CPulsePipes::FeedThread() {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(1000000LL * kChunk / kRate);
    auto next = clock::now();
    std::vector<int16_t> chunk(kChunk);
    while (!m_bStop) {
        {
            std::lock_guard lock(m_lock);
            for (std::size_t i = 0; i < kChunk; ++i) {
                if (m_nFeedPos >= m_feed.size() && m_bRepeat && !m_feed.empty()) m_nFeedPos = 0;
                chunk[i] = m_nFeedPos < m_feed.size() ? m_feed[m_nFeedPos++] : 0;
            }
        }
        const char* p = reinterpret_cast<const char*>(chunk.data());
        std::size_t left = kChunk * 2;
        while (left > 0 && !m_bStop) {
            const ssize_t n = ::write(m_srcFd, p, left);
            if (n > 0) {
                p += n;
                left -= static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // The deadline moves by a fixed 32 ms, not from the present time, so time spent writing is
        // not added to the period and a late chunk is caught up by shorter sleeps.
        next += period;
        std::this_thread::sleep_until(next);
    }
}

void CPulsePipes::ReadThread() {
    std::vector<uint8_t> bytes(8192);
    while (!m_bStop) {
        pollfd pfd{m_sinkFd, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) continue;
        const ssize_t n = ::read(m_sinkFd, bytes.data(), bytes.size());
        if (n <= 0) continue;
        std::size_t at = 0;
        std::vector<int16_t> samples;
        samples.reserve(static_cast<std::size_t>(n) / 2 + 1);
        if (m_bHasOdd) {
            samples.push_back(static_cast<int16_t>(m_oddByte | (bytes[0] << 8)));
            at = 1;
            m_bHasOdd = false;
        }
        for (; at + 1 < static_cast<std::size_t>(n); at += 2)
            samples.push_back(static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8)));
        // A read of 5 bytes gives two samples and leaves one byte, the low half of a sample whose
        // high half comes first in the next read.
        if (at < static_cast<std::size_t>(n)) {
            m_oddByte = bytes[at];
            m_bHasOdd = true;
        }
        std::lock_guard lock(m_lock);
        m_sink.insert(m_sink.end(), samples.begin(), samples.end());
    }
}

}  // namespace tessaly::test
