// The rate converter from a sound-server stream's rate to a device's, for a server that converts
// with more delay itself: PipeWire takes its 48000 Hz graph to an 8000 Hz capture stream with a
// long filter, so the libpulse driver captures at the server's own rate there and converts here
// with libspeexdsp's resampler at a low-delay quality.
//
// Threads: belongs to the stream callbacks of one device (the sound server's mainloop thread);
// everything is allocated at construction, and Convert neither allocates nor waits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct SpeexResamplerState_;  // speexdsp's resampler, a C library type

namespace tessaly {

class CStreamResampler {
  public:
    /// Input samples Convert converts at a time.
    static constexpr std::size_t kChunk = 960;

    /// Mono 16-bit from inRate to outRate (both positive). Throws std::bad_alloc when the
    /// resampler cannot be made.
    CStreamResampler(uint32_t inRate, uint32_t outRate);
    ~CStreamResampler();
    CStreamResampler(const CStreamResampler&) = delete;
    CStreamResampler& operator=(const CStreamResampler&) = delete;

    /// Capture side: converts all n samples of in (in == nullptr: n samples of silence, a hole)
    /// and hands the output to sink(const int16_t*, size_t) in pieces.
    template <class Sink>
    void Convert(const int16_t* in, std::size_t n, Sink sink) noexcept {
        while (n > 0) {
            std::size_t take = n < kChunk ? n : kChunk;
            const std::size_t made = Process(in != nullptr ? in : m_silence.data(), &take);
            if (made > 0) sink(static_cast<const int16_t*>(m_out.data()), made);
            if (in != nullptr) in += take;
            n -= take;
        }
    }

    /// Forgets the past input (before a new run of the stream).
    void Reset() noexcept;

    /// The filter's delay in seconds: what the conversion adds to the latency.
    double DelaySeconds() const noexcept;

  private:
    // Converts up to *n <= kChunk samples of in into m_out (fewer when m_out is full, the
    // conversion going up); returns the samples made and sets *n to those taken.
    std::size_t Process(const int16_t* in, std::size_t* n) noexcept;

    static constexpr std::size_t kOutCapacity = kChunk * 2;

    SpeexResamplerState_* m_pState = nullptr;
    uint32_t m_nInRate;
    std::array<int16_t, kChunk> m_silence{};
    std::array<int16_t, kOutCapacity> m_out{};
};

}  // namespace tessaly
