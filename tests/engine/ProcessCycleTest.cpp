// The processing cycle, run block by block on the test thread, on signals and on the buffers'
// road through the queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/Filter.h"
#include "dsp/SpeechProcessor.h"
#include "platform/sound/SimWave.h"
#include "platform/threads/MessageBox.h"
#include "support/EngineFixture.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

// Speech-like sound at full scale: a voiced buzz whose pitch glides between 100 and 180 Hz
// (harmonics up to 3.9 kHz, falling 6 dB per octave) in syllables of about 200 ms, over a
// little hiss, scaled so that its loudest peaks reach full scale.
std::vector<int16_t> LoudSpeech(int n) {
    std::vector<double> v(n);
    double phase = 0.0;
    uint32_t noise = 12345;
    double peak = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = i / 8000.0;
        const double f0 = 140.0 + 40.0 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * f0 / 8000.0;
        double x = 0.0;
        for (int k = 1; k * f0 < 3900.0; ++k) x += std::sin(k * phase) / k;
        const double syllable = std::max(0.0, std::sin(2 * M_PI * 2.5 * t));
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 8) / (1u << 24) - 0.5) * 0.05;
        v[i] = x * (0.1 + 0.9 * std::sqrt(syllable)) + hiss;
        peak = std::max(peak, std::abs(v[i]));
    }
    std::vector<int16_t> out(n);
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::lround(v[i] / peak * 32767.0));
    return out;
}

// The largest step between neighbouring samples.
int LargestStep(const std::vector<int16_t>& v) {
    int step = 0;
    for (std::size_t i = 1; i < v.size(); ++i) step = std::max(step, std::abs(v[i] - v[i - 1]));
    return step;
}

// Energy of the signal between lo and hi Hz (Hann-windowed components every 10 Hz).
double BandEnergy(const std::vector<int16_t>& v, double lo, double hi) {
    double sum = 0.0;
    for (double f = lo; f < hi; f += 10.0) sum += std::pow(test::ToneLevel(v, f), 2);
    return sum;
}

class ProcessCycle : public test::CEngineFixture {
  protected:
    ProcessCycle() : test::CEngineFixture(SimWaveOptions{.dSpeed = 0}) {}
    void TearDown() override {
        m_pSpeaker->StopTransport();
        m_pSpeaker->CloseSndIn();
        m_pSpeaker->CloseSndOut();
        EXPECT_TRUE(test::WaitUntil([&] {
            return test::CountSmall(*m_pSpeaker) == 50 && Pool().q_Pool.size() + 1u >= 50u;
        }));
    }

    // Puts one captured block holding samples[offset ..] into q_In_rx.
    AudioBuff* Capture(const std::vector<int16_t>& samples, std::size_t offset = 0) {
        return test::CaptureBlock(Pool(), std::span(samples).subspan(offset));
    }
    // Runs the cycle over the signal block by block and returns what it put out.
    std::vector<int16_t> Run(const std::vector<int16_t>& in) {
        std::vector<int16_t> out;
        for (std::size_t off = 0; off + kBlockSamples <= in.size(); off += kBlockSamples)
            test::FeedBlock(*m_pSpeaker, m_band, m_shifter, std::span(in).subspan(off), &out);
        return out;
    }
    static std::vector<int16_t> Tail(const std::vector<int16_t>& v, std::size_t n) {
        return {v.end() - static_cast<long>(n), v.end()};
    }
};

TEST_F(ProcessCycle, PassBandAndBandStopShapeTheReceivedSignal) {
    m_band.m_nPassLow = 300;
    m_band.m_nPassHigh = 2700;
    m_band.m_bPass = 1;
    m_band.Design();
    const auto in = test::MakeTones({{1000, 8000}, {3500, 8000}}, 40 * kBlockSamples);
    const auto out = Tail(Run(in), 16384);
    const double l1000 = test::ToneLevel(out, 1000);
    EXPECT_NEAR(l1000, 8000, 800);
    EXPECT_LT(test::Db(test::ToneLevel(out, 3500), l1000), -40.0);

    m_band.m_nStopFreq = 1000;
    m_band.m_nStopWidth = 100;
    m_band.m_bStop = 1;
    m_band.Design();
    const auto stopped = Tail(Run(in), 16384);
    EXPECT_LT(test::Db(test::ToneLevel(stopped, 1000), l1000), -30.0);
}

