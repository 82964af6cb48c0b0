// The low-latency receive path's two parts: the minimum-phase twin of the band filter and the
// partitioned convolution that runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/Filter.h"
#include "dsp/MinimumPhase.h"
#include "dsp/PartitionedConvolver.h"
#include "dsp/SignalChain.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

constexpr int kTaps = 1024;

// Runs x through the convolver partition by partition (x's length a multiple of 64).
std::vector<double> Convolve(CPartitionedConvolver& conv, const std::vector<double>& x) {
    std::vector<double> y(x.size());
    for (std::size_t at = 0; at + kPartition <= x.size(); at += kPartition) {
        conv.Process(std::span<const double, kPartition>(x.data() + at, kPartition),
                     std::span<double, kPartition>(y.data() + at, kPartition));
    }
    return y;
}

// Level in dB of each bin 0..512 of taps' 1024-point spectrum (taps at most 1024 long).
std::vector<double> LevelsDb(const std::vector<double>& taps) {
    std::vector<double> db(kSpectrumBins);
    for (int k = 0; k < kSpectrumBins; ++k) {
        Complex sum{};
        for (std::size_t n = 0; n < taps.size(); ++n) {
            sum += taps[n] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * n) / kFftSize);
        }
        db[k] = 20.0 * std::log10(std::abs(sum) + 1e-12);
    }
    return db;
}

TEST(PartitionedConvolver, IsTheLinearConvolutionWithNoDelayOfItsOwn) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> h(700), x(64 * 40);
    for (double& v : h) v = d(gen);
    for (double& v : x) v = d(gen);
    CPartitionedConvolver conv(kTaps);
    conv.SetResponse(h, false);
    const std::vector<double> y = Convolve(conv, x);
    double worst = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        double want = 0;
        for (std::size_t m = 0; m < h.size() && m <= n; ++m) want += h[m] * x[n - m];
        worst = std::max(worst, std::abs(y[n] - want));
    }
    EXPECT_LT(worst, 1e-9);
    EXPECT_EQ(conv.Partitions(), kTaps / kPartition);
}

struct MagnitudeCase {
    std::string name;
    int pass = 0, low = 350, high = 2600;
    int stop = 0, stopFreq = 1000, stopWidth = 0;
    int snr = 0;
    bool notcher = false;  // a mask as the automatic notcher leaves it
};

class MinimumPhaseMagnitude : public testing::TestWithParam<MagnitudeCase> {};

// The twin's level equals the block filter's within 0.1 dB wherever that is above -60 dB (the
// floor of the filter's curve), and is at least as deep below.
TEST_P(MinimumPhaseMagnitude, EqualsTheBlockFilters) {
    const MagnitudeCase& c = GetParam();
    CFilter band;
    band.m_bPass.store(c.pass);
    band.m_nPassLow.store(c.low);
    band.m_nPassHigh.store(c.high);
    band.m_bStop.store(c.stop);
    band.m_nStopFreq.store(c.stopFreq);
    band.m_nStopWidth.store(c.stopWidth);
    band.m_bSnr.store(c.snr);
    band.Design();
    if (c.notcher) {
        band.EditMask([](std::span<double, kFftSize> mask) {
            for (int k = 1; k < kHalfSize; ++k) {
                mask[k] = (k / 16) % 3 == 0 ? 0.0 : 1.0;
                mask[kFftSize - k] = 0.0;
            }
        });
        band.RebuildFromMask();
    }
    const CFilter::CView set = band.View();
    std::vector<double> taps(kTaps);
    CMinimumPhase design;
    design.Design(set->m_responseBins, nullptr, taps);
    const std::vector<double> got = LevelsDb(taps);
    for (int k = 1; k < kHalfSize; ++k) {
        const double want = 20.0 * std::log10(std::abs(set->m_responseBins[k]) + 1e-12);
        if (want > -60.0) {
            EXPECT_NEAR(got[k], want, 0.1) << "bin " << k;
        } else {
            EXPECT_LT(got[k], -60.0 + 0.1) << "bin " << k << " block " << want;
        }
    }
    // 0 Hz and 4000 Hz, where the designed kernel (odd about its centre) has zeros on the unit
    // circle, which a cepstrum cannot follow exactly: still a dip there.
    for (const int k : {0, kHalfSize}) EXPECT_LT(got[k], -40.0) << "bin " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MinimumPhaseMagnitude,
    testing::Values(MagnitudeCase{"AllOff"}, MagnitudeCase{"Pass", 1, 300, 2700},
                    MagnitudeCase{"NarrowPass", 1, 650, 950},
                    MagnitudeCase{"BandStop", 0, 350, 2600, 1, 1000, 300},
                    MagnitudeCase{"Notch", 0, 350, 2600, 1, 1500, 0},
                    MagnitudeCase{"PassStopSnr", 1, 200, 3000, 1, 700, 100, 1},
                    MagnitudeCase{"Snr", 0, 350, 2600, 0, 1000, 0, 1},
                    MagnitudeCase{"Notcher", 1, 300, 2700, 0, 1000, 0, 0, true}),
    [](const testing::TestParamInfo<MagnitudeCase>& info) { return info.param.name; });

