#include "dsp/FftPlan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// Creates dir and its missing parents (mode 0700 for the ones made here).
bool MakeDirs(const std::string& dir) {
    if (dir.empty()) return false;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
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

// Writes the wisdom beside path and renames it into place, so a reader never finds half a file.
bool SaveWisdom(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || !MakeDirs(path.substr(0, slash))) return false;
    const std::string temp = path + ".new-" + std::to_string(::getpid());
    if (fftw_export_wisdom_to_filename(temp.c_str()) == 0) {
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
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

std::string FftWisdomPath() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/tessaly/fftw-wisdom";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/tessaly/fftw-wisdom";
    return {};
}

WisdomState PrepareFftPlans(const std::string& path) {
    std::lock_guard guard(FftwPlannerLock());
    if (!path.empty() && fftw_import_wisdom_from_filename(path.c_str()) != 0) {
        return WisdomState::kLoaded;
    }
    // Missing or damaged: a failed import may have kept part of the file, so start clean.
    fftw_forget_wisdom();
    MeasureStandardPlans();
    return !path.empty() && SaveWisdom(path) ? WisdomState::kMeasured : WisdomState::kUnsaved;
}

void FftwCleanup() {
    std::lock_guard guard(FftwPlannerLock());
    fftw_cleanup();
}

}  // namespace tessaly