// Full-scale speech clips at the output instead of wrapping: no full-range jumps (clicks on the
// speaker, splatter on the air), and the pass band still keeps the hiss above it down.
TEST_F(ProcessCycle, LoudSpeechClipsAndNeverWraps) {
    m_band.m_nPassLow = 300;
    m_band.m_nPassHigh = 2700;
    m_band.m_bPass = 1;
    m_band.Design();
    const auto in = LoudSpeech(96 * kBlockSamples);
    const auto received = Run(in);
    ASSERT_EQ(received.size(), in.size());
    EXPECT_LE(LargestStep(received), 40000);
    const auto tail = Tail(received, 64 * kBlockSamples);
    const double above = test::Db(std::sqrt(BandEnergy(tail, 3300, 4000)),
                                  std::sqrt(BandEnergy(Tail(in, tail.size()), 3300, 4000)));
    EXPECT_LE(above, -30.0);

    test::ParamsOf(*m_pSpeaker).m_nTxProc = 1;
    const auto sent = Run(in);
    EXPECT_LE(LargestStep(sent), 40000);
}

TEST_F(ProcessCycle, ShiftMovesTheSpectrum) {
    test::CSpeakerTestAccess(*m_pSpeaker).ShiftOscillator().BuildOscillator(300);
    test::ParamsOf(*m_pSpeaker).m_nShiftMode = 2;
    const auto up = Tail(Run(test::MakeTone(1000, 8000, 30 * kBlockSamples)), 8192);
    // The oscillator runs at the output rate, so the shift is 300 * 8000 / 8008.
    EXPECT_NEAR(test::PeakFrequency(up), 1000 + 300 * 8000.0 / 8008, 4.0);
    test::ParamsOf(*m_pSpeaker).m_nShiftMode = 1;
    const auto down = Tail(Run(test::MakeTone(1000, 8000, 30 * kBlockSamples)), 8192);
    EXPECT_NEAR(test::PeakFrequency(down), 1000 - 300 * 8000.0 / 8008, 4.0);
}

TEST_F(ProcessCycle, TransmitRunsTheSpeechProcessorInsteadOfTheReceiveChain) {
    m_band.m_nPassLow = 300;
    m_band.m_nPassHigh = 2700;
    m_band.m_bPass = 1;
    m_band.Design();
    test::ParamsOf(*m_pSpeaker).m_nTxProc = 1;
    const auto out = Tail(Run(test::MakeTone(1000, 3000, 20 * kBlockSamples)), 4096);
    EXPECT_NEAR(test::PeakFrequency(out), 1000, 3);
    EXPECT_GT(test::ToneLevel(out, 1000), 6000.0);  // the compressor lifts a quiet voice
    // Below the gate nothing goes out.
    const auto quiet = Tail(Run(test::MakeTone(1000, 50, 8 * kBlockSamples)), 1024);
    for (int16_t s : quiet) ASSERT_EQ(s, 0);
}

TEST_F(ProcessCycle, TransmitChainIsTheSpeechProcessor) {
    // The engine's transmit chain gives exactly what a speech processor of its own gives on
    // the same blocks: loud and quiet (gated) blocks, shift off and on, so the padding of the
    // transform frame is right after every kind of block.
    m_band.m_nPassLow = 300;
    m_band.m_nPassHigh = 2700;
    m_band.m_bPass = 1;
    m_band.Design();
    test::ParamsOf(*m_pSpeaker).m_nTxProc = 1;
    CSpeechProcessor alone;
    OverlapState olaShift, olaRx;
    const CMikeConf conf;
    const auto loud = test::MakeTones({{700, 6000}, {2100, 3000}}, 6 * kBlockSamples);
    const auto quiet = test::MakeTone(1000, 60, 2 * kBlockSamples);
    const struct {
        const std::vector<int16_t>* signal;
        int shiftMode;
    } runs[] = {{&loud, 0}, {&quiet, 0}, {&loud, 2}, {&loud, 0}, {&quiet, 1}, {&loud, 1}};
    COscillator& osc = test::CSpeakerTestAccess(*m_pSpeaker).ShiftOscillator();
    for (const auto& r : runs) {
        test::ParamsOf(*m_pSpeaker).m_nShiftMode = r.shiftMode;
        const auto engine = Run(*r.signal);
        std::vector<int16_t> expected = *r.signal;
        for (std::size_t off = 0; off < expected.size(); off += kBlockSamples)
            alone.ProcessTransmit(std::span(expected).subspan(off, kBlockSamples), m_band,
                                  m_shifter, conf, r.shiftMode, osc, olaShift, olaRx);
        ASSERT_EQ(engine, expected) << "shift mode " << r.shiftMode;
    }
}

