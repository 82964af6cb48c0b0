#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "dsp/FftPlan.h"
#include "dsp/Filter.h"
#include "dsp/SpectrumMeter.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

// The bins 0..size/2 of a 512-sample block zero-padded to size points, as the receive chain
// measures them.
std::vector<Complex> BlockBins(const std::vector<int16_t>& block, int size = 1024) {
    std::vector<double> in(size, 0.0);
    std::vector<Complex> bins(size / 2 + 1);
    for (std::size_t i = 0; i < block.size() && i < in.size(); ++i) in[i] = block[i];
    CFftPlan plan = CFftPlan::Forward(size, in.data(), bins.data());
    plan.Execute();
    return bins;
}

// The same spectrum in halfcomplex order.
std::vector<double> BlockSpectrum(const std::vector<int16_t>& block, int size = 1024) {
    const std::vector<Complex> bins = BlockBins(block, size);
    std::vector<double> out(size, 0.0);
    out[0] = bins[0].real();
    out[size / 2] = bins[size / 2].real();
    for (int k = 1; k < size / 2; ++k) {
        out[k] = bins[k].real();
        out[size - k] = bins[k].imag();
    }
    return out;
}

TEST(MeasureSpectrum, BinsAndHalfcomplexOrderMeasureAlike) {
    const auto block = test::MakeTones({{697, 3000}, {1209, 2000}}, 512);
    for (int size : {1024, 4096}) {
        CSpectrumMeter meter;
        std::vector<double> a(size / 2 + 1), b(size / 2 + 1);
        meter.MeasureSpectrum(BlockSpectrum(block, size), a, size, 1, false, {});
        const int peak = meter.PeakFrequency(1);
        meter.MeasureSpectrum(BlockBins(block, size), b, size, 1, false, {});
        EXPECT_EQ(a, b) << size;
        EXPECT_EQ(meter.PeakFrequency(1), peak);
    }
}

TEST(MeasureSpectrum, SteadyToneReadsItsAmplitudeAtItsBin) {
    CSpectrumMeter meter;
    const auto x = BlockSpectrum(test::MakeTone(1000, 10000, 512));
    std::vector<double> m(513);
    meter.MeasureSpectrum(x, m, 1024, 0, false, {});
    EXPECT_NEAR(m[128], 10000, 20);
    EXPECT_EQ(meter.PeakFrequency(0), 1000);
    EXPECT_FLOAT_EQ(meter.BinWidth(0), 7.8125f);
    EXPECT_EQ(meter.PeakFrequency(1), 0);  // the other slot is untouched
}

TEST(MeasureSpectrum, PeakSearchRules) {
    CSpectrumMeter meter;
    std::vector<double> m(513);
    std::vector<double> x(1024, 0.0);

    meter.MeasureSpectrum(x, m, 1024, 0, false, {});  // all zero
    for (double v : m) ASSERT_EQ(v, 0.0);
    EXPECT_EQ(meter.PeakFrequency(0), 0);

    x[10] = 3.0 * 256;  // bin 10 (real part) and bin 20 (imaginary part) with equal magnitude
    x[1024 - 20] = -3.0 * 256;
    meter.MeasureSpectrum(x, m, 1024, 0, false, {});
    EXPECT_DOUBLE_EQ(m[10], 3.0);
    EXPECT_DOUBLE_EQ(m[20], 3.0);
    EXPECT_EQ(meter.PeakFrequency(0), 78);  // the lower bin: trunc(10 * 7.8125)

    std::fill(x.begin(), x.end(), 0.0);
    x[512] = 1000.0 * 256;  // only at fs/2
    x[0] = -1.0 * 256;
    meter.MeasureSpectrum(x, m, 1024, 0, false, {});
    EXPECT_DOUBLE_EQ(m[512], 1000.0);
    EXPECT_DOUBLE_EQ(m[0], 1.0);
    EXPECT_EQ(meter.PeakFrequency(0), 0);

    // A 4096-point measurement in slot 1: bin width 1.953125 Hz, and a bin whose frequency
    // is not whole is truncated.
    std::vector<double> big(4096, 0.0), mb(2049);
    big[1001] = 1024.0 * 5;
    meter.MeasureSpectrum(big, mb, 4096, 1, false, {});
    EXPECT_DOUBLE_EQ(mb[1001], 5.0);
    EXPECT_EQ(meter.PeakFrequency(1), 1955);  // 1001 * 1.953125 = 1955.08
    EXPECT_FLOAT_EQ(meter.BinWidth(1), 1.953125f);
}

