#include "dsp/FftPlan.h"

#include <cstdlib>
#include <utility>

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

// Measures the plans of the sizes the program transforms, on aligned scratch arrays, so that
// their wisdom serves every later plan of the same shape.
void MeasureStandardPlans() {
    double* real = fftw_alloc_real(kDisplayFftSize);
    fftw_complex* bins = fftw_alloc_complex(kDisplayBins);
    if (real == nullptr || bins == nullptr) {
        fftw_free(real);
        fftw_free(bins);
        return;
    }
    for (fftw_plan p : {fftw_plan_dft_r2c_1d(kFftSize, real, bins, FFTW_MEASURE),
                        fftw_plan_dft_c2r_1d(kFftSize, bins, real, FFTW_MEASURE),
                        fftw_plan_dft_r2c_1d(kDisplayFftSize, real, bins, FFTW_MEASURE)}) {
        if (p != nullptr) fftw_destroy_plan(p);
    }
    fftw_free(real);
    fftw_free(bins);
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
        return WisdomState::kLoaded;
    }
    // Missing or damaged: a failed import may have kept part of the text, so start clean.
    fftw_forget_wisdom();
    MeasureStandardPlans();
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