TEST_F(ProcessCycle, ReceiveInputIsLimited) {
    test::CSpeakerTestAccess access(*m_pSpeaker);
    const std::vector<int16_t> loud(kBlockSamples, 30000);
    test::ParamsOf(*m_pSpeaker).m_bNotcher = 1;  // the input is measured for the notcher
    Run(loud);
    // The DC bin holds the sum, 512 * 20000, measured at 4/1024 of it.
    EXPECT_DOUBLE_EQ(access.Receive().MagIn()[0], 40000.0);
}

// The receive chain against the designed kernel applied in the time domain: each block
// convolved directly with the published kernel, the first L values of its tail added to the next
// block (L = the filter's tail length - 1, as the chain carries it), then cut to 16 bits.
TEST_F(ProcessCycle, ReceiveChainIsADirectConvolutionWithTheDesignedKernel) {
    test::ParamsOf(*m_pSpeaker).m_bSnapReq = 0;
    const struct {
        const char* name;
        int pass, stop, snr;
    } designs[] = {{"all-pass", 0, 0, 0},
                   {"pass 300-2700", 1, 0, 0},
                   {"band-stop", 0, 1, 0},
                   {"S/N and pass", 1, 0, 1}};
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<int16_t> in = test::MakeTones({{1000, 6000}, {3300, 4000}}, 12 * kBlockSamples);
    for (int16_t& s : in) s = static_cast<int16_t>(std::clamp(s + noise(rng), -32768.0, 32767.0));
    in[700] = 32767;  // beyond the input limit
    for (const auto& d : designs) {
        SCOPED_TRACE(d.name);
        m_band.m_bPass = d.pass;
        m_band.m_nStopFreq = 1000;
        m_band.m_nStopWidth = 200;
        m_band.m_bStop = d.stop;
        m_band.m_bSnr = d.snr;
        m_band.Design();
        Run(std::vector<int16_t>(kBlockSamples, 0));  // leaves an empty tail
        const auto out = Run(in);

        const CFilter::CView set = m_band.View();
        const int taps = set->m_nKernelLen + 1;  // the window's 512 points
        const int carried = set->m_nTailLen - 1;
        std::vector<double> tail(kFftSize, 0.0);
        double worst = 0.0;
        for (std::size_t at = 0; at < in.size(); at += kBlockSamples) {
            std::vector<double> y(kBlockSamples + taps, 0.0);
            for (int i = 0; i < kBlockSamples; ++i) {
                const double x = std::clamp<double>(in[at + i], -20000.0, 20000.0);
                for (int j = 0; j < taps; ++j) y[i + j] += x * set->m_kernel[j];
            }
            for (int i = 0; i < kBlockSamples; ++i) {
                const double want = std::trunc(y[i] + (i < carried ? tail[i] : 0.0));
                worst = std::max(worst, std::abs(out[at + i] - want));
            }
            std::fill(tail.begin(), tail.end(), 0.0);
            std::copy(y.begin() + kBlockSamples, y.end(), tail.begin());
        }
        EXPECT_LE(worst, 1.0);
    }
}