TEST(MeasureSpectrum, LogScalingOnlyInSlotOneWithAFortyDbFloor) {
    CSpectrumMeter meter;
    MeasureSettings log;
    log.bLog = true;
    std::vector<double> x(4096, 0.0), m(2049, 1.0);
    x[100] = 1024.0 * 100;  // magnitude 100
    meter.MeasureSpectrum(x, m, 4096, 1, false, log);
    EXPECT_NEAR(m[100], 40.0, 0.001);
    for (int k = 0; k <= 2048; ++k) {
        if (k == 100) continue;
        ASSERT_DOUBLE_EQ(m[k], -40.0) << k;
    }
    std::vector<double> x0(1024, 0.0), m0(513, 1.0);
    meter.MeasureSpectrum(x0, m0, 1024, 0, false, log);
    EXPECT_EQ(m0[7], 0.0);  // slot 0 stays linear
}

// Spectra whose every bin holds the same magnitude v make the averaging arithmetic visible.
std::vector<double> Flat(double v, int size = 4096) {
    std::vector<double> x(size, 0.0);
    for (int k = 0; k <= size / 2; ++k) x[k] = v * size / 4;
    return x;
}

TEST(MeasureSpectrum, AveragesTheLastNSpectraAndRestartsWhenNChanges) {
    CSpectrumMeter meter;
    MeasureSettings avg;
    avg.bNoAvg = false;
    avg.nAvgSamples = 5;
    std::vector<double> m(2049);
    const double in[] = {10, 20, 30, 40, 50, 60, 70};
    const double mean5[] = {10, 15, 20, 25, 30, 40, 50};
    for (int i = 0; i < 7; ++i) {
        meter.MeasureSpectrum(Flat(in[i]), m, 4096, 1, true, avg);
        EXPECT_DOUBLE_EQ(m[0], mean5[i]) << "call " << i;
        EXPECT_DOUBLE_EQ(m[2048], mean5[i]) << "call " << i;
    }
    avg.nAvgSamples = 3;
    const double in3[] = {100, 200, 300, 400};
    const double mean3[] = {100, 150, 200, 300};
    for (int i = 0; i < 4; ++i) {
        meter.MeasureSpectrum(Flat(in3[i]), m, 4096, 1, true, avg);
        EXPECT_DOUBLE_EQ(m[1000], mean3[i]) << "call " << i;
    }
    // A measurement of the receive chain (slot 0, no averaging) that sees a new N restarts the
    // display's average as well.
    avg.nAvgSamples = 2;
    std::vector<double> m0(513);
    meter.MeasureSpectrum(Flat(1, 1024), m0, 1024, 0, false, avg);
    meter.MeasureSpectrum(Flat(8), m, 4096, 1, true, avg);
    EXPECT_DOUBLE_EQ(m[5], 8.0);
}

TEST(MeasureSpectrum, AveragingOffLeavesTheSpectrumButKeepsTheHistory) {
    CSpectrumMeter meter;
    MeasureSettings s;
    s.nAvgSamples = 2;
    std::vector<double> m(2049);
    meter.MeasureSpectrum(Flat(10), m, 4096, 1, true, s);
    meter.MeasureSpectrum(Flat(20), m, 4096, 1, true, s);
    EXPECT_DOUBLE_EQ(m[3], 20.0);
    s.bNoAvg = false;  // "avrg" checked: the ring already holds the last two
    meter.MeasureSpectrum(Flat(40), m, 4096, 1, true, s);
    EXPECT_DOUBLE_EQ(m[3], 30.0);
}

TEST(MeasureSpectrum, AveragesDbValuesWhenLogIsOn) {
    CSpectrumMeter meter;
    MeasureSettings s;
    s.bNoAvg = false;
    s.bLog = true;
    s.nAvgSamples = 2;
    std::vector<double> m(2049);
    meter.MeasureSpectrum(Flat(100 - 0.01), m, 4096, 1, true, s);  // 40 dB
    meter.MeasureSpectrum(Flat(1 - 0.01), m, 4096, 1, true, s);    // 0 dB
    EXPECT_NEAR(m[9], 20.0, 1e-9);
}

// The receive chain measures its input and its filtered spectrum in slot 0 for every block.
struct AfcRun {
    CSpectrumMeter meter;
    std::vector<int> requestedFreqs;
    MeasureSettings settings;
    std::vector<double> magIn = std::vector<double>(513), magOut = std::vector<double>(513);

    AfcRun() { settings.bAfc = true; }
    void Block(const std::vector<double>& input, const std::vector<double>& filtered) {
        if (meter.MeasureSpectrum(input, magIn, 1024, 0, false, settings)) {
            requestedFreqs.push_back(meter.PeakFrequency(0));
        }
        if (meter.MeasureSpectrum(filtered, magOut, 1024, 0, false, settings)) {
            requestedFreqs.push_back(meter.PeakFrequency(0));
        }
    }
};