TEST(MinimumPhase, APassBandsImpulseComesOutWithinFiveMilliseconds) {
    CFilter band;
    band.m_bPass.store(1);
    band.m_nPassLow.store(300);
    band.m_nPassHigh.store(2700);
    band.Design();
    std::vector<double> taps(kTaps);
    CMinimumPhase design;
    const int peak = design.Design(band.View()->m_responseBins, nullptr, taps);
    EXPECT_LE(peak, 40);  // 5 ms at 8000 Hz; the block filter's is at 255

    CPartitionedConvolver conv(kTaps);
    conv.SetResponse(taps, false);
    std::vector<double> x(64 * 20, 0.0);
    x[100] = 1.0;
    const std::vector<double> y = Convolve(conv, x);
    const auto at = std::max_element(y.begin(), y.end(),
                                     [](double a, double b) { return std::abs(a) < std::abs(b); }) -
                    y.begin();
    EXPECT_EQ(at, 100 + peak);
}

TEST(MinimumPhase, DividesByTheSnapshotWhenGiven) {
    CFilter band;
    SpectrumArray divisor{};
    for (int k = 0; k < kSpectrumBins; ++k) divisor[k] = k < 256 ? 2.0 : 0.5;
    std::vector<double> taps(kTaps);
    CMinimumPhase design;
    design.Design(band.View()->m_responseBins, &divisor, taps);
    const std::vector<double> got = LevelsDb(taps);
    EXPECT_NEAR(got[100], 20 * std::log10(0.5), 0.1);
    EXPECT_NEAR(got[400], 20 * std::log10(2.0), 0.1);
}

// A redesign while a tone plays fades over one partition: no step between neighbouring samples
// exceeds 1.5 times the tone's own largest one, whether the pass band moves off the tone or the
// response turns upside down at the tone's crest (which, switched without the fade, clicks).
TEST(PartitionedConvolver, ARedesignMidToneFadesWithoutAClick) {
    CFilter band;
    CMinimumPhase design;
    std::vector<double> before(kTaps), moved(kTaps), inverted(kTaps);
    band.m_bPass.store(1);
    band.m_nPassLow.store(300);
    band.m_nPassHigh.store(2700);
    band.Design();
    design.Design(band.View()->m_responseBins, nullptr, before);
    std::transform(before.begin(), before.end(), inverted.begin(), [](double v) { return -v; });
    band.m_nPassLow.store(1300);
    band.m_nPassHigh.store(2700);
    band.Design();
    design.Design(band.View()->m_responseBins, nullptr, moved);

    const int n = kPartition * 80;
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        x[i] = 10000.0 * std::sin(2 * std::numbers::pi * 1100.0 * i / 8000);
    }
    int change = 0;  // the partition boundary where the output stands nearest its crest
    {
        CPartitionedConvolver conv(kTaps);
        conv.SetResponse(before, false);
        std::vector<double> y(n);
        for (int at = 0; at < n; at += kPartition) {
            conv.Process(std::span<const double, kPartition>(x.data() + at, kPartition),
                         std::span<double, kPartition>(y.data() + at, kPartition));
        }
        for (int at = 30 * kPartition; at < 50 * kPartition; at += kPartition) {
            if (change == 0 || std::abs(y[at - 1]) > std::abs(y[change - 1])) change = at;
        }
    }
    double toneStep = 0;
    for (int i = 1; i < n; ++i) toneStep = std::max(toneStep, std::abs(x[i] - x[i - 1]));

    const auto run = [&](const std::vector<double>& after, bool fade) {
        CPartitionedConvolver conv(kTaps);
        conv.SetResponse(before, false);
        std::vector<double> y(n);
        for (int at = 0; at < n; at += kPartition) {
            if (at == change) conv.SetResponse(after, fade);
            conv.Process(std::span<const double, kPartition>(x.data() + at, kPartition),
                         std::span<double, kPartition>(y.data() + at, kPartition));
        }
        double worst = 0;
        for (int i = change - 10 * kPartition; i < n; ++i) {
            worst = std::max(worst, std::abs(y[i] - y[i - 1]));
        }
        return worst;
    };
    EXPECT_LT(run(moved, true), 1.5 * toneStep);
    EXPECT_LT(run(inverted, true), 1.5 * toneStep);
    EXPECT_GT(run(inverted, false), 1.5 * toneStep);  // what the fade prevents
}

