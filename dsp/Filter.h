// CFilter: the FFT filter. Turns the filter settings (pass band, band-stop, "S/N" shaping)
// into a 512-tap FIR kernel and its 1024-point spectrum, computes the level curve the display
// draws, and holds the spectrum of the noise snapshot. The mask is designed in halfcomplex
// order; each published set holds its spectra both in that order and as bins 0..512, the
// layout the blocks' real-to-complex transforms use, converted once when the set is built.
//
// Two instances live as long as the main dialog: the band filter (default constructor) and the
// phase shifter (CFilter::PhaseShifter()), whose kernel is the fixed 35-tap 90-degree one.
//
// Threads. The settings are written by the user-interface thread and read by Design; each is
// an atomic single value. Design runs on the user-interface thread, RebuildFromMask and
// TakeSnapshot on the processing thread, which also reads the spectra for every block while the
// user-interface thread may redesign (a setting changed, the AFC request between blocks).
// So a rebuild never writes what a reader may be using: every rebuild works in a set of arrays
// of its own (CFilterSpectra) and publishes it whole; readers pin the published set with View()
// and keep it unchanged for as long as they hold it. One short lock guards only the choice of
// sets (pin, claim, publish); a second guards the shared design mask while it is written or
// copied. Neither is ever held while a transform runs or a block is filtered, so a thread that
// holds a View can wait on another thread that redesigns.
//
// A block uses one set from its first use of the filter to its last:
//     { const CFilter::CView set = band.View();
//       SpectrumMultiply(w, set->m_responseBins); tail = set->m_nTailLen - 1; }
// CFastConvolver does the whole forward-multiply-inverse-overlap-add step that way.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "dsp/Convolution.h"
#include "dsp/FftPlan.h"
#include "dsp/ZeroedArray.h"

namespace tessaly {

/// Number of levels in m_respDb: bins 0..512.
constexpr int kRespBins = kHalfSize + 1;

/// One complete state of a filter: what a block is filtered with, and the level curve drawn
/// for it. A published set is never written while anyone holds it.
struct CFilterSpectra {
    /// The impulse response. Band filter: indices 0..511 hold the windowed kernel, the rest 0.
    /// Phase shifter: the fixed taps centred on index 0 (indices 0..17 and 1007..1023).
    alignas(64) std::array<double, kFftSize> m_kernel{};
    /// Spectrum of m_kernel, bins 0..512: the filter spectrum H every block is multiplied by.
    alignas(64) SpectrumArray m_responseBins{};
    /// Spectrum of the last noise snapshot, scaled by 1/5120 (zero until taken), bins 0..512:
    /// what deconvolution divides by.
    alignas(64) SpectrumArray m_snapBins{};
    /// The same two spectra in halfcomplex order (the real part of bin k at index k, its
    /// imaginary part at index 1024 - k), the order the filter's mask is designed in.
    alignas(64) std::array<double, kFftSize> m_response{};
    alignas(64) std::array<double, kFftSize> m_snapSpectrum{};
    /// Level in dB of the last computed spectrum (filter or snapshot), bins 0..511; the last
    /// value (bin 512) is the linear magnitude. The display draws the first 512 values.
    alignas(64) std::array<double, kRespBins> m_respDb{};
    /// Kernel length (511 band filter, 35 phase shifter) and tail length (510, 34). The
    /// engine passes m_nTailLen - 1 as the tail to OverlapAdd.
    int16_t m_nKernelLen = 0;
    int16_t m_nTailLen = 0;

    // Work arrays of the rebuild that fills this set; their contents mean nothing to readers
    // (the inverse transform of the mask destroys its input).
    alignas(64) std::array<double, kFftSize> m_mask{};
    alignas(64) SpectrumArray m_maskBins{};
    alignas(64) std::array<double, kFftSize> m_scratch{};
    alignas(64) std::array<double, kFftSize> m_snapIn{};
};

class CFilter {
  public:
    /// What a filter is built as.
    enum class Kind {
        Band,          ///< default settings with every option off, then Design
        PhaseShifter,  ///< default settings and the fixed 35-tap kernel, then Design; its
                       ///< settings are never changed afterwards
    };
    /// The band filter.
    CFilter() : CFilter(Kind::Band) {}
    /// A filter of the given kind (the form std::make_unique needs).
    explicit CFilter(Kind kind);
    /// The phase shifter of the frequency shift and the speech processor.
    static CFilter PhaseShifter() { return CFilter(Kind::PhaseShifter); }
    ~CFilter();
    CFilter(const CFilter&) = delete;
    CFilter& operator=(const CFilter&) = delete;

    /// A pinned view of the published set. The set stays complete and unchanged while the view
    /// lives, whatever rebuilds run meanwhile; a later View() sees the newest set. Holding a view
    /// blocks nobody. Move-only; release it promptly (at the end of the block).
    class CView {
      public:
        CView(CView&& other) noexcept;
        CView& operator=(CView&& other) noexcept;
        CView(const CView&) = delete;
        CView& operator=(const CView&) = delete;
        ~CView();
        const CFilterSpectra& operator*() const noexcept { return *m_set; }
        const CFilterSpectra* operator->() const noexcept { return m_set; }
        /// Which publication the set is: views of the same set give the same number, and a
        /// newer set a larger one.
        uint64_t Generation() const noexcept { return m_nGeneration; }

      private:
        friend class CFilter;
        CView(const CFilter* filter, int index, uint64_t generation) noexcept;
        void Release() noexcept;
        const CFilter* m_filter = nullptr;
        int m_index = -1;
        const CFilterSpectra* m_set = nullptr;
        uint64_t m_nGeneration = 0;
    };

    /// Pins and returns the published set. Takes the set lock for a moment only; never
    /// allocates.
    CView View() const noexcept;

