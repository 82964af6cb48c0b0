// Zero-filled arrays that cost nothing until they are used.
//
// A large zero-filled array made with new or std::vector is written in full when it is made, so
// every page of it is faulted in at start-up even when most of it is never used (a filter's
// spare sets, the display's averaging ring). Memory from calloc comes as fresh pages the kernel
// zeroes on first touch, so nothing is written until the array is used. Elements are objects
// of an implicit-lifetime type (arrays of numbers, plain structs of them) whose all-zero bytes
// are their value-initialised state.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace tessaly {

template <class T>
class CZeroedArray {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);

  public:
    CZeroedArray() = default;
    explicit CZeroedArray(std::size_t n) : m_nSize(n) {
        // calloc aligns for the fundamental types only; the extra room lets the elements start
        // at their own alignment.
        std::size_t space = n * sizeof(T) + alignof(T);
        m_pRaw = std::calloc(1, space);
        if (m_pRaw == nullptr) throw std::bad_alloc();
        void* at = m_pRaw;
        m_pData = static_cast<T*>(std::align(alignof(T), n * sizeof(T), at, space));
    }
    ~CZeroedArray() { std::free(m_pRaw); }
    CZeroedArray(const CZeroedArray&) = delete;
    CZeroedArray& operator=(const CZeroedArray&) = delete;
    CZeroedArray(CZeroedArray&& other) noexcept { *this = std::move(other); }
    CZeroedArray& operator=(CZeroedArray&& other) noexcept {
        if (this != &other) {
            std::free(m_pRaw);
            m_pRaw = std::exchange(other.m_pRaw, nullptr);
            m_pData = std::exchange(other.m_pData, nullptr);
            m_nSize = std::exchange(other.m_nSize, 0);
        }
        return *this;
    }

    T& operator[](std::size_t i) const noexcept { return m_pData[i]; }
    T* data() const noexcept { return m_pData; }
    std::size_t size() const noexcept { return m_nSize; }
    T* begin() const noexcept { return m_pData; }
    T* end() const noexcept { return m_pData + m_nSize; }

  private:
    void* m_pRaw = nullptr;
    T* m_pData = nullptr;
    std::size_t m_nSize = 0;
};

}  // namespace tessaly
