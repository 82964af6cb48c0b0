// What the display remembers from one window to the next: the waterfall's ring and screen
// positions, the four-filter view's sweep, and the kind drawn last. The main dialog owns one for
// the run and hands it to every display window it makes, so a window that replaces a closed one
// goes on where that one stopped. Everything starts at 0; a tool or test that wants an
// independent start makes a fresh one.
//
// Threads: m_nLastKind is written by CGraph::UpdateData on the display thread or the
// user-interface thread; the rest belongs to painting on the user-interface thread.
#pragma once

#include <QPoint>
#include <array>
#include <atomic>

namespace tessaly {

struct CDisplayHistory {
    std::atomic<int> m_nLastKind{0};  ///< the kind of the last display update
    int m_nHistRow = 0;               ///< rows waterfall: the ring line written next
    int m_nScreenRow = 0;             ///< rows waterfall: the screen row it is drawn at
    int m_nHistCol = 0;               ///< columns waterfall: the ring line written next
    int m_nScreenCol = 0;             ///< columns waterfall: the screen column it is drawn at
    int m_nQuatroCol = 0;             ///< four-filter view: the column drawn next
    std::array<QPoint, 4> m_ptQuatroPrev{};  ///< four-filter view: where each trace ends
    char m_chLastKey = 0;                    ///< four-filter view: the key decided last
};

}  // namespace tessaly
