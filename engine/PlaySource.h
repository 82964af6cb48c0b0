// CPlaySource: the samples a playback sends to the output, from any WAV file.
//
// A file in the program's own format (16-bit mono PCM at the output rate) is read byte for byte
// as CWaveReader finds it, from the data chunk to the end of the file. A 16-bit mono PCM file at
// the capture rate (8000 Hz, what sox, other programs and older recordings give) is read the same
// way: it plays 0.1 % fast, exactly as live audio does. Every other WAV that libsndfile can decode
// (8, 16, 24 or 32-bit PCM, float, A-law, mu-law ..., any common rate, any number of channels)
// is converted on reading: the channels are averaged to mono, speexdsp's resampler brings the
// rate to the output rate, and the result returns to 16 bits by saturation. A file that is not
// audio is reported as the wrong format.
//
// One thread opens, reads and closes an object (the play thread); it may allocate while opening
// and converting, which the play thread is allowed to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/WaveFile.h"

namespace tessaly {

class CPlaySource {
  public:
    enum class Result {
        Ok,           ///< positioned at the first sample
        Unreadable,   ///< the file cannot be opened or its headers read: ends silently
        WrongFormat,  ///< not a sound file this program can play: the user is told
    };

    /// The rate every sample read comes out at.
    explicit CPlaySource(uint32_t outRate);
    ~CPlaySource();
    CPlaySource(const CPlaySource&) = delete;
    CPlaySource& operator=(const CPlaySource&) = delete;

    Result Open(const std::string& path);

    /// Reads up to bytes bytes of 16-bit mono samples at the output rate; returns the count read,
    /// 0 at the end or on a read error. A converted file always gives whole samples.
    std::size_t Read(void* dest, std::size_t bytes);
    /// Returns to the first sample.
    bool Rewind();
    void Close();

  private:
    class CConverter;

    uint32_t m_nOutRate;
    CWaveReader m_raw;
    std::unique_ptr<CConverter> m_pConv;
};

}  // namespace tessaly
