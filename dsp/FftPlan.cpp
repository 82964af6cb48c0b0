#include "dsp/FftPlan.h"

#include <cstdlib>
#include <utility>

#include "dsp/NoiseReducer.h"
#include "dsp/PartitionedConvolver.h"
#include "dsp/Rates.h"

namespace tessaly {

std::mutex& FftwPlannerLock() {
    static std::mutex lock;
    return lock;
}

namespace {

// A measured plan from the wisdom held, else an estimated one: planning never measures here.
template <class Make>
fftw_plan PlanFromWisdom(Make&& make) {
    if (fftw_plan p = make(FFTW_MEASURE | FFTW_WISDOM_ONLY)) return p;
    return make(FFTW_ESTIMATE);
}

// The plans the program makes, by size and direction: the block transforms both ways, the
// display's forward one, noise reduction's frames and the low-latency path's partitions both
// ways.
struct StandardPlan {
    int nSize;
    bool bForward;
};
constexpr StandardPlan kStandardPlans[] = {
    {kFftSize, true},  {kFftSize, false},     {kDisplayFftSize, true}, {kNrFrame, true},
    {kNrFrame, false}, {kPartitionFft, true}, {kPartitionFft, false}};

// Plans each standard shape with the flags on aligned scratch arrays and tells whether every
// one of them could be made. With FFTW_MEASURE the wisdom then serves every later plan of the
// same shape; with FFTW_WISDOM_ONLY added it only asks whether the wisdom holds them all.
bool PlanStandard(unsigned flags) {
    double* real = fftw_alloc_real(kDisplayFftSize);
    fftw_complex* bins = fftw_alloc_complex(kDisplayBins);
    bool all = real != nullptr && bins != nullptr;
    for (const StandardPlan& s : kStandardPlans) {
        if (!all) break;
        fftw_plan p = s.bForward ? fftw_plan_dft_r2c_1d(s.nSize, real, bins, flags)
                                 : fftw_plan_dft_c2r_1d(s.nSize, bins, real, flags);
        all = p != nullptr;
        if (p != nullptr) fftw_destroy_plan(p);
    }
    fftw_free(real);
    fftw_free(bins);
    return all;
}

}  // namespace

CFftPlan CFftPlan::Forward(int n, double* in, Complex* out) {
    std::lock_guard guard(FftwPlannerLock());
    auto* o = reinterpret_cast<fftw_complex*>(out);
    return CFftPlan(
        PlanFromWisdom([&](unsigned flags) { return fftw_plan_dft_r2c_1d(n, in, o, flags); }));
}

CFftPlan CFftPlan::Inverse(int n, Complex* in, double* out) {
    std::lock_guard guard(FftwPlannerLock());
    auto* i = reinterpret_cast<fftw_complex*>(in);
    return CFftPlan(
        PlanFromWisdom([&](unsigned flags) { return fftw_plan_dft_c2r_1d(n, i, out, flags); }));
}

CFftPlan::~CFftPlan() { Reset(); }

CFftPlan::CFftPlan(CFftPlan&& other) noexcept : m_plan(std::exchange(other.m_plan, nullptr)) {}

CFftPlan& CFftPlan::operator=(CFftPlan&& other) noexcept {
    if (this != &other) {
        Reset();
        m_plan = std::exchange(other.m_plan, nullptr);
    }
    return *this;
}

void CFftPlan::Reset() {
    if (m_plan == nullptr) return;
    std::lock_guard guard(FftwPlannerLock());
    fftw_destroy_plan(m_plan);
    m_plan = nullptr;
}

WisdomState PrepareFftPlans(const std::string& saved) {
    std::lock_guard guard(FftwPlannerLock());
    if (!saved.empty() && fftw_import_wisdom_from_string(saved.c_str()) != 0) {
        if (PlanStandard(FFTW_MEASURE | FFTW_WISDOM_ONLY)) return WisdomState::kLoaded;
        // Text kept before the program planned a size it plans now: the sizes it lacks are
        // measured beside the ones it holds, and the caller keeps the text again.
    } else {
        // Missing or damaged: a failed import may have kept part of the text, so start clean.
        fftw_forget_wisdom();
    }
    PlanStandard(FFTW_MEASURE);
    return WisdomState::kMeasured;
}

std::string FftWisdomText() {
    std::lock_guard guard(FftwPlannerLock());
    char* text = fftw_export_wisdom_to_string();
    if (text == nullptr) return {};
    std::string kept(text);
    std::free(text);  // FFTW allocates the text with malloc
    return kept;
}

void FftwCleanup() {
    std::lock_guard guard(FftwPlannerLock());
    fftw_cleanup();
}

}  // namespace tessaly
