// CBlockGather: gathers short pieces of audio into whole blocks (kBlockSamples), for the stages
// that work on whole blocks while the low-latency path moves partitions: the measurements on
// the side, the noise snapshot, the display and the transmit chain. Owned by one thread;
// allocates nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "dsp/Rates.h"

namespace tessaly {

class CBlockGather {
  public:
    using Block = std::span<const int16_t, kBlockSamples>;

    /// Appends samples; onBlock(Block) is called for each block they complete, in order.
    template <class OnBlock>
    void Append(std::span<const int16_t> samples, OnBlock&& onBlock) {
        while (!samples.empty()) {
            const std::size_t n = std::min(samples.size(), m_block.size() - m_nHeld);
            std::copy_n(samples.begin(), n, m_block.begin() + static_cast<std::ptrdiff_t>(m_nHeld));
            m_nHeld += n;
            samples = samples.subspan(n);
            if (m_nHeld == m_block.size()) {
                m_nHeld = 0;
                onBlock(Block(m_block));
            }
        }
    }
    /// Drops a part-gathered block.
    void Clear() noexcept { m_nHeld = 0; }
    /// Samples of the block being gathered.
    std::size_t Held() const noexcept { return m_nHeld; }

  private:
    std::array<int16_t, kBlockSamples> m_block{};
    std::size_t m_nHeld = 0;
};

}  // namespace tessaly
