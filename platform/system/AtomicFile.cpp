/*
 * Replaces whole files and reads small ones back, using raw descriptors so that flushing and error
 * reporting stay under its control. A save goes through a temporary file: write, flush, close,
 * then rename over the target, and a failure before the rename has taken effect removes the
 * temporary file. FdGuard closes descriptors on early returns, and SetError words the failure from
 * errno.
 */
#include "platform/system/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system/UserDirs.h"

namespace tessaly {
namespace {

void SetError(std::string* error, const std::string& what, int err) {
    if (error != nullptr) *error = what + ": " + std::strerror(err);
}

// Closes a descriptor on every path out.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

bool WriteAll(int fd, std::span<const std::byte> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the bytes, so the next round continues after what was
        // accepted.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::byte> bytes,
                         std::string* error) {
    // A bare file name has an empty parent path; "." gives the directory calls below something to
    // open.
    const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    if (!MakeDirectories(dir)) {
        SetError(error, "cannot create " + dir.string(), errno);
        return false;
    }
    // The file aside is named after the target and this process, so two programs saving at
    // once never write into each other's temporary file.
    const std::filesystem::path aside =
        dir / ("." + target.filename().string() + ".tmp." + std::to_string(::getpid()));
    FdGuard file;
    // The target ends up with this file's owner-only mode, whatever mode it had before, because
    // the rename brings the new file in whole. O_TRUNC empties a leftover of the same name.
    file.fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file.fd < 0) {
        SetError(error, "cannot create " + aside.string(), errno);
        return false;
    }
    if (!WriteAll(file.fd, bytes) || ::fsync(file.fd) != 0) {
        // The message is made before unlink, which could overwrite errno.
        SetError(error, "cannot write " + aside.string(), errno);
        ::unlink(aside.c_str());
        return false;
    }
    const int closed = ::close(file.fd);
    // Cleared at once so the guard does not close the same number again, which another thread may
    // have been given meanwhile.
    file.fd = -1;
    if (closed != 0) {
        SetError(error, "cannot write " + aside.string(), errno);
        ::unlink(aside.c_str());
        return false;
    }
    if (::rename(aside.c_str(), target.c_str()) != 0) {
        SetError(error, "cannot replace " + target.string(), errno);
        ::unlink(aside.c_str());
        return false;
    }
    // Make the rename itself durable; a failure here no longer endangers the old content.
    FdGuard dirFd;
    dirFd.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd.fd >= 0) ::fsync(dirFd.fd);
    return true;
}

bool ReadSmallFile(const std::filesystem::path& file, std::size_t maxBytes, std::string& out) {
    out.clear();
    FdGuard fd;
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer; the regular-file check
    // then refuses it.
    fd.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd.fd < 0) return false;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        // Counting what is really read also catches a file that grows meanwhile. Exactly maxBytes
        // still passes; on failure, out may hold the part read so far.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) return false;
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace tessaly