// The notcher through the whole cycle: each step is a few blocks of one signal and the mask the
// notcher leaves after them; the mask's bins 0 and 512 keep what the design gave them.
TEST_F(ProcessCycle, NotcherFollowsSilenceASteadyToneAndAMovedTone) {
    test::ParamsOf(*m_pSpeaker).m_bSnapReq = 0;
    m_band.Design();
    std::array<double, kFftSize> designed;
    m_band.CopyMask(designed);
    test::ParamsOf(*m_pSpeaker).m_bNotcher = 1;
    const auto silence = std::vector<int16_t>(kBlockSamples, 0);
    const auto tone1000 = test::MakeTone(1000, 8000, kBlockSamples);
    const auto tone1500 = test::MakeTone(1500, 8000, kBlockSamples);
    enum Expect { kAllClosed, kAllOpen, kOldToneClosed };
    const struct {
        const char* name;
        const std::vector<int16_t>* signal;
        int blocks;
        Expect expect;
        double level1000;  // filtered level of the last block at 1000 Hz, or < 0: not checked
    } steps[] = {
        // Silence: the mean level is 0 and no difference lies below it: every bin closes.
        {"silence", &silence, 1, kAllClosed, -1},
        // The tone's first block meets the closed filter; its previous input was silence, so
        // every bin opens again.
        {"tone starts", &tone1000, 1, kAllOpen, 0},
        {"steady tone", &tone1000, 3, kAllOpen, 8000},
        // Where the last input exceeded this block's output by the mean level (the old tone's
        // bin and its strong neighbours) the bins close; the rest stay open.
        {"tone moves", &tone1500, 1, kOldToneClosed, -1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        for (int i = 0; i < s.blocks; ++i) Run(*s.signal);
        std::array<double, kFftSize> mask;
        m_band.CopyMask(mask);
        EXPECT_EQ(mask[0], designed[0]);
        EXPECT_EQ(mask[kHalfSize], designed[kHalfSize]);
        switch (s.expect) {
            case kAllClosed:
            case kAllOpen:
                for (int k = 1; k < kHalfSize; ++k)
                    ASSERT_EQ(mask[k], s.expect == kAllOpen ? 1.0 : 0.0) << k;
                break;
            case kOldToneClosed:
                for (int k = 127; k <= 129; ++k) EXPECT_EQ(mask[k], 0.0) << k;
                for (int k : {50, 126, 192, 300}) EXPECT_EQ(mask[k], 1.0) << k;
                break;
        }
        if (s.level1000 >= 0.0) {
            EXPECT_NEAR(test::CSpeakerTestAccess(*m_pSpeaker).Receive().MagOut()[128], s.level1000,
                        150);
        }
    }
}

// Deconvolution through the whole cycle: the first block becomes the snapshot and, being equal
// to it, deconvolves to a flat spectrum of 5120, so the chain puts out 5120 times the kernel.
TEST_F(ProcessCycle, ABlockEqualToTheSnapshotDeconvolvesToTheKernel) {
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 2000.0);
    std::vector<int16_t> noisy(kBlockSamples);
    for (int16_t& s : noisy) s = static_cast<int16_t>(noise(rng));
    auto tones = test::MakeTones({{700, 5000}, {2100, 5000}}, kBlockSamples);
    for (std::size_t i = 0; i < tones.size(); ++i) tones[i] += noisy[i] / 4;
    const struct {
        const char* name;
        const std::vector<int16_t>* block;
    } cases[] = {{"noise", &noisy}, {"noise and tones", &tones}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ParamsOf(*m_pSpeaker).m_bDeconv = 0;
        test::ParamsOf(*m_pSpeaker).m_bSnapReq = 0;
        Run(std::vector<int16_t>(kBlockSamples, 0));  // leaves an empty tail
        test::ParamsOf(*m_pSpeaker).m_bDeconv = 1;
        // The next block becomes the snapshot, then is deconvolved.
        test::ParamsOf(*m_pSpeaker).m_bSnapReq = 1;
        const auto out = Run(*c.block);
        EXPECT_EQ(test::ParamsOf(*m_pSpeaker).m_bSnapReq.load(), 0);
        ASSERT_EQ(out.size(), std::size_t{kBlockSamples});
        const CFilter::CView set = m_band.View();
        for (int i = 0; i < kBlockSamples; ++i)
            ASSERT_NEAR(out[i], std::trunc(5120.0 * set->m_kernel[i]), 1.0) << i;
    }
}

