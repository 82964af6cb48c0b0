/*
 * Takes one block through band filter, gate, compressor, optional shift and the same band filter
 * again, working in doubles throughout and going back to 16 bits only at the end.
 */
#include "dsp/SpeechProcessor.h"

#include <algorithm>
#include <cmath>

#include "dsp/Sample.h"

namespace tessaly {

void GateAndCompress(std::span<double> x, const CMikeConf& conf) noexcept {
    double peak = 0.0;
    for (double v : x) {
        // One sample is enough to open the gate for the whole block: a peak of 99.9 counts as 99
        // and is silenced, 100.0 passes.
        peak = std::max(peak, std::trunc(std::fabs(v)));
    }
    if (peak < kGateLevel) {
        std::fill(x.begin(), x.end(), 0.0);  // no speech in this block
        return;
    }
    for (double& v : x) {
        v = conf.Compress(v);
    }
}

void CSpeechProcessor::ProcessTransmit(std::span<int16_t> block, const CFilter& band,
                                       const CFilter& phaseShifter, const CMikeConf& conf,
                                       int shiftMode, const COscillator& osc,
                                       OverlapState& olaShift, OverlapState& olaRx) noexcept {
    const int n = static_cast<int>(std::min(block.size(), m_values.size()));
    const auto x = std::span(m_values).first(n);
    std::copy_n(block.begin(), n, x.begin());
    m_bandPass.Process(band, x, x, olaShift);

    GateAndCompress(x, conf);

    // In other modes the transmit phase and overlap stay as they are, so a later shift resumes
    // from them.
    if (shiftMode == kShiftDown || shiftMode == kShiftUp) {
        m_shifter.ShiftValues(x, shiftMode, phaseShifter, osc, m_nTxShiftPhase, m_olaTxShift);
    }

    m_bandPass.Process(band, x, x, olaRx);
    for (int i = 0; i < n; ++i) {
        block[i] = ToSample(x[i]);
    }
}

}  // namespace tessaly
