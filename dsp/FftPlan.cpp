#include "dsp/FftPlan.h"

#include <utility>

std::mutex& FftwPlannerLock() {
    static std::mutex lock;
    return lock;
}

CFftPlan::CFftPlan(int n, double* in, double* out, fftw_r2r_kind kind) {
    std::lock_guard guard(FftwPlannerLock());
    m_plan = fftw_plan_r2r_1d(n, in, out, kind, FFTW_ESTIMATE);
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

void FftwCleanup() {
    std::lock_guard guard(FftwPlannerLock());
    fftw_cleanup();
}