TEST_F(ProcessCycle, PlayingTransportPlaysNothingLiveAndResetsTheOutputOnceAfter) {
    test::ParamsOf(*m_pSpeaker).m_bSnapReq = 0;  // keeps the snapshot's buffer out of the counts
    ASSERT_TRUE(m_pSpeaker->OpenSndOut(0));
    const auto tone = test::MakeTone(700, 5000, kBlockSamples);
    // Two file buffers at the device, as the play thread leaves them.
    for (int i = 0; i < 2; ++i) {
        AudioBuff* b = Pool().q_Pool.TakeFront();
        ASSERT_EQ(m_driver.waveOutPrepareHeader(test::CSpeakerTestAccess(*m_pSpeaker).WaveOut(),
                                                &b->hdr, sizeof(WaveHeader)),
                  0u);
        ASSERT_EQ(m_driver.waveOutWrite(test::CSpeakerTestAccess(*m_pSpeaker).WaveOut(), &b->hdr,
                                        sizeof(WaveHeader)),
                  0u);
    }
    test::CSpeakerTestAccess(*m_pSpeaker).BeginTransport(kTransportPlaying);
    Capture(tone);
    m_pSpeaker->ProcessBuffers(m_band, m_shifter);
    EXPECT_EQ(Pool().q_Out_mike.size(), 0u);
    EXPECT_EQ(Pool().q_Pool.size(), 48u);  // the live block is back, the file's two still out

    m_pSpeaker->StopTransport();
    m_pSpeaker->ProcessBuffers(m_band, m_shifter);  // resets: the device hands both back
    ASSERT_TRUE(test::WaitUntil([&] { return Pool().q_Pool.size() == 50; }));
    Capture(tone);
    m_pSpeaker->ProcessBuffers(m_band, m_shifter);  // written, and no second reset takes it back
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LT(Pool().q_Pool.size(), 50u);
    EXPECT_GT(m_driver.StreamStatus(test::CSpeakerTestAccess(*m_pSpeaker).WaveOut()).nQueuedSamples,
              0u);
    m_driver.Step(0, 2 * kBlockSamples);
    EXPECT_TRUE(test::WaitUntil([&] { return Pool().q_Pool.size() == 50; }));
}

TEST_F(ProcessCycle, MutedBlocksTravelEmpty) {
    test::ParamsOf(*m_pSpeaker).m_bSnapReq = 0;
    ASSERT_TRUE(m_pSpeaker->OpenSndOut(0));
    test::ParamsOf(*m_pSpeaker).m_bMute = 1;
    const auto tone = test::MakeTone(700, 5000, 2 * kBlockSamples);
    Capture(tone);
    Capture(tone, kBlockSamples);
    m_pSpeaker->ProcessBuffers(m_band, m_shifter);
    m_driver.Step(0, 2 * kBlockSamples);
    ASSERT_TRUE(test::WaitUntil([&] { return Pool().q_Pool.size() == 50; }));
    for (int16_t s : m_driver.TakeOutput()) ASSERT_EQ(s, 0);
}

TEST_F(ProcessCycle, DisplayWindowsStartWithTheFourthBlockOnTheChosenSide) {
    test::CTestDisplay display(Pool());
    m_pSpeaker->SetDisplay(&display);
    test::ParamsOf(*m_pSpeaker).m_nDisplay = 1;
    test::ParamsOf(*m_pSpeaker).m_bLog = 1;
    test::ParamsOf(*m_pSpeaker).m_nWindow = 3;
    const auto tone = test::MakeTone(700, 5000, kBlockSamples);
    // Input side: blocks as captured.
    for (int i = 1; i <= 6; ++i) {
        Run(tone);
        EXPECT_EQ(display.m_nWakes.load(), std::max(0, i - 3)) << "block " << i;
    }
    EXPECT_EQ(display.m_nDisplay.load(), 1);
    EXPECT_EQ(display.m_bLog.load(), 1);
    EXPECT_EQ(display.m_nWindow.load(), 3);
    // Output side: the input side's windows go back to the pool, the output side's start from
    // zero; switching sides back and forth holds no more than one side's three windows.
    test::ParamsOf(*m_pSpeaker).m_bShowInput = false;
    display.m_nWakes = 0;
    for (int i = 1; i <= 4; ++i) Run(tone);
    EXPECT_EQ(display.m_nWakes.load(), 1);
    EXPECT_EQ(test::CSpeakerTestAccess(*m_pSpeaker).HeldBig(), 3);
    for (const bool input : {true, false}) {
        test::ParamsOf(*m_pSpeaker).m_bShowInput = input;
        display.m_nWakes = 0;
        for (int i = 1; i <= 4; ++i) Run(tone);
        EXPECT_EQ(display.m_nWakes.load(), 1) << "input side " << input;
        EXPECT_EQ(test::CSpeakerTestAccess(*m_pSpeaker).HeldBig(), 3) << "input side " << input;
    }

    // Without a display window the finished blocks wait on q_display.
    m_pSpeaker->SetDisplay(nullptr);
    Run(tone);
    EXPECT_EQ(Pool().q_display.size(), 1u);
    EXPECT_EQ(display.m_nWakes.load(), 1);
}

