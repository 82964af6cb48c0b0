#include "engine/WaveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace tessaly {
namespace {

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// RIFF sizes are 32-bit; a recording never comes near the limit (the recording timer stops it
// after 15 minutes, about 14 MB), but a size that would wrap is held at the maximum.
uint32_t Size32(uint64_t v) {
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(v);
}

}  // namespace

// ---- writer --------------------------------------------------------------------------------

CWaveWriter::~CWaveWriter() { Close(); }

void CWaveWriter::Fail(const char* what) {
    if (!m_bFailed) {
        m_bFailed = true;
        m_strError = std::string(what) + ": " + std::strerror(errno);
    }
}

bool CWaveWriter::Create(const std::string& path, uint32_t rate) {
    Close();
    m_bFailed = false;
    m_strError.clear();
    m_nDataBytes = 0;
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        Fail("cannot create the file");
        return false;
    }
    return Attach(file, rate);
}

bool CWaveWriter::Attach(std::FILE* file, uint32_t rate) { return Start(file, rate, 0, false); }

bool CWaveWriter::AttachStream(std::FILE* file, uint32_t rate, uint64_t dataBytes) {
    return Start(file, rate, dataBytes, true);
}

bool CWaveWriter::Start(std::FILE* file, uint32_t rate, uint64_t declaredBytes, bool stream) {
    Close();
    m_bStream = stream;
    m_bFailed = false;
    m_strError.clear();
    m_nDataBytes = 0;
    if (file == nullptr) {
        errno = EBADF;
        Fail("cannot create the file");
        return false;
    }
    m_pFile = file;
    std::array<uint8_t, kWaveHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    Put32(&h[4], Size32(kWaveHeaderBytes - 8 + declaredBytes));
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    Put32(&h[16], 18);
    Put16(&h[20], kWaveFormatPcm);
    Put16(&h[22], 1);  // mono
    Put32(&h[24], rate);
    Put32(&h[28], rate * 2);  // average bytes per second
    Put16(&h[32], 2);         // block align
    Put16(&h[34], 16);        // bits per sample
    Put16(&h[36], 0);         // extra size
    std::memcpy(&h[38], "data", 4);
    Put32(&h[42], Size32(declaredBytes));
    if (std::fwrite(h.data(), 1, h.size(), m_pFile) != h.size() || std::fflush(m_pFile) != 0) {
        Fail("cannot write the file");
        return false;
    }
    return true;
}

bool CWaveWriter::Append(const void* data, std::size_t bytes) {
    if (m_pFile == nullptr || m_bFailed) return false;
    if (bytes == 0) return true;
    errno = 0;
    if (std::fwrite(data, 1, bytes, m_pFile) != bytes) {
        Fail("cannot write the file");
        return false;
    }
    m_nDataBytes += bytes;
    return true;
}

bool CWaveWriter::UpdateSizes() {
    if (m_pFile == nullptr) return false;
    errno = 0;
    // A stream's header declared its sizes at the start; what remains is to push the samples.
    if (m_bStream) {
        if (std::fflush(m_pFile) != 0) {
            Fail("cannot write the file");
            return false;
        }
        return !m_bFailed;
    }
    if (std::fflush(m_pFile) != 0) Fail("cannot write the file");
    // After a failed write the sizes still describe what reached the file, so the samples
    // recorded before the failure stay playable.
    const uint64_t bytes = m_bFailed ? BytesInFile() : m_nDataBytes;
    uint8_t riff[4];
    uint8_t data[4];
    Put32(riff, Size32(kWaveHeaderBytes - 8 + bytes));
    Put32(data, Size32(bytes));
    std::clearerr(m_pFile);
    const bool ok =
        std::fseek(m_pFile, 4, SEEK_SET) == 0 && std::fwrite(riff, 1, 4, m_pFile) == 4 &&
        std::fseek(m_pFile, 42, SEEK_SET) == 0 && std::fwrite(data, 1, 4, m_pFile) == 4 &&
        std::fseek(m_pFile, 0, SEEK_END) == 0 && std::fflush(m_pFile) == 0;
    if (!ok) {
        Fail("cannot write the file");
        return false;
    }
    // The point of rewriting the sizes is a file that survives a crash or a power cut; a sync
    // that fails means the recording is not safely on the disk.
    const int fd = fileno(m_pFile);
    if (fd >= 0 && fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        Fail("cannot write the file to the disk");
        return false;
    }
    return !m_bFailed;
}

uint64_t CWaveWriter::BytesInFile() const {
    struct stat st {};
    const int fd = fileno(m_pFile);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return m_nDataBytes;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size <= kWaveHeaderBytes) return 0;
    return std::min<uint64_t>(m_nDataBytes, (size - kWaveHeaderBytes) & ~uint64_t{1});
}

