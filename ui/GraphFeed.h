// Hands the processing cycle's display feed to a display window: the engine sees only its
// IDisplayFeed, and the main dialog makes one of these for each display window it creates.
#pragma once

#include "display/Graph.h"
#include "engine/EngineHost.h"

namespace tessaly {

class CGraphFeed final : public IDisplayFeed {
  public:
    explicit CGraphFeed(CGraph& graph) : m_graph(graph) {}
    void SetFeed(int nDisplay, int bLog, int nWindow) override {
        m_graph.SetFeed(nDisplay, bLog, nWindow);
    }
    void Wake() override { m_graph.Wake(); }

  private:
    CGraph& m_graph;
};

}  // namespace tessaly
