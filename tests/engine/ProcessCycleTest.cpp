// The processing cycle, run block by block on the test thread, on signals and on the buffers'
// road through the queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "EngineTestSupport.h"
#include "dsp/Filter.h"
#include "dsp/SpeechProcessor.h"
#include "platform/MessageBox.h"
#include "platform/SimWave.h"
#include "support/Signals.h"

using namespace tessaly;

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
    for (double f = lo; f < hi; f += 10.0) sum += std::pow(testsig::ToneLevel(v, f), 2);
    return sum;
}

class ProcessCycle : public ::testing::Test {
protected:
    void SetUp() override {
        m_sp->SetHost(&m_host);
        m_sp->SetDisplay(&m_display);  // takes the display blocks back, as a display thread does
    }
    void TearDown() override {
        m_host.SetTransport(kTransportIdle);
        m_sp->CloseSndIn();
        m_sp->CloseSndOut();
        EXPECT_TRUE(WaitUntil([&] {
            return CountSmall(*m_sp) == 50 && Pool().q_Pool.size() + 1u >= 50u;
        }));
        m_sp->SetDisplay(nullptr);
        m_sp->SetHost(nullptr);
    }
    CBuffpool& Pool() { return m_sp->Pool(); }

    // Puts one captured block holding samples[offset ..] into q_In_rx.
    AudioBuff* Capture(const std::vector<int16_t>& samples, std::size_t offset = 0) {
        AudioBuff* b = Pool().q_Pool.TakeFront();
        std::memcpy(b->pData, samples.data() + offset, kSmallBytes);
        b->hdr.dwBufferLength = kSmallBytes;
        Pool().q_In_rx.push_back(b);
        return b;
    }
    // Runs the cycle over the signal block by block and returns what it put out.
    std::vector<int16_t> Run(const std::vector<int16_t>& in) {
        std::vector<int16_t> out;
        for (std::size_t off = 0; off + kBlockSamples <= in.size(); off += kBlockSamples) {
            Capture(in, off);
            m_sp->ProcessBuffers(m_band, m_shifter);
            while (AudioBuff* b = Pool().q_Out_mike.TakeFront()) {
                out.insert(out.end(), b->Samples(), b->Samples() + b->hdr.dwBufferLength / 2);
                Pool().q_Pool.push_back(b);
            }
        }
        return out;
    }
    static std::vector<int16_t> Tail(const std::vector<int16_t>& v, std::size_t n) {
        return {v.end() - static_cast<long>(n), v.end()};
    }

    CSimWaveDriver m_drv{SimWaveOptions{.speed = 0}};
    CTestHost m_host;
    CMessageRecorder m_msgs;
    Speaker::Ptr m_sp = Speaker::Create(m_drv);
    // Declared after the engine, so they go before it: the engine's end releases FFTW.
    CFilter m_band;
    CFilter m_shifter{1};
    CTestDisplay m_display{m_sp->Pool()};
};

TEST_F(ProcessCycle, PassBandAndBandStopShapeTheReceivedSignal) {
    m_band.m_nPassLow = 300;
    m_band.m_nPassHigh = 2700;
    m_band.m_bPass = 1;
    m_band.Design();
    const auto in = testsig::MakeTones({{1000, 8000}, {3500, 8000}}, 40 * kBlockSamples);
    const auto out = Tail(Run(in), 16384);
    const double l1000 = testsig::ToneLevel(out, 1000);
    EXPECT_NEAR(l1000, 8000, 800);
    EXPECT_LT(testsig::Db(testsig::ToneLevel(out, 3500), l1000), -40.0);

    m_band.m_nStopFreq = 1000;
    m_band.m_nStopWidth = 100;
    m_band.m_bStop = 1;
    m_band.Design();
    const auto stopped = Tail(Run(in), 16384);
    EXPECT_LT(testsig::Db(testsig::ToneLevel(stopped, 1000), l1000), -30.0);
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
    const double above = testsig::Db(std::sqrt(BandEnergy(tail, 3300, 4000)),
                                     std::sqrt(BandEnergy(Tail(in, tail.size()), 3300, 4000)));
    EXPECT_LE(above, -30.0);

    m_sp->m_nTxProc = 1;
    const auto sent = Run(in);
    EXPECT_LE(LargestStep(sent), 40000);
}