    /// Tail length of the published set (510 band filter, 34 phase shifter).
    int TailLen() const noexcept;

    /// Rebuilds mask, kernel, response and m_respDb from the settings and publishes them.
    /// Call after every change of a setting; restores the designed mask after the notcher.
    /// Each call starts a new design generation.
    void Design();

    /// Counts the designs: read it before deciding to edit the mask, and pass it to EditMask
    /// and RebuildFromMask, so an edit decided before a newer design never overwrites it.
    uint64_t DesignGeneration() const noexcept { return m_nDesignGen.load(); }

    /// Rebuilds kernel, response and m_respDb from the current design mask as the automatic
    /// notcher left it, re-applying only the band edges ("S/N" is not applied), and publishes
    /// them. The new spectrum applies from the next View() on.
    void RebuildFromMask();
    /// The same, unless a design newer than designGen has begun meanwhile: then nothing is
    /// published (the newer design stands) and the result is false.
    bool RebuildFromMask(uint64_t designGen);

    /// Computes the spectrum of one block of samples (up to 1024, zero-padded) into
    /// m_snapSpectrum, scaled by 1/5120, and its level curve into m_respDb, which replaces the
    /// filter curve until the next Design or RebuildFromMask; the filter spectrum is kept.
    void TakeSnapshot(std::span<const int16_t> samples);

    /// Lets the automatic notcher write the design mask (halfcomplex, 1024 values): edit is
    /// called with the mask while the mask lock is held, so it must be short and must not wait.
    template <class Fn>
    void EditMask(Fn&& edit) {
        std::lock_guard guard(m_maskLock);
        edit(std::span<double, kFftSize>(m_mask));
    }
    /// The same, unless a design newer than designGen has begun: then the mask is left as
    /// that design made it, edit is not called, and the result is false.
    template <class Fn>
    bool EditMask(uint64_t designGen, Fn&& edit) {
        std::lock_guard guard(m_maskLock);
        if (m_nDesignGen.load() != designGen) return false;
        edit(std::span<double, kFftSize>(m_mask));
        return true;
    }

    /// Copies the current design mask.
    void CopyMask(std::span<double, kFftSize> out) const;

    /// Zeroes the mask slots of the band-stop (when m_bStop) and of the bins outside the pass
    /// band (when m_bPass), from the current settings. Only ever zeroes slots.
    void ApplyBandEdges(std::span<double, kFftSize> mask) const noexcept;

    // Settings, written by the control surface (one writer) and read by Design. Frequencies are
    // integers in Hz; flags are 0 or 1.
    std::atomic<int> m_nPassLow{350};    ///< lower pass-band edge
    std::atomic<int> m_nPassHigh{2600};  ///< upper pass-band edge
    std::atomic<int> m_bPass{0};         ///< "pass": apply the pass band
    std::atomic<int> m_nStopFreq{1000};  ///< band-stop centre
    std::atomic<int> m_nStopWidth{0};    ///< band-stop width
    std::atomic<int> m_bStop{0};         ///< "stop": apply the band-stop
    std::atomic<int> m_bSnr{0};          ///< "S/N": apply the high-frequency shaping
    const bool m_bFixedKernel;           ///< the phase shifter's fixed kernel instead of a design

  private:
    // Enough sets for the published one, one pinned by each reading thread and one for each
    // thread rebuilding at the same moment.
    static constexpr int kSets = 6;

    void Init();
    int ClaimSet();
    // Fills set from the design mask, then publishes it unless another rebuild published
    // first, in which case it repeats with the newer mask. designedMask: set->m_mask holds a
    // freshly designed mask that replaces the design mask on the first attempt.
    // designGen: with a value, give up (and free the set) once a design newer than it has begun.
    bool BuildAndPublish(int index, bool designedMask, std::optional<uint64_t> designGen = {});
    // Gives back a claimed set without publishing it.
    void ReleaseSet(int index) noexcept;
    // Publishes set index unless another set was published since generation; true if it did.
    bool Publish(int index, uint64_t generation);
    // Pins the published set for a rebuild that starts from it; returns its generation.
    uint64_t PinBase(int& base);
    void BuildKernel(CFilterSpectra& set) const noexcept;
    // withFixedKernel: the phase shifter replaces the designed kernel by its fixed one.
    void ComputeResponse(CFilterSpectra& set, bool withFixedKernel) const noexcept;
    static void ComputeLevels(std::span<const double, kFftSize> spectrum,
                              std::span<double, kRespBins> levels) noexcept;
    void Unpin(int index) const noexcept;

    CZeroedArray<CFilterSpectra> m_sets;

    // Guards m_current, m_generation, m_pins and m_busy; held only to choose sets.
    mutable std::mutex m_setLock;
    int m_current = 0;                        ///< the published set
    uint64_t m_generation = 0;                ///< counts publications
    mutable std::array<int, kSets> m_pins{};  ///< views holding each set
    std::array<bool, kSets> m_busy{};         ///< sets being rebuilt

    // Guards m_mask: the design mask, written by Design and by the automatic notcher.
    // m_nDesignGen changes only under it too (when a design installs its mask), and is read
    // without it by DesignGeneration.
    mutable std::mutex m_maskLock;
    std::array<double, kFftSize> m_mask{};
    std::atomic<uint64_t> m_nDesignGen{0};

    // Plans made once on the first set's arrays and run on whichever set is being rebuilt
    // (all sets share the same alignment).
    CFftPlan m_planKernel;    ///< inverse: mask bins -> kernel
    CFftPlan m_planResponse;  ///< forward: kernel -> response bins
    CFftPlan m_planSnap;      ///< forward: snapshot block -> snapshot bins
};

}  // namespace tessaly
