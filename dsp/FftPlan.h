// FFTW plans with the process-wide planner guard, and the program's FFTW wisdom.
//
// FFTW's planner is not safe to enter from two threads at once, and plans are made by several
// subsystems (filters, the engine's stages, each display thread). Every plan creation and
// destruction in the program goes through CFftPlan, which holds the one planner lock for that
// moment only. Executing a plan needs no lock.
//
// Every transform of the program is real-to-complex (forward) or complex-to-real (inverse):
// a spectrum of n points is kept as its n/2 + 1 bins 0..n/2, each a std::complex<double>
// (the layout FFTW's r2c and c2r plans use; std::complex<double> is laid out as fftw_complex).
//
// Plans use measured FFTW wisdom when the program has it (PrepareFftPlans, once at start-up),
// and estimated plans otherwise, so planning never measures on the way and a plan's result
// never depends on when it was made.
#pragma once

#include <fftw3.h>

#include <complex>
#include <mutex>
#include <string>

namespace tessaly {

using Complex = std::complex<double>;

/// The lock every plan creation and destruction takes.
std::mutex& FftwPlannerLock();

/// A one-dimensional real-to-complex or complex-to-real plan on fixed arrays.
class CFftPlan {
  public:
    CFftPlan() = default;
    /// Forward transform of n reals into bins 0..n/2 (unnormalised).
    static CFftPlan Forward(int n, double* in, Complex* out);
    /// Inverse transform of bins 0..n/2 into n reals (unnormalised: n times the signal). The
    /// input bins are destroyed.
    static CFftPlan Inverse(int n, Complex* in, double* out);
    ~CFftPlan();
    CFftPlan(CFftPlan&& other) noexcept;
    CFftPlan& operator=(CFftPlan&& other) noexcept;
    CFftPlan(const CFftPlan&) = delete;
    CFftPlan& operator=(const CFftPlan&) = delete;

    /// Runs the transform on the arrays the plan was made for.
    void Execute() const noexcept { fftw_execute(m_plan); }
    /// Runs a forward plan on other arrays of the same size and alignment.
    void Execute(double* in, Complex* out) const noexcept {
        fftw_execute_dft_r2c(m_plan, in, reinterpret_cast<fftw_complex*>(out));
    }
    /// Runs an inverse plan on other arrays of the same size and alignment.
    void Execute(Complex* in, double* out) const noexcept {
        fftw_execute_dft_c2r(m_plan, reinterpret_cast<fftw_complex*>(in), out);
    }
    explicit operator bool() const { return m_plan != nullptr; }

  private:
    explicit CFftPlan(fftw_plan plan) : m_plan(plan) {}
    void Reset();
    fftw_plan m_plan = nullptr;
};

/// How PrepareFftPlans found the wisdom. kUnsaved: measured, but the caller could not keep it
/// (plans are measured for this run all the same).
enum class WisdomState { kLoaded, kMeasured, kUnsaved };

/// Makes the program's plans measured ones: imports saved, the wisdom text an earlier run kept
/// (kLoaded); when it is empty, damaged or lacks one of the plans the program uses (1024 points
/// both ways, 4096 forward, 256 and 128 both ways), measures what is missing and answers kMeasured,
/// after which FftWisdomText() is the text to keep for later starts. Call at start-up before other
/// threads plan. The file that keeps the text is the engine's (engine/FftWisdom.h).
WisdomState PrepareFftPlans(const std::string& saved = {});

/// The wisdom FFTW holds, as text.
std::string FftWisdomText();

/// Releases FFTW's accumulated planner state; called once when the engine goes.
void FftwCleanup();

}  // namespace tessaly
