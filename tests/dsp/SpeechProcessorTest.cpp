/*
 * Checks the transmit-side speech compressor from the inside out: first its constants and curve,
 * then the gate on single blocks, then whole tones through ProcessTransmit. The tone tests drive a
 * TxPath, whose filters, oscillator and overlap states carry over from block to block, so each
 * signal gets its own fresh TxPath. Results are judged by measured frequency and tone level, not
 * sample by sample.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/Filter.h"
#include "dsp/MikeConf.h"
#include "dsp/Oscillator.h"
#include "dsp/SpeechProcessor.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

TEST(MikeConf, CompressorConstants) {
    const CMikeConf conf;
    // The expected values form a chain: 1.1884921381 to the power 17 is 18.833773, log10(1 +
    // 18.833773) is 1.2974053, and 32000 / 1.2974053 is 24664.61.
    EXPECT_NEAR(conf.m_dStepRatio, 1.1884921381, 1e-10);
    EXPECT_EQ(conf.m_nCompPos, 17);
    EXPECT_NEAR(conf.m_dCompFactor, 18.833773, 1e-6);
    EXPECT_NEAR(conf.m_dCompLog, 1.2974053, 1e-7);
    EXPECT_NEAR(conf.m_dOutScale, 24664.61, 0.01);
}

TEST(MikeConf, CompressorCurveIsLogarithmicAndOddSymmetric) {
    const CMikeConf conf;
    struct Case {
        double in, out;
    } cases[] = {{0, 0},           {100, 598.6},   {1000, 4864.3},   {5000, 14506.4},
                 {20000, 27051.1}, {32767, 32000}, {-1000, -4864.3}, {-32767, -32000}};
    for (const auto& c : cases) EXPECT_NEAR(conf.Compress(c.in), c.out, 0.1) << c.in;
    EXPECT_GT(conf.Compress(40000), 32000);  // no limit after the curve
}

TEST(SpeechProcessor, GateSilencesBlocksWhosePeakStaysBelowOneHundred) {
    const CMikeConf conf;
    std::vector<double> quiet = {10, -99.99, 50, 0};
    GateAndCompress(quiet, conf);
    for (double v : quiet) EXPECT_EQ(v, 0.0);
    // The gate compares absolute values and opens at exactly 100. One such sample opens it for the
    // whole block, so the 10 beside it is compressed, not zeroed.
    std::vector<double> speech = {10, -100.0, 50, 0};
    GateAndCompress(speech, conf);
    EXPECT_NEAR(speech[1], -598.6, 0.1);
    EXPECT_NEAR(speech[0], conf.Compress(10), 1e-9);
}

// The transmit chain as the processing cycle runs it, with the receive chain's two overlap
// states.
struct TxPath {
    CFilter band;
    CFilter phaseShifter = CFilter::PhaseShifter();
    CMikeConf conf;
    COscillator osc;
    CSpeechProcessor tx;
    OverlapState olaShift, olaRx;

    std::vector<int16_t> Run(std::vector<int16_t> signal, int shiftMode) {
        // Each block is overwritten in place in the by-value copy. A remainder shorter than 512
        // would stay unprocessed, so callers pass multiples of 512.
        for (std::size_t at = 0; at + 512 <= signal.size(); at += 512)
            tx.ProcessTransmit(std::span(signal).subspan(at, 512), band, phaseShifter, conf,
                               shiftMode, osc, olaShift, olaRx);
        return {signal.begin() + 1024, signal.end()};  // past the filters' start-up
    }
};

TEST(SpeechProcessor, CompressesAToneAndKeepsItsFrequency) {
    TxPath path;
    const auto out = path.Run(test::MakeTone(1000, 1000, 512 * 8), kShiftOff);
    // The figure the compressor implies: the fundamental of a compressed 1000-peak sine.
    std::vector<int16_t> compressed(4096);
    for (int i = 0; i < 4096; ++i)
        compressed[i] = static_cast<int16_t>(
            std::lround(path.conf.Compress(1000 * std::sin(2 * M_PI * 1000 * i / 8000.0))));
    const double expected = test::ToneLevel(compressed, 1000);
    EXPECT_NEAR(test::PeakFrequency(out), 1000, 1.0);
    EXPECT_NEAR(test::ToneLevel(out, 1000), expected, expected * 0.03);
    EXPECT_GT(expected, 4864.3);  // flattening raises the fundamental above the peak value
    // The shifter pass was skipped entirely.
    EXPECT_EQ(path.tx.m_nTxShiftPhase, 0);
    for (double v : path.tx.m_olaTxShift.tail) ASSERT_EQ(v, 0.0);
}

TEST(SpeechProcessor, QuietInputComesOutSilentLoudInputPasses) {
    TxPath quiet;
    for (int16_t v : quiet.Run(test::MakeTone(800, 60, 512 * 6), kShiftOff)) ASSERT_EQ(v, 0);
    TxPath loud;
    // A peak of 200 compresses to about 1166, so the bound of 1000 also fails if the tone passes
    // uncompressed.
    const auto out = loud.Run(test::MakeTone(800, 200, 512 * 6), kShiftOff);
    EXPECT_GT(test::ToneLevel(out, 800), 1000);
}

TEST(SpeechProcessor, ShiftsTheCompressedSpeechUp) {
    TxPath path;
    // Must precede Run, which hands this oscillator to every block.
    path.osc.BuildOscillator(500);
    const auto out = path.Run(test::MakeTone(1000, 3000, 512 * 10), kShiftUp);
    const double heard = test::PeakFrequency(out);
    EXPECT_NEAR(heard, 1499, 1.5);
    // The upper tone sits at 1000 + 499 Hz; 501 Hz is its mirror image, 1000 - 499, which must be
    // suppressed.
    EXPECT_LT(test::Db(test::ToneLevel(out, 501), test::ToneLevel(out, heard)), -30);
    EXPECT_GT(path.tx.m_nTxShiftPhase, 0);
}

}  // namespace
}  // namespace tessaly