TEST_F(ProcessCycle, ShiftMovesTheSpectrum) {
    m_sp->m_oscShift.BuildOscillator(300);
    m_sp->m_nShiftMode = 2;
    const auto up = Tail(Run(testsig::MakeTone(1000, 8000, 30 * kBlockSamples)), 8192);
    // The oscillator runs at the output rate, so the shift is 300 * 8000 / 8008.
    EXPECT_NEAR(testsig::PeakFrequency(up), 1000 + 300 * 8000.0 / 8008, 4.0);
    m_sp->m_nShiftMode = 1;
    const auto down = Tail(Run(testsig::MakeTone(1000, 8000, 30 * kBlockSamples)), 8192);
    EXPECT_NEAR(testsig::PeakFrequency(down), 1000 - 300 * 8000.0 / 8008, 4.0);
}

TEST_F(ProcessCycle, TransmitRunsTheSpeechProcessorInsteadOfTheReceiveChain) {
    m_band.m_nPassLow = 300;
    m_band.m_nPassHigh = 2700;
    m_band.m_bPass = 1;
    m_band.Design();
    m_sp->m_nTxProc = 1;
    const auto out = Tail(Run(testsig::MakeTone(1000, 3000, 20 * kBlockSamples)), 4096);
    EXPECT_NEAR(testsig::PeakFrequency(out), 1000, 3);
    EXPECT_GT(testsig::ToneLevel(out, 1000), 6000.0);  // the compressor lifts a quiet voice
    // Below the gate nothing goes out.
    const auto quiet = Tail(Run(testsig::MakeTone(1000, 50, 8 * kBlockSamples)), 1024);
    for (int16_t s : quiet) ASSERT_EQ(s, 0);
}

TEST_F(ProcessCycle, TransmitChainRunsOnTheEnginesTransmitTransforms) {
    // The engine's transmit chain gives exactly what a speech processor with transforms of its
    // own gives on the same blocks: loud and quiet (gated) blocks, shift off and on, so the
    // padding of the transform frame is right after every kind of block.
    m_band.m_nPassLow = 300;
    m_band.m_nPassHigh = 2700;
    m_band.m_bPass = 1;
    m_band.Design();
    m_sp->m_nTxProc = 1;
    CSpeechProcessor alone;
    OverlapState olaShift, olaRx;
    const CMikeConf conf;
    const auto loud = testsig::MakeTones({{700, 6000}, {2100, 3000}}, 6 * kBlockSamples);
    const auto quiet = testsig::MakeTone(1000, 60, 2 * kBlockSamples);
    const struct {
        const std::vector<int16_t>* signal;
        int shiftMode;
    } runs[] = {{&loud, 0}, {&quiet, 0}, {&loud, 2}, {&loud, 0}, {&quiet, 1}, {&loud, 1}};
    for (const auto& r : runs) {
        m_sp->m_nShiftMode = r.shiftMode;
        const auto engine = Run(*r.signal);
        std::vector<int16_t> expected = *r.signal;
        for (std::size_t off = 0; off < expected.size(); off += kBlockSamples)
            alone.ProcessTransmit(std::span(expected).subspan(off, kBlockSamples), m_band, m_shifter,
                                  conf, r.shiftMode, m_sp->m_oscShift, olaShift, olaRx);
        ASSERT_EQ(engine, expected) << "shift mode " << r.shiftMode;
    }
    // The last inverse transform left its result in the engine's transmit frame.
    CSpeakerTestAccess access(*m_sp);
    const auto t1 = access.Area(CSpeakerTestAccess::kT1);
    EXPECT_TRUE(std::any_of(t1.begin(), t1.end(), [](double v) { return v != 0.0; }));
}