bool CWaveWriter::Close() {
    if (m_pFile == nullptr) return !m_bFailed;
    UpdateSizes();
    errno = 0;
    if (std::fclose(m_pFile) != 0) Fail("cannot close the file");
    m_pFile = nullptr;
    return !m_bFailed;
}

// ---- reader --------------------------------------------------------------------------------

CWaveReader::~CWaveReader() { Close(); }

void CWaveReader::Close() {
    if (m_pFile != nullptr) std::fclose(m_pFile);
    m_pFile = nullptr;
}

CWaveReader::Result CWaveReader::Open(const std::string& path) {
    Close();
    // Only a regular file is read: opening a FIFO or a device could block or never end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Result::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return Result::Unreadable;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        ::close(fd);
        return Result::Unreadable;
    }
    return Attach(f);
}

CWaveReader::Result CWaveReader::Attach(std::FILE* file) {
    Close();
    m_pFile = file;
    m_format = {};
    m_nDataStart = m_nDataBytes = 0;
    if (m_pFile == nullptr) return Result::Unreadable;
    if (fseeko(m_pFile, 0, SEEK_END) != 0) return Result::Unreadable;
    const off_t end = ftello(m_pFile);
    if (end < 0) return Result::Unreadable;
    m_nFileBytes = static_cast<uint64_t>(end);
    return Parse();
}

bool CWaveReader::ReadAt(uint64_t offset, void* dest, std::size_t bytes) {
    if (offset > m_nFileBytes || bytes > m_nFileBytes - offset) return false;
    if (fseeko(m_pFile, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(dest, 1, bytes, m_pFile) == bytes;
}

bool CWaveReader::FindChunk(const char id[4], uint64_t& start, uint64_t& size) {
    uint64_t pos = 12;  // the first chunk inside the RIFF chunk, after the form type
    uint8_t header[8];
    while (pos + 8 <= m_nFileBytes) {
        if (!ReadAt(pos, header, sizeof header)) return false;
        const uint64_t declared = Get32(header + 4);
        if (std::memcmp(header, id, 4) == 0) {
            start = pos + 8;
            size = declared;
            return true;
        }
        // Chunks are word aligned: an odd size is followed by one pad byte. The sum cannot
        // overflow (64 bits against a 32-bit size), and a size pointing past the end ends the
        // search through the loop condition.
        pos += 8 + declared + (declared & 1);
    }
    return false;
}

CWaveReader::Result CWaveReader::Parse() {
    // The first chunk header must be readable (else the file ends silently); a RIFF chunk's
    // header includes its form type.
    uint8_t riff[12];
    if (!ReadAt(0, riff, 8)) return Result::Unreadable;
    if (std::memcmp(riff, "RIFF", 4) != 0) return Result::WrongFormat;
    if (!ReadAt(8, riff + 8, 4)) return Result::Unreadable;
    if (std::memcmp(riff + 8, "WAVE", 4) != 0) return Result::WrongFormat;

    uint64_t fmtStart = 0;
    uint64_t fmtSize = 0;
    if (!FindChunk("fmt ", fmtStart, fmtSize) || fmtSize < 16) return Result::WrongFormat;
    uint8_t fmt[16];
    if (!ReadAt(fmtStart, fmt, sizeof fmt)) return Result::Unreadable;
    m_format.wFormatTag = Get16(fmt);
    m_format.nChannels = Get16(fmt + 2);
    m_format.nSamplesPerSec = Get32(fmt + 4);
    m_format.wBitsPerSample = Get16(fmt + 14);

    uint64_t dataSize = 0;
    if (!FindChunk("data", m_nDataStart, dataSize)) return Result::WrongFormat;
    m_nDataBytes = std::min(dataSize, m_nFileBytes - m_nDataStart);
    if (!Rewind()) return Result::Unreadable;
    return Result::Ok;
}

bool CWaveReader::IsPcm16Mono(uint32_t rate) const {
    return m_format.wFormatTag == kWaveFormatPcm && m_format.nChannels == 1 &&
           m_format.wBitsPerSample == 16 && m_format.nSamplesPerSec == rate;
}

std::size_t CWaveReader::Read(void* dest, std::size_t bytes) noexcept {
    if (m_pFile == nullptr) return 0;
    return std::fread(dest, 1, bytes, m_pFile);
}

bool CWaveReader::Rewind() noexcept {
    if (m_pFile == nullptr) return false;
    std::clearerr(m_pFile);
    return fseeko(m_pFile, static_cast<off_t>(m_nDataStart), SEEK_SET) == 0;
}

}  // namespace tessaly
