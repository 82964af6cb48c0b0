#include "dsp/Filter.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace tessaly {
namespace {

// Bin width of a 1024-point transform at the capture rate, in single precision: the band
// edges and the "S/N" frequencies are computed with it, and the bin indices they truncate to
// depend on that.
constexpr float kBinWidth = static_cast<float>(kRateIn) / kFftSize;  // 7.8125 Hz

constexpr int kDesignedKernelLen = 511;
constexpr int kDesignedTailLen = 510;
constexpr int kWindowLen = 512;
constexpr double kMaskBin0 = 0.0001;   // bin 0 of a design mask: almost closed, never zero
constexpr double kLevelFloor = 0.001;  // added before the logarithm: levels bottom at -60 dB
constexpr double kSnapScale = 1.0 / 5120.0;

// The phase shifter's 90-degree kernel, c[0..34]: odd about c[17] = 0, every odd index 0.
constexpr int kFixedKernelLen = 35;
constexpr int kFixedTailLen = 34;
constexpr int kFixedCentre = 17;
// clang-format off
constexpr std::array<double, kFixedKernelLen> kFixedKernel = {
    -0.0029958, 0, -0.0047136, 0, -0.0097968, 0, -0.0193856, 0, -0.0351949, 0,  // c[0..9]
    -0.0605593, 0, -0.1040506, 0, -0.1975855, 0, -0.6316335, 0,                 // c[10..17]
     0.6316335, 0,  0.1975855, 0,  0.1040506, 0,  0.0605593, 0,                 // c[18..25]
     0.0351949, 0,  0.0193856, 0,  0.0097968, 0,  0.0047136, 0,  0.0029958};    // c[26..34]
// clang-format on

// Hamming window over the 512 kernel points, computed once (pi is 4 * atan(1)).
const std::array<double, kWindowLen>& Hamming() {
    static const std::array<double, kWindowLen> window = [] {
        const double twoPi = 8.0 * std::atan(1.0);
        std::array<double, kWindowLen> w{};
        for (int i = 0; i < kWindowLen; ++i) {
            w[i] = 0.54 - 0.46 * std::cos(twoPi * i / (kWindowLen - 1));
        }
        return w;
    }();
    return window;
}

// trunc(value / bin width) limited to lo..hi, computed without an out-of-range conversion.
int BinOf(int64_t hz, int lo, int hi) {
    const float bin = std::trunc(static_cast<float>(hz) / kBinWidth);
    if (bin <= static_cast<float>(lo)) {
        return lo;
    }
    if (bin >= static_cast<float>(hi)) {
        return hi;
    }
    return static_cast<int>(bin);
}

// Zeroes both slots of bin k (the imaginary slot exists for bins 1..511 only).
void ZeroBin(std::span<double, kFftSize> mask, int k) {
    mask[k] = 0.0;
    if (k >= 1 && k < kHalfSize) {
        mask[kFftSize - k] = 0.0;
    }
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

CFilter::CFilter(Kind kind) : m_bFixedKernel(kind == Kind::PhaseShifter) { Init(); }

CFilter::~CFilter() = default;

void CFilter::Init() {
    m_sets = CZeroedArray<CFilterSpectra>(kSets);
    CFilterSpectra& first = m_sets[0];
    m_planKernel = CFftPlan::Inverse(kFftSize, first.m_maskBins.data(), first.m_kernel.data());
    m_planResponse =
        CFftPlan::Forward(kFftSize, first.m_kernel.data(), first.m_responseBins.data());
    m_planSnap = CFftPlan::Forward(kFftSize, first.m_snapIn.data(), first.m_snapBins.data());
    Design();
}

// ---- published sets -------------------------------------------------------------------------

CFilter::CView::CView(const CFilter* filter, int index, uint64_t generation) noexcept
    : m_filter(filter), m_index(index), m_set(&filter->m_sets[index]), m_nGeneration(generation) {}

CFilter::CView::CView(CView&& other) noexcept
    : m_filter(std::exchange(other.m_filter, nullptr)),
      m_index(std::exchange(other.m_index, -1)),
      m_set(std::exchange(other.m_set, nullptr)),
      m_nGeneration(other.m_nGeneration) {}

CFilter::CView& CFilter::CView::operator=(CView&& other) noexcept {
    if (this != &other) {
        Release();
        m_filter = std::exchange(other.m_filter, nullptr);
        m_index = std::exchange(other.m_index, -1);
        m_set = std::exchange(other.m_set, nullptr);
        m_nGeneration = other.m_nGeneration;
    }
    return *this;
}

CFilter::CView::~CView() { Release(); }

void CFilter::CView::Release() noexcept {
    if (m_filter != nullptr) {
        m_filter->Unpin(m_index);
    }
    m_filter = nullptr;
    m_set = nullptr;
}

CFilter::CView CFilter::View() const noexcept {
    std::lock_guard guard(m_setLock);
    ++m_pins[m_current];
    return CView(this, m_current, m_generation);
}

int CFilter::TailLen() const noexcept {
    std::lock_guard guard(m_setLock);
    return m_sets[m_current].m_nTailLen;
}

void CFilter::Unpin(int index) const noexcept {
    std::lock_guard guard(m_setLock);
    --m_pins[index];
}

int CFilter::ClaimSet() {
    for (;;) {
        {
            std::lock_guard guard(m_setLock);
            for (int i = 0; i < kSets; ++i) {
                if (i != m_current && m_pins[i] == 0 && !m_busy[i]) {
                    m_busy[i] = true;
                    return i;
                }
            }
        }
        // Every set is published, pinned or being rebuilt: more threads than sets are at
        // work here at once, which the program never does. Let one of them finish.
        std::this_thread::yield();
    }
}

uint64_t CFilter::PinBase(int& base) {
    std::lock_guard guard(m_setLock);
    base = m_current;
    ++m_pins[base];
    return m_generation;
}

void CFilter::ReleaseSet(int index) noexcept {
    std::lock_guard guard(m_setLock);
    m_busy[index] = false;
}

bool CFilter::Publish(int index, uint64_t generation) {
    std::lock_guard guard(m_setLock);
    if (m_generation != generation) {
        return false;
    }
    m_current = index;
    ++m_generation;
    m_busy[index] = false;
    return true;
}

// ---- design ---------------------------------------------------------------------------------

void CFilter::Design() {
    const int index = ClaimSet();
    auto mask = std::span<double, kFftSize>(m_sets[index].m_mask);

    // Every bin 1..511 gets real part 0 and imaginary part 1: the designed kernel is odd about
    // its centre, so the pass band goes through at unit gain turned by 90 degrees.
    mask[0] = kMaskBin0;
    std::fill(mask.begin() + 1, mask.begin() + kHalfSize + 1, 0.0);
    std::fill(mask.begin() + kHalfSize + 1, mask.end(), 1.0);

    if (m_bSnr != 0) {
        // "S/N": above 800 Hz the gain falls as 10 / sqrt(f - 750).
        for (int k = 1; k < kHalfSize; ++k) {
            const float f = static_cast<float>(k) * kBinWidth;
            if (f > 800.0f) {
                const float logArg = f - 750.0f;
                const float lg = std::log10(logArg);
                mask[kFftSize - k] = 10.0 * std::pow(10.0, -0.5 * lg);
            }
        }
    }
    ApplyBandEdges(mask);
    BuildAndPublish(index, true);
}

void CFilter::RebuildFromMask() { BuildAndPublish(ClaimSet(), false); }

bool CFilter::RebuildFromMask(uint64_t designGen) {
    if (m_nDesignGen.load() != designGen) return false;
    return BuildAndPublish(ClaimSet(), false, designGen);
}

void CFilter::ApplyBandEdges(std::span<double, kFftSize> mask) const noexcept {
    if (m_bStop != 0) {
        const int64_t centre = m_nStopFreq;
        const int64_t half = m_nStopWidth / 2;
        const int64_t lo = std::max<int64_t>(centre - half, 0);
        const int64_t hi = std::min<int64_t>(centre + half, kRateIn / 2);
        // An empty range (lo beyond the clamped hi) gives ilo > ihi and zeroes nothing.
        const int ilo = BinOf(lo, -1, kFftSize);
        const int ihi = BinOf(hi, -1, kFftSize);
        for (int k = std::max(ilo, 0); k <= std::min(ihi, kHalfSize); ++k) {
            ZeroBin(mask, k);
        }
    }
    if (m_bPass != 0) {
        const int ilo = BinOf(m_nPassLow, 0, kHalfSize);
        const int ihi = BinOf(m_nPassHigh, 0, kHalfSize);
        for (int k = 1; k <= std::min(ilo, kHalfSize - 1); ++k) {
            ZeroBin(mask, k);
        }
        for (int k = std::max(ihi, 1); k < kHalfSize; ++k) {
            ZeroBin(mask, k);
        }
        if (ilo >= kHalfSize) {
            mask[kHalfSize] = 0.0;  // bin 0 always keeps its 0.0001
        }
    }
}

bool CFilter::BuildAndPublish(int index, bool designedMask, std::optional<uint64_t> designGen) {
    CFilterSpectra& set = m_sets[index];
    for (bool first = true;; first = false) {
        int base = 0;
        const uint64_t generation = PinBase(base);
        bool stale = false;
        {
            std::lock_guard guard(m_maskLock);
            // A newer design has installed its mask: this rebuild would undo it.
            stale = designGen && m_nDesignGen.load() != *designGen;
            if (stale) {
                // left for the newer design
            } else if (designedMask && first) {
                m_mask = set.m_mask;
                m_nDesignGen.fetch_add(1);
            } else {
                m_mask[0] = kMaskBin0;
                m_mask[kHalfSize] = 0.0;
                ApplyBandEdges(m_mask);
                set.m_mask = m_mask;
            }
        }
        // The snapshot outlives redesigns.
        set.m_snapSpectrum = m_sets[base].m_snapSpectrum;
        set.m_snapBins = m_sets[base].m_snapBins;
        Unpin(base);
        if (stale) {
            ReleaseSet(index);
            return false;
        }

        BuildKernel(set);
        ComputeResponse(set, designedMask);
        // If another rebuild published after we pinned the base, it may hold a newer mask or
        // snapshot than ours, and publishing over it would undo that: build again from the
        // current mask instead, so the newest mask always wins.
        if (Publish(index, generation)) {
            return true;
        }
    }
}

void CFilter::BuildKernel(CFilterSpectra& set) const noexcept {
    HalfcomplexToBins(set.m_mask, set.m_maskBins);
    m_planKernel.Execute(set.m_maskBins.data(), set.m_kernel.data());
    for (double& v : set.m_kernel) {
        v *= 1.0 / kFftSize;
    }
    set.m_nKernelLen = kDesignedKernelLen;
    set.m_nTailLen = kDesignedTailLen;

    // Move the kernel's centre from index 0 to index 255 (circular shift by half its length).
    const int shift = set.m_nKernelLen / 2;
    for (int n = 0; n < kFftSize; ++n) {
        set.m_scratch[(n + shift) % kFftSize] = set.m_kernel[n];
    }
    const auto& window = Hamming();
    for (int i = 0; i < kWindowLen; ++i) {
        set.m_kernel[i] = set.m_scratch[i] * window[i];
    }
    std::fill(set.m_kernel.begin() + kWindowLen, set.m_kernel.end(), 0.0);
}

void CFilter::ComputeResponse(CFilterSpectra& set, bool withFixedKernel) const noexcept {
    m_planResponse.Execute(set.m_kernel.data(), set.m_responseBins.data());
    if (withFixedKernel && m_bFixedKernel) {
        // A zero-delay kernel: the taps sit circularly around index 0, on both sides of it.
        set.m_nKernelLen = kFixedKernelLen;
        set.m_nTailLen = kFixedTailLen;
        set.m_kernel.fill(0.0);
        for (int n = -kFixedCentre; n <= kFixedCentre; ++n) {
            set.m_kernel[(n + kFftSize) % kFftSize] = kFixedKernel[n + kFixedCentre];
        }
        m_planResponse.Execute(set.m_kernel.data(), set.m_responseBins.data());
    }
    BinsToHalfcomplex(set.m_responseBins, set.m_response);
    ComputeLevels(set.m_response, set.m_respDb);
}

void CFilter::ComputeLevels(std::span<const double, kFftSize> x,
                            std::span<double, kRespBins> levels) noexcept {
    levels[0] = 20.0 * std::log10(std::abs(x[0]) + kLevelFloor);
    for (int k = 1; k < kHalfSize; ++k) {
        const double re = x[k], im = x[kFftSize - k];
        levels[k] = 20.0 * std::log10(std::sqrt(re * re + im * im) + kLevelFloor);
    }
    levels[kHalfSize] = std::abs(x[kHalfSize]);  // stays linear; nobody draws it
}

// ---- noise snapshot -------------------------------------------------------------------------

void CFilter::TakeSnapshot(std::span<const int16_t> samples) {
    const int index = ClaimSet();
    CFilterSpectra& set = m_sets[index];
    const std::size_t n = std::min<std::size_t>(samples.size(), kFftSize);
    std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n),
              set.m_snapIn.begin());
    std::fill(set.m_snapIn.begin() + static_cast<std::ptrdiff_t>(n), set.m_snapIn.end(), 0.0);
    m_planSnap.Execute(set.m_snapIn.data(), set.m_snapBins.data());
    for (Complex& v : set.m_snapBins) {
        v *= kSnapScale;
    }
    BinsToHalfcomplex(set.m_snapBins, set.m_snapSpectrum);
    ComputeLevels(set.m_snapSpectrum, set.m_respDb);

    // The filter itself stays as published; start again if a redesign publishes meanwhile.
    for (;;) {
        int base = 0;
        const uint64_t generation = PinBase(base);
        const CFilterSpectra& from = m_sets[base];
        set.m_kernel = from.m_kernel;
        set.m_response = from.m_response;
        set.m_responseBins = from.m_responseBins;
        set.m_nKernelLen = from.m_nKernelLen;
        set.m_nTailLen = from.m_nTailLen;
        Unpin(base);
        if (Publish(index, generation)) {
            return;
        }
    }
}

void CFilter::CopyMask(std::span<double, kFftSize> out) const {
    std::lock_guard guard(m_maskLock);
    std::copy(m_mask.begin(), m_mask.end(), out.begin());
}

}  // namespace tessaly