TEST_F(ProcessCycle, ReceiveInputIsLimitedButTheShiftPathIsNot) {
    CSpeakerTestAccess access(*m_sp);
    const std::vector<int16_t> loud(kBlockSamples, 30000);
    Run(loud);
    EXPECT_DOUBLE_EQ(access.Area(CSpeakerTestAccess::kSA)[0], 512.0 * 20000.0);  // DC bin: sum
    m_sp->m_nShiftMode = 2;
    Run(loud);
    const auto x = access.Area(CSpeakerTestAccess::kX);
    EXPECT_EQ(x[0], 30000.0);
    EXPECT_EQ(x[511], 30000.0);
    EXPECT_EQ(x[512], 0.0);
}

TEST_F(ProcessCycle, PlayingTransportPlaysNothingLiveAndResetsTheOutputOnceAfter) {
    m_sp->m_bSnapReq = 0;  // keeps the snapshot's buffer out of the counts
    ASSERT_TRUE(m_sp->OpenSndOut(0));
    const auto tone = testsig::MakeTone(700, 5000, kBlockSamples);
    // Two file buffers at the device, as the play thread leaves them.
    for (int i = 0; i < 2; ++i) {
        AudioBuff* b = Pool().q_Pool.TakeFront();
        ASSERT_EQ(m_drv.waveOutPrepareHeader(m_sp->m_hWaveOut.load(), &b->hdr, sizeof(WaveHeader)), 0u);
        ASSERT_EQ(m_drv.waveOutWrite(m_sp->m_hWaveOut.load(), &b->hdr, sizeof(WaveHeader)), 0u);
    }
    m_host.SetTransport(kTransportPlaying);
    Capture(tone);
    m_sp->ProcessBuffers(m_band, m_shifter);
    EXPECT_EQ(Pool().q_Out_mike.size(), 0u);
    EXPECT_EQ(Pool().q_Pool.size(), 48u);  // the live block is back, the file's two still out

    m_host.SetTransport(kTransportIdle);
    m_sp->ProcessBuffers(m_band, m_shifter);  // resets: the device hands both back
    ASSERT_TRUE(WaitUntil([&] { return Pool().q_Pool.size() == 50; }));
    Capture(tone);
    m_sp->ProcessBuffers(m_band, m_shifter);  // written, and no second reset takes it back
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LT(Pool().q_Pool.size(), 50u);
    EXPECT_GT(m_drv.StreamStatus(m_sp->m_hWaveOut.load()).nQueuedSamples, 0u);
    m_drv.Step(0, 2 * kBlockSamples);
    EXPECT_TRUE(WaitUntil([&] { return Pool().q_Pool.size() == 50; }));
}

TEST_F(ProcessCycle, MutedBlocksTravelEmpty) {
    m_sp->m_bSnapReq = 0;
    ASSERT_TRUE(m_sp->OpenSndOut(0));
    m_sp->m_bMute = 1;
    const auto tone = testsig::MakeTone(700, 5000, 2 * kBlockSamples);
    Capture(tone);
    Capture(tone, kBlockSamples);
    m_sp->ProcessBuffers(m_band, m_shifter);
    m_drv.Step(0, 2 * kBlockSamples);
    ASSERT_TRUE(WaitUntil([&] { return Pool().q_Pool.size() == 50; }));
    for (int16_t s : m_drv.TakeOutput()) ASSERT_EQ(s, 0);
}

