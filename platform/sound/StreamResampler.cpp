#include "platform/sound/StreamResampler.h"

#include <speex/speex_resampler.h>

#include <new>

namespace tessaly {
namespace {

// libspeexdsp's quality 4: flat to 3.4 kHz of an 8 kHz stream (0.4 dB down at 3.5 kHz), as
// the pass band reaches up there, for 4 ms of delay; quality 2 costs 2 ms but is 2.6 dB down
// at 3.4 kHz and 5 dB at 3.5 kHz.
constexpr int kQuality = 4;

}  // namespace

CStreamResampler::CStreamResampler(uint32_t inRate, uint32_t outRate) : m_nInRate(inRate) {
    int err = 0;
    m_pState = speex_resampler_init(1, inRate, outRate, kQuality, &err);
    if (m_pState == nullptr) throw std::bad_alloc();
}

CStreamResampler::~CStreamResampler() { speex_resampler_destroy(m_pState); }

std::size_t CStreamResampler::Process(const int16_t* in, std::size_t* n) noexcept {
    auto inLen = static_cast<spx_uint32_t>(*n);
    auto outLen = static_cast<spx_uint32_t>(m_out.size());
    speex_resampler_process_int(m_pState, 0, in, &inLen, m_out.data(), &outLen);
    // The filter takes input while it has room for output, and m_out starts empty each time;
    // never loop on a call that took nothing.
    *n = inLen > 0 ? inLen : *n;
    return outLen;
}

void CStreamResampler::Reset() noexcept { speex_resampler_reset_mem(m_pState); }

double CStreamResampler::DelaySeconds() const noexcept {
    return static_cast<double>(speex_resampler_get_input_latency(m_pState)) / m_nInRate;
}

}  // namespace tessaly
