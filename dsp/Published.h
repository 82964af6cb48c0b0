// A table that one thread rebuilds while others read it, published whole.
//
// Two copies are kept: readers see only the live one, under a lock they hold for one read (one
// block); a rebuild writes the spare copy without that lock, then swaps the live pointer under
// it. A reader therefore sees either the old table or the new one, never a mixture, and nothing
// is allocated after construction. Rebuilds are serialised among themselves by a second lock,
// so several threads may rebuild.
#pragma once

#include <array>
#include <mutex>
#include <utility>

namespace tessaly {

template <class T>
class CPublished {
  public:
    CPublished() : m_pLive(&m_copies[0]) {}
    CPublished(const CPublished&) = delete;
    CPublished& operator=(const CPublished&) = delete;

    /// Calls build(T&) on the spare copy, then makes it the live one.
    template <class Build>
    void Rebuild(Build&& build) {
        std::lock_guard rebuild(m_rebuildLock);
        T* spare;
        {
            std::lock_guard guard(m_lock);
            spare = m_pLive == &m_copies[0] ? &m_copies[1] : &m_copies[0];
        }
        // Readers follow m_pLive only, under m_lock, so nobody reads the spare meanwhile.
        std::forward<Build>(build)(*spare);
        std::lock_guard guard(m_lock);
        m_pLive = spare;
    }

    /// Calls read(const T&) on the live copy, which stays live until read returns.
    template <class Reader>
    decltype(auto) Read(Reader&& read) const {
        std::lock_guard guard(m_lock);
        return std::forward<Reader>(read)(std::as_const(*m_pLive));
    }

  private:
    std::array<T, 2> m_copies{};
    T* m_pLive;                 // guarded by m_lock
    mutable std::mutex m_lock;  // readers for one read, rebuilds for the swap
    std::mutex m_rebuildLock;   // one rebuild at a time: rebuilds write the spare
};

}  // namespace tessaly
