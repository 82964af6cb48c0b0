// RIFF WAVE files: the writer for recordings and the reader for playback.
//
// The writer produces exactly one layout: a 12-byte RIFF header with form type "WAVE", an
// 18-byte "fmt " chunk (the output format, extra size 0), and one "data" chunk, 46 bytes of
// header in all, followed by the samples. Both sizes are written at creation (an empty file is
// already valid) and rewritten on request, so a recording cut short by a crash keeps everything
// up to the last rewrite.
//
// The reader accepts any RIFF WAVE file whose "fmt " and "data" chunks lie somewhere inside,
// in any order and among other chunks. Every offset it follows is checked against the real
// length of the file: a chunk size is only a hint for where the next chunk starts, never a
// licence to read beyond the end. Samples are read from the start of the data chunk to the end
// of the file (what follows the data chunk is played too); callers that want only the declared
// data use DataBytes(), which is clamped to the file.
//
// Neither class is shared between threads: one thread creates, uses and closes each object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tessaly {

/// The four format fields a 16-bit PCM file is judged by.
struct WaveFileFormat {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint16_t wBitsPerSample = 0;
};

constexpr std::size_t kWaveHeaderBytes = 46;  ///< RIFF header + 18-byte "fmt " + "data" header
constexpr uint16_t kWaveFormatPcm = 1;

/// Writes a 16-bit mono PCM recording.
class CWaveWriter {
  public:
    CWaveWriter() = default;
    ~CWaveWriter();
    CWaveWriter(const CWaveWriter&) = delete;
    CWaveWriter& operator=(const CWaveWriter&) = delete;

    /// Creates (or truncates) the file and writes the 46-byte header for the given rate with
    /// both sizes set for an empty recording. False, with Error() set, when that fails.
    bool Create(const std::string& path, uint32_t rate);
    /// The same on a stream opened for writing, which this object then owns and closes.
    bool Attach(std::FILE* file, uint32_t rate);
    /// The same on a stream that cannot seek (a FIFO, a device): the header declares dataBytes
    /// from the start and is never rewritten, so exactly that many sample bytes should follow.
    bool AttachStream(std::FILE* file, uint32_t rate, uint64_t dataBytes);
    /// Appends sample bytes at the end. False once any write has failed.
    bool Append(const void* data, std::size_t bytes);
    /// Rewrites both sizes for what has been written so far and pushes the file to the disk.
    /// After a failed write the sizes cover the whole samples that reached the file. False when
    /// any step of the recording (this one included) failed.
    bool UpdateSizes();
    /// Rewrites the sizes and closes the file. False when any step of the recording failed.
    bool Close();

    bool IsOpen() const { return m_pFile != nullptr; }
    uint64_t DataBytes() const { return m_nDataBytes; }
    /// The system's description of the first failure, empty while none occurred.
    const std::string& Error() const { return m_strError; }

  private:
    bool Start(std::FILE* file, uint32_t rate, uint64_t declaredBytes, bool stream);
    void Fail(const char* what);
    /// Sample bytes the file holds after its header (what the stream took, for a stream that is
    /// no plain file).
    uint64_t BytesInFile() const;
    std::FILE* m_pFile = nullptr;
    uint64_t m_nDataBytes = 0;
    bool m_bStream = false;  ///< sizes declared at the start, never rewritten
    bool m_bFailed = false;
    std::string m_strError;
};

/// Reads a RIFF WAVE file.
class CWaveReader {
  public:
    enum class Result {
        Ok,           ///< both chunks found; positioned at the first sample byte
        Unreadable,   ///< the file cannot be opened, or its headers cannot be read
        WrongFormat,  ///< not RIFF WAVE, or no usable "fmt " or "data" chunk
    };

    CWaveReader() = default;
    ~CWaveReader();
    CWaveReader(const CWaveReader&) = delete;
    CWaveReader& operator=(const CWaveReader&) = delete;

    /// Opens the file and finds its chunks.
    Result Open(const std::string& path);
    /// Takes over an open stream (closed by this object) and finds its chunks.
    Result Attach(std::FILE* file);

    /// The format fields of the "fmt " chunk (valid after Ok).
    const WaveFileFormat& Format() const { return m_format; }
    /// True for 16-bit mono PCM at the given rate.
    bool IsPcm16Mono(uint32_t rate) const;
    /// The declared size of the data chunk, limited to what the file holds after its start.
    uint64_t DataBytes() const { return m_nDataBytes; }

    /// Reads up to bytes sample bytes from the current position on toward the end of the file;
    /// returns the count read, 0 at the end or on a read error.
    std::size_t Read(void* dest, std::size_t bytes) noexcept;
    /// Returns to the first sample byte.
    bool Rewind() noexcept;
    void Close();

  private:
    Result Parse();
    /// Looks for a chunk with the given id among the chunks from the RIFF contents to the end
    /// of the file. On success sets start (first content byte) and size (declared size).
    bool FindChunk(const char id[4], uint64_t& start, uint64_t& size);
    bool ReadAt(uint64_t offset, void* dest, std::size_t bytes);

    std::FILE* m_pFile = nullptr;
    uint64_t m_nFileBytes = 0;
    uint64_t m_nDataStart = 0;
    uint64_t m_nDataBytes = 0;
    WaveFileFormat m_format;
};

}  // namespace tessaly