// Fed in partitions, the low-latency path measures whole blocks on the side exactly as the block
// path measures its blocks (the same spectra, the same notcher decisions, the same peak for
// AFC), while its output carries a tone at the block path's level.
TEST(LowLatencyReceive, MeasuresWholeBlocksAsTheBlockPathDoes) {
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<int16_t> x(kBlockSamples * 12);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<int16_t>(
            6000.0 * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 8000) + noise(gen));
    }
    struct Path {
        CFilter band, shifter{CFilter::Kind::PhaseShifter};
        COscillator osc;
        CSpectrumMeter meter;
        CSignalChain chain;
        std::atomic<int> notcher{1};
        std::vector<int16_t> out;
    };
    Path block, partitioned;
    for (Path* p : {&block, &partitioned}) {
        p->band.m_bPass.store(1);
        p->band.Design();
        p->out = x;
    }
    // Each path's notcher mask is written between its calls, as the engine writes it.
    const auto handOver = [](Path& p, const ReceiveFindings& found) {
        const uint64_t designGen = p.band.DesignGeneration();
        if (found.bNotchMask && p.notcher.load() != 0) p.chain.ApplyNotch(p.band, designGen);
    };
    ReceiveOptions options;
    options.bNotcher = true;
    for (std::size_t at = 0; at < x.size(); at += kBlockSamples) {
        handOver(block,
                 block.chain.Receive(std::span(block.out).subspan(at, kBlockSamples), block.band,
                                     block.shifter, block.osc, kShiftOff, block.meter, options));
        for (std::size_t p = at; p < at + kBlockSamples; p += kPartition) {
            handOver(partitioned, partitioned.chain.ReceiveLowLatency(
                                      std::span(partitioned.out).subspan(p, kPartition),
                                      partitioned.band, partitioned.shifter, partitioned.osc,
                                      kShiftOff, partitioned.meter, options));
        }
        EXPECT_EQ(block.chain.ReceiveStage().MagIn(), partitioned.chain.ReceiveStage().MagIn());
        EXPECT_EQ(block.chain.ReceiveStage().MagOut(), partitioned.chain.ReceiveStage().MagOut());
        EXPECT_EQ(block.meter.PeakFrequency(0), partitioned.meter.PeakFrequency(0));
    }
    const auto level = [](const std::vector<int16_t>& y) {
        std::vector<int16_t> tail(y.end() - 4 * kBlockSamples, y.end());
        return test::ToneLevel(tail, 1000.0);
    };
    EXPECT_NEAR(test::Db(level(partitioned.out), level(block.out)), 0.0, 0.1);
    EXPECT_LT(partitioned.chain.LowLatencyDelay(), 40);
}

}  // namespace
}  // namespace tessaly