TEST(MeasureSpectrumAfc, RequestsOnlyWhereTheMeasuredPeakChanges) {
    AfcRun run;
    const auto tone = BlockSpectrum(test::MakeTone(1000, 8000, 512));
    // Steady tone with the band-stop off: the filtered spectrum peaks where the input does.
    for (int i = 0; i < 5; ++i) run.Block(tone, tone);
    EXPECT_EQ(run.requestedFreqs, std::vector<int>{1000});  // the first block only

    // The band-stop now removes the tone's bins: the filtered peak moves to a side lobe, so
    // every block requests twice (filtered against input, next input against filtered).
    auto notched = tone;
    for (int k = 125; k <= 131; ++k) notched[k] = notched[1024 - k] = 0.0;
    run.requestedFreqs.clear();
    for (int i = 0; i < 3; ++i) run.Block(tone, notched);
    ASSERT_EQ(run.requestedFreqs.size(), 5u);  // the first input still peaks at 1000
    EXPECT_NE(run.requestedFreqs[0], 1000);
    EXPECT_EQ(run.requestedFreqs[1], 1000);

    run.settings.bAfc = false;
    run.requestedFreqs.clear();
    for (int i = 0; i < 3; ++i) run.Block(tone, notched);
    EXPECT_TRUE(run.requestedFreqs.empty());
}

// While the processing thread waits for the dialog to handle a request, the dialog (or the
// display thread it wakes) may take every lock of the measurement: here a slot-1 averaging
// measurement runs on another thread while the request is handled and must finish.
TEST(MeasureSpectrumAfc, RequestIsHandledWithoutAnyLockOfTheMeasurement) {
    CSpectrumMeter meter;
    MeasureSettings s;
    s.bAfc = true;
    s.bNoAvg = false;
    bool finished = false;
    const auto handle = [&] {
        auto other = std::async(std::launch::async, [&] {
            std::vector<double> m(2049);
            meter.MeasureSpectrum(Flat(3), m, 4096, 1, true, s);
            return m[0];
        });
        finished = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready &&
                   other.get() == 3.0;
    };
    std::vector<double> m0(513);
    if (meter.MeasureSpectrum(BlockSpectrum(test::MakeTone(500, 5000, 512)), m0, 1024, 0, false,
                              s)) {
        handle();
    }
    EXPECT_TRUE(finished);
}

double Gain(const CFilterSpectra& set, int bin) {
    return std::hypot(set.m_response[bin], set.m_response[kFftSize - bin]);
}

// The whole AFC round: a block holds the band filter's spectrum while it measures, and the
// request is handed to another thread (standing in for the dialog) that moves the band-stop to
// the peak and redesigns; the processing thread waits for it.
TEST(MeasureSpectrumAfc, DialogRedesignsTheBandFilterWhileTheBlockWaits) {
    CFilter band;
    band.m_bStop = 1;
    band.m_nStopWidth = 100;
    band.Design();
    CSpectrumMeter meter;
    bool redesigned = false;
    const auto handle = [&] {
        auto dialog = std::async(std::launch::async, [&] {
            band.m_nStopFreq = meter.PeakFrequency(0);
            band.Design();
        });
        redesigned = dialog.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    MeasureSettings s;
    s.bAfc = true;
    std::vector<double> m0(513);
    {
        const CFilter::CView held = band.View();  // a block in progress
        if (meter.MeasureSpectrum(BlockSpectrum(test::MakeTone(1500, 5000, 512)), m0, 1024, 0,
                                  false, s)) {
            handle();
        }
        // The spectrum the block holds stayed whole: still the old band-stop at 1000 Hz.
        EXPECT_NEAR(Gain(*held, 192), 1.0, 0.01);
    }
    ASSERT_TRUE(redesigned);
    EXPECT_EQ(band.m_nStopFreq, 1500);
    // The next block is filtered with the band-stop at the tone: bin 192 is closed.
    EXPECT_LT(Gain(*band.View(), 192), 0.01);
}

// The processing thread measures slot 0 while the display thread averages in slot 1 and the
// number of averaged spectra changes.
TEST(MeasureSpectrumThreads, SlotsAndAveragingStayConsistentAcrossThreads) {
    CSpectrumMeter meter;
    std::atomic<bool> stop{false};
    std::atomic<int> badDisplay{0};
    std::thread display([&] {
        MeasureSettings s;
        s.bNoAvg = false;
        std::vector<double> m(2049);
        const auto x = Flat(7);
        while (!stop) {
            meter.MeasureSpectrum(x, m, 4096, 1, true, s);
            if (std::fabs(m[100] - 7.0) > 1e-9) ++badDisplay;
            s.nAvgSamples = s.nAvgSamples % 50 + 1;
        }
    });
    MeasureSettings rx;
    rx.nAvgSamples = 3;
    const auto tone = BlockSpectrum(test::MakeTone(1500, 8000, 512));
    std::vector<double> m0(513);
    for (int i = 0; i < 2000; ++i) {
        rx.nAvgSamples = i % 7 + 1;
        meter.MeasureSpectrum(tone, m0, 1024, 0, false, rx);
        ASSERT_EQ(meter.PeakFrequency(0), 1500);
        (void)meter.PeakFrequency(1);
    }
    stop = true;
    display.join();
    EXPECT_EQ(badDisplay.load(), 0);
}

}  // namespace
}  // namespace tessaly
