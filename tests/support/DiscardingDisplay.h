// A display that draws nothing, for tests and benchmarks without a window: every finished block
// goes straight back to the pool, as a display thread would take it.
#pragma once

#include "engine/BuffPool.h"
#include "engine/EngineHost.h"

namespace tessaly {

class CDiscardingDisplay : public IDisplayFeed {
  public:
    explicit CDiscardingDisplay(CBuffpool& pool) : m_pool(pool) {}
    void SetFeed(int, int, int) override {}
    void Wake() override { Recycle(); }

  protected:
    /// Hands every block waiting for the display back to the pool.
    void Recycle() {
        while (AudioBuff* b = m_pool.q_display.TakeFront()) m_pool.q_PoolBig.push_back(b);
    }

  private:
    CBuffpool& m_pool;
};

}  // namespace tessaly