TEST_F(ProcessCycle, DisplayWindowsStartWithTheFourthBlockOnTheChosenSide) {
    CTestDisplay display(Pool());
    m_sp->SetDisplay(&display);
    m_sp->m_nDisplay = 1;
    m_sp->m_bLog = 1;
    m_sp->m_nWindow = 3;
    const auto tone = testsig::MakeTone(700, 5000, kBlockSamples);
    // Input side: blocks as captured.
    for (int i = 1; i <= 6; ++i) {
        Run(tone);
        EXPECT_EQ(display.m_nWakes.load(), std::max(0, i - 3)) << "block " << i;
    }
    EXPECT_EQ(display.m_nDisplay.load(), 1);
    EXPECT_EQ(display.m_bLog.load(), 1);
    EXPECT_EQ(display.m_nWindow.load(), 3);
    // Output side: the input side's windows stop growing, the output side's start from zero.
    m_sp->m_bShowInput = false;
    display.m_nWakes = 0;
    for (int i = 1; i <= 4; ++i) Run(tone);
    EXPECT_EQ(display.m_nWakes.load(), 1);
    EXPECT_EQ(CSpeakerTestAccess(*m_sp).HeldBig(), 3 + 3);

    // Without a display window the finished blocks wait on q_display.
    m_sp->SetDisplay(nullptr);
    Run(tone);
    EXPECT_EQ(Pool().q_display.size(), 1u);
    EXPECT_EQ(display.m_nWakes.load(), 1);
}

TEST_F(ProcessCycle, AnEmptyBigPoolSkipsTheBlockForTheDisplay) {
    std::vector<AudioBuff*> big;
    while (AudioBuff* b = Pool().q_PoolBig.TakeFront()) big.push_back(b);
    const auto tone = testsig::MakeTone(700, 5000, kBlockSamples);
    Run(tone);  // recovery runs once, finds nothing, and the block is not shown
    EXPECT_EQ(CSpeakerTestAccess(*m_sp).HeldBig(), 0);
    EXPECT_EQ(Pool().q_display.size(), 0u);
    for (AudioBuff* b : big) Pool().q_PoolBig.push_back(b);
    Run(tone);
    EXPECT_EQ(CSpeakerTestAccess(*m_sp).HeldBig(), 1);
}

TEST_F(ProcessCycle, TheFirstReceivedBlockBecomesTheSnapshotOnceABufferIsFree) {
    CSpeakerTestAccess access(*m_sp);
    EXPECT_EQ(m_sp->m_bSnapReq.load(), 1);
    std::vector<AudioBuff*> held;
    while (AudioBuff* b = Pool().q_Pool.TakeFront()) held.push_back(b);
    const auto tone = testsig::MakeTone(1000, 5000, kBlockSamples);
    AudioBuff* block = held.back();
    held.pop_back();
    std::memcpy(block->pData, tone.data(), kSmallBytes);
    Pool().q_In_rx.push_back(block);
    m_sp->ProcessBuffers(m_band, m_shifter);
    EXPECT_EQ(m_sp->m_bSnapReq.load(), 1);  // no free buffer: still pending
    EXPECT_EQ(access.SnapBuff(), nullptr);
    for (AudioBuff* b : held) Pool().q_Pool.push_back(b);
    Pool().q_Pool.push_back(Pool().q_Out_mike.TakeFront());

    Run(tone);
    EXPECT_EQ(m_sp->m_bSnapReq.load(), 0);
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
    EXPECT_EQ(CountSmall(*m_sp), 50);
}

TEST_F(ProcessCycle, AfcRequestReachesTheDialogWhenThePeakMoves) {
    m_sp->m_bAfc = 1;
    Run(testsig::MakeTone(1000, 5000, 2 * kBlockSamples));
    const int afterFirst = m_host.m_nAfc.load();
    EXPECT_GE(afterFirst, 1);
    Run(testsig::MakeTone(1000, 5000, 2 * kBlockSamples));
    Run(testsig::MakeTone(1500, 5000, 2 * kBlockSamples));
    EXPECT_GT(m_host.m_nAfc.load(), afterFirst);
    m_sp->m_bAfc = 0;
    const int before = m_host.m_nAfc.load();
    Run(testsig::MakeTone(2000, 5000, 2 * kBlockSamples));
    EXPECT_EQ(m_host.m_nAfc.load(), before);
}

}  // namespace
