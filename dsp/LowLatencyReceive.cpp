#include "dsp/LowLatencyReceive.h"

#include <algorithm>

#include "dsp/Sample.h"

namespace tessaly {

CLowLatencyReceive::CLowLatencyReceive() = default;

void CLowLatencyReceive::Restart() noexcept {
    m_conv.Clear();
    m_measured.Clear();
}

void CLowLatencyReceive::Follow(const CFilter& band, bool bDeconv) noexcept {
    const CFilter::CView set = band.View();
    if (m_bDesigned && set.Generation() == m_nDesigned && bDeconv == m_bDeconv) return;
    m_nDelay = m_design.Design(set->m_responseBins, bDeconv ? &set->m_snapBins : nullptr, m_taps);
    // The first response applies at once; every later one is faded in.
    m_conv.SetResponse(m_taps, m_bDesigned);
    m_nDesigned = set.Generation();
    m_bDeconv = bDeconv;
    m_bDesigned = true;
}

ReceiveFindings CLowLatencyReceive::Process(std::span<int16_t> block, CFilter& band,
                                            CReceiveChain& measure, CSpectrumMeter& meter,
                                            const ReceiveOptions& options) {
    ReceiveFindings found;
    while (!block.empty()) {
        const std::size_t n = std::min<std::size_t>(block.size(), kPartition);
        const std::span<int16_t> piece = block.first(n);
        // A block completed here is measured; what it found is the caller's to act on after
        // the call, and a response redesigned then is followed from the next partition.
        m_measured.Append(piece, [&](CBlockGather::Block whole) {
            found.Add(measure.Measure(whole, band, meter, options));
        });
        Follow(band, options.bDeconv);
        for (std::size_t i = 0; i < n; ++i) {
            m_in[i] = std::clamp(static_cast<double>(piece[i]), -kInputLimit, kInputLimit);
        }
        std::fill(m_in.begin() + static_cast<std::ptrdiff_t>(n), m_in.end(), 0.0);
        m_conv.Process(m_in, m_out);
        for (std::size_t i = 0; i < n; ++i) piece[i] = ToSample(m_out[i]);
        block = block.subspan(n);
    }
    return found;
}

}  // namespace tessaly
