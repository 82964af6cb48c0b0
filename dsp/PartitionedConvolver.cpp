/*
 * Filters a stream 64 samples at a time, multiplying spectra in place of summing over taps.
 * SetResponse turns taps into spectra, and Process puts each input spectrum into a ring and has
 * Convolve sum over it, twice during a fade. Results pass between the methods through the shared
 * CAreas buffers the plans are bound to, so calls must not overlap.
 */
#include "dsp/PartitionedConvolver.h"

#include <algorithm>

namespace tessaly {

// Rounds up: 65 taps give (65 + 63) / 64 = 2 partitions. At least one is kept, since the ring
// index is taken modulo this count.
CPartitionedConvolver::CPartitionedConvolver(int nMaxTaps)
    : m_nParts(std::max(1, (nMaxTaps + kPartition - 1) / kPartition)),
      m_pAreas(std::make_unique<CAreas>()),
      m_line(static_cast<std::size_t>(m_nParts)),
      m_response{std::vector<Bins>(static_cast<std::size_t>(m_nParts)),
                 std::vector<Bins>(static_cast<std::size_t>(m_nParts))},
      m_fwd(CFftPlan::Forward(kPartitionFft, m_pAreas->frame.data(), m_pAreas->spectrum.data())),
      m_inv(CFftPlan::Inverse(kPartitionFft, m_pAreas->acc.data(), m_pAreas->result.data())) {}

CPartitionedConvolver::~CPartitionedConvolver() = default;

void CPartitionedConvolver::SetResponse(std::span<const double> taps, bool bFade) noexcept {
    // A fade fills the idle slot, leaving the response in use intact until Process swaps them;
    // without one the active slot is overwritten.
    const int r = bFade ? 1 - m_nActive : m_nActive;
    CAreas& a = *m_pAreas;
    int used = 0;
    for (int p = 0; p < m_nParts; ++p) {
        // With 100 taps, partition 1 takes 36 from index 64, and later ones start at 100 with n =
        // 0, so nothing is read past the end.
        const std::size_t from = std::min(taps.size(), static_cast<std::size_t>(p) * kPartition);
        const std::size_t n = std::min<std::size_t>(taps.size() - from, kPartition);
        std::fill(a.taps.begin(), a.taps.end(), 0.0);
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            // The inverse transform's factor of kPartitionFft is taken out here, once.
            a.taps[i] = taps[from + i] / kPartitionFft;
            any = any || a.taps[i] != 0.0;
        }
        Bins& bins = m_response[r][static_cast<std::size_t>(p)];
        if (any) {
            m_fwd.Execute(a.taps.data(), bins.data());
            // One past the last non-zero partition: an empty one before it still counts, which is
            // why its bins are cleared.
            used = p + 1;
        } else {
            bins.fill(Complex{});
        }
    }
    m_nUsed[r] = used;
    m_bPending = bFade;
}

void CPartitionedConvolver::Clear() noexcept {
    m_pAreas->frame.fill(0.0);
    for (Bins& b : m_line) b.fill(Complex{});
}

void CPartitionedConvolver::Convolve(int r) noexcept {
    CAreas& a = *m_pAreas;
    a.acc.fill(Complex{});
    const std::vector<Bins>& response = m_response[r];
    for (int p = 0; p < m_nUsed[r]; ++p) {
        // Adding m_nParts keeps the index from going negative: head 1, age 3 of 4 gives slot 2.
        const Bins& x = m_line[static_cast<std::size_t>((m_nHead - p + m_nParts) % m_nParts)];
        const Bins& h = response[static_cast<std::size_t>(p)];
        // Written out: std::complex's product checks for infinities on every bin.
        for (int k = 0; k < kPartitionBins; ++k) {
            const double xr = x[k].real(), xi = x[k].imag();
            const double hr = h[k].real(), hi = h[k].imag();
            a.acc[k] += Complex(xr * hr - xi * hi, xr * hi + xi * hr);
        }
    }
    m_inv.Execute();
}

void CPartitionedConvolver::Process(std::span<const double, kPartition> in,
                                    std::span<double, kPartition> out) noexcept {
    CAreas& a = *m_pAreas;
    std::copy(a.frame.begin() + kPartition, a.frame.end(), a.frame.begin());
    std::copy(in.begin(), in.end(), a.frame.begin() + kPartition);
    m_fwd.Execute();
    m_nHead = (m_nHead + 1) % m_nParts;
    m_line[static_cast<std::size_t>(m_nHead)] = a.spectrum;

    // The second half of the circular result is the linear convolution.
    if (m_bPending) {
        Convolve(m_nActive);
        // The second Convolve overwrites result, so the old response's output is saved first.
        std::copy(a.result.begin() + kPartition, a.result.end(), a.faded.begin());
        m_nActive = 1 - m_nActive;
        m_bPending = false;
        Convolve(m_nActive);
        for (int i = 0; i < kPartition; ++i) {
            // Runs from 1/64 to 1, so the last sample is wholly the new response's.
            const double w = static_cast<double>(i + 1) / kPartition;
            out[i] = (1.0 - w) * a.faded[i] + w * a.result[kPartition + i];
        }
        return;
    }
    Convolve(m_nActive);
    std::copy(a.result.begin() + kPartition, a.result.end(), out.begin());
}

}  // namespace tessaly
