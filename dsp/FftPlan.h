// FFTW plans with the process-wide planner guard.
//
// FFTW's planner is not safe to enter from two threads at once, and plans are made by several
// subsystems (filters, the engine, each display thread). Every plan creation and destruction in
// the program goes through CFftPlan, which holds the one planner lock for that moment only.
// Executing a plan needs no lock.
#pragma once

#include <fftw3.h>

#include <mutex>

/// The lock every plan creation and destruction takes.
std::mutex& FftwPlannerLock();

/// A one-dimensional real-to-real plan (FFTW_R2HC forward or FFTW_HC2R inverse) on fixed arrays.
class CFftPlan {
public:
    CFftPlan() = default;
    CFftPlan(int n, double* in, double* out, fftw_r2r_kind kind);
    ~CFftPlan();
    CFftPlan(CFftPlan&& other) noexcept;
    CFftPlan& operator=(CFftPlan&& other) noexcept;
    CFftPlan(const CFftPlan&) = delete;
    CFftPlan& operator=(const CFftPlan&) = delete;

    /// Runs the transform on the arrays the plan was made for.
    void Execute() const noexcept { fftw_execute(m_plan); }
    /// Runs the transform on other arrays of the same size and alignment.
    void Execute(double* in, double* out) const noexcept { fftw_execute_r2r(m_plan, in, out); }
    explicit operator bool() const { return m_plan != nullptr; }

private:
    void Reset();
    fftw_plan m_plan = nullptr;
};

/// Releases FFTW's accumulated planner state; called once when the engine goes.
void FftwCleanup();