TEST_F(ProcessCycle, AnEmptyBigPoolSkipsTheBlockForTheDisplay) {
    std::vector<AudioBuff*> big;
    while (AudioBuff* b = Pool().q_PoolBig.TakeFront()) big.push_back(b);
    const auto tone = test::MakeTone(700, 5000, kBlockSamples);
    Run(tone);  // recovery runs once, finds nothing, and the block is not shown
    EXPECT_EQ(test::CSpeakerTestAccess(*m_pSpeaker).HeldBig(), 0);
    EXPECT_EQ(Pool().q_display.size(), 0u);
    for (AudioBuff* b : big) Pool().q_PoolBig.push_back(b);
    Run(tone);
    EXPECT_EQ(test::CSpeakerTestAccess(*m_pSpeaker).HeldBig(), 1);
}

TEST_F(ProcessCycle, TheFirstReceivedBlockBecomesTheSnapshotOnceABufferIsFree) {
    test::CSpeakerTestAccess access(*m_pSpeaker);
    EXPECT_EQ(test::ParamsOf(*m_pSpeaker).m_bSnapReq.load(), 1);
    std::vector<AudioBuff*> held;
    while (AudioBuff* b = Pool().q_Pool.TakeFront()) held.push_back(b);
    const auto tone = test::MakeTone(1000, 5000, kBlockSamples);
    AudioBuff* block = held.back();
    held.pop_back();
    std::memcpy(block->pData, tone.data(), kSmallBytes);
    Pool().q_In_rx.push_back(block);
    m_pSpeaker->ProcessBuffers(m_band, m_shifter);
    EXPECT_EQ(test::ParamsOf(*m_pSpeaker).m_bSnapReq.load(), 1);  // no free buffer: still pending
    EXPECT_EQ(access.SnapBuff(), nullptr);
    for (AudioBuff* b : held) Pool().q_Pool.push_back(b);
    Pool().q_Pool.push_back(Pool().q_Out_mike.TakeFront());

    Run(tone);
    EXPECT_EQ(test::ParamsOf(*m_pSpeaker).m_bSnapReq.load(), 0);
    ASSERT_NE(access.SnapBuff(), nullptr);
    EXPECT_EQ(std::memcmp(access.SnapBuff()->pData, tone.data(), kSmallBytes), 0);
    // The band filter holds the snapshot's spectrum: strongest at 1000 Hz (bin 128).
    const CFilter::CView view = m_band.View();
    double best = 0.0;
    int bin = 0;
    for (int k = 1; k < 512; ++k) {
        const double mag = std::hypot(view->m_snapSpectrum[k], view->m_snapSpectrum[1024 - k]);
        if (mag > best) best = mag, bin = k;
    }
    EXPECT_EQ(bin, 128);
    Run(tone);
    EXPECT_EQ(test::CountSmall(*m_pSpeaker), 50);
}

TEST_F(ProcessCycle, AfcRequestReachesTheDialogWhenThePeakMoves) {
    test::ParamsOf(*m_pSpeaker).m_bAfc = 1;
    Run(test::MakeTone(1000, 5000, 2 * kBlockSamples));
    const int afterFirst = m_host.m_nAfc.load();
    EXPECT_GE(afterFirst, 1);
    Run(test::MakeTone(1000, 5000, 2 * kBlockSamples));
    Run(test::MakeTone(1500, 5000, 2 * kBlockSamples));
    EXPECT_GT(m_host.m_nAfc.load(), afterFirst);
    test::ParamsOf(*m_pSpeaker).m_bAfc = 0;
    const int before = m_host.m_nAfc.load();
    Run(test::MakeTone(2000, 5000, 2 * kBlockSamples));
    EXPECT_EQ(m_host.m_nAfc.load(), before);
}

}  // namespace
}  // namespace tessaly
