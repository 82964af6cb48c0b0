// The device side of the engine on the simulated sound card in step mode: the test moves the
// card's clock and the engine's device-event thread does the rest.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "engine/WaveFile.h"
#include "platform/sound/SimWave.h"
#include "platform/threads/MessageBox.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

constexpr uint32_t kHdr = sizeof(WaveHeader);

class SpeakerStreaming : public ::testing::Test {
  protected:
    void SetUp() override { m_pSpeaker->SetHost(&m_host); }
    void TearDown() override {
        m_pSpeaker->StopTransport();
        m_pSpeaker->CloseSndIn();
        m_pSpeaker->CloseSndOut();
        // Whatever the test did, every buffer is back where it belongs.
        EXPECT_TRUE(test::WaitUntil([&] {
            return Pool().q_Pool.size() + Pool().q_In_rx.size() +
                       test::CSpeakerTestAccess(*m_pSpeaker).HeldSmall() ==
                   50u;
        }));
        m_pSpeaker->SetHost(nullptr);
    }
    CBuffpool& Pool() { return test::PoolOf(*m_pSpeaker); }

    // Takes n free buffers into the test's hands.
    std::vector<AudioBuff*> Take(int n) {
        std::vector<AudioBuff*> v;
        for (int i = 0; i < n; ++i) v.push_back(Pool().q_Pool.TakeFront());
        return v;
    }
    void Give(std::vector<AudioBuff*>& v) {
        for (AudioBuff* b : v) Pool().q_Pool.push_back(b);
        v.clear();
    }
    // Writes b to the engine's output device directly, as the processing thread would.
    void WriteToOutput(AudioBuff* b) {
        const HWAVEOUT h = test::CSpeakerTestAccess(*m_pSpeaker).WaveOut();
        ASSERT_EQ(m_driver.waveOutPrepareHeader(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
        ASSERT_EQ(m_driver.waveOutWrite(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
    }

    CSimWaveDriver m_driver{SimWaveOptions{.dSpeed = 0}};
    test::CTestHost m_host;
    CMessageRecorder m_messages;
    Speaker::Ptr m_pSpeaker = Speaker::Create(m_driver);
};

TEST_F(SpeakerStreaming, FailedOpenLeavesTheInputStopped) {
    m_driver.FailOpen(WaveDir::In);
    EXPECT_FALSE(m_pSpeaker->OpenSndIn(0));
    EXPECT_EQ(test::CSpeakerTestAccess(*m_pSpeaker).InStopped(), 1);
    EXPECT_FALSE(m_pSpeaker->OpenSndIn(9));  // no such device
    EXPECT_EQ(test::CSpeakerTestAccess(*m_pSpeaker).InStopped(), 1);
    m_driver.FailOpen(WaveDir::Out);
    EXPECT_FALSE(m_pSpeaker->OpenSndOut(0));
    EXPECT_EQ(test::CSpeakerTestAccess(*m_pSpeaker).OutOpen(), 0);
    EXPECT_TRUE(m_pSpeaker->OpenSndIn(0));
    EXPECT_EQ(test::CSpeakerTestAccess(*m_pSpeaker).InStopped(), 0);
}

TEST_F(SpeakerStreaming, ReadQueuesFiveAndEachCompleteCaptureIsReplaced) {
    ASSERT_TRUE(m_pSpeaker->OpenSndIn(0));
    m_pSpeaker->Read();
    EXPECT_EQ(Pool().q_Pool.size(), 45u);
    std::vector<int16_t> ramp(1024);
    std::iota(ramp.begin(), ramp.end(), 1);
    m_driver.FeedInput(ramp);
    m_driver.Step(1024, 0);
    ASSERT_TRUE(
        test::WaitUntil([&] { return Pool().q_In_rx.size() == 2 && Pool().q_Pool.size() == 43; }));
    AudioBuff* first = Pool().q_In_rx.TakeFront();
    EXPECT_EQ(first->hdr.dwBufferLength, 1024u);
    EXPECT_EQ(first->Samples()[0], 1);
    EXPECT_EQ(first->Samples()[511], 512);
    EXPECT_EQ(Pool().q_In_rx.front()->Samples()[0], 513);
    Pool().q_Pool.push_back(first);
    EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(SpeakerStreaming, NoFreshBufferWhileTenOrFewerAreFree) {
    ASSERT_TRUE(m_pSpeaker->OpenSndIn(0));
    m_pSpeaker->Read();
    auto held = Take(35);  // 10 left free
    m_driver.Step(512, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return Pool().q_In_rx.size() == 1; }));
    EXPECT_EQ(Pool().q_Pool.size(), 10u);  // not replaced: four left at the device
    Pool().q_Pool.push_back(held.back());
    held.pop_back();  // 11 free
    m_driver.Step(512, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return Pool().q_In_rx.size() == 2; }));
    EXPECT_TRUE(test::WaitUntil([&] { return Pool().q_Pool.size() == 10u; }));  // one went out
    // Four more captures drain the device: three from the first four, one fresh.
    m_driver.Step(4 * 512, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return Pool().q_In_rx.size() == 6; }));
    m_driver.Step(512, 0);  // nothing left to fill
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Pool().q_In_rx.size(), 6u);
    Give(held);
}

TEST_F(SpeakerStreaming, CloseSortsFullAndPartialCaptures) {
    ASSERT_TRUE(m_pSpeaker->OpenSndIn(0));
    m_pSpeaker->Read();
    m_driver.Step(512, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return Pool().q_In_rx.size() == 1; }));
    m_driver.PartialOnReset(100);
    EXPECT_TRUE(m_pSpeaker->CloseSndIn());
    EXPECT_EQ(test::CSpeakerTestAccess(*m_pSpeaker).InStopped(), 1);
    EXPECT_EQ(test::CSpeakerTestAccess(*m_pSpeaker).WaveIn(), HWAVEIN{});
    // The partial buffer and the empty ones go to the pool, none goes back to the device.
    ASSERT_TRUE(test::WaitUntil([&] { return Pool().q_Pool.size() == 49; }));
    EXPECT_EQ(Pool().q_In_rx.size(), 1u);
}

TEST_F(SpeakerStreaming, FailedPrepareOrAddKeepsEveryBuffer) {
    ASSERT_TRUE(m_pSpeaker->OpenSndIn(0));
    m_driver.FailNext(WaveDir::In, WaveOp::Queue, 1, 2);  // the third add fails
    m_pSpeaker->Read();
    EXPECT_EQ(Pool().q_Pool.size(), 46u);
    EXPECT_TRUE(m_messages.Texts().empty());  // the last add succeeded: capture starts
    m_pSpeaker->CloseSndIn();

    ASSERT_TRUE(m_pSpeaker->OpenSndIn(0));
    m_driver.FailNext(WaveDir::In, WaveOp::Prepare, 1, 1);
    m_pSpeaker->Read();
    EXPECT_EQ(Pool().q_Pool.size(), 49u);  // one queued before the failure
    EXPECT_EQ(m_messages.Texts(),
              (std::vector<std::string>{"Speaker::Read() - waveInPrepareHeader() failed! ",
                                        "Speaker::Read() - waveInStart() failed! "}));
}

// Each buffer the device hands back goes where it was sent for, whatever has begun since.
TEST_F(SpeakerStreaming, OutputServiceRoutesPlayedBuffersByTheirOperation) {
    ASSERT_TRUE(m_pSpeaker->OpenSndOut(0));
    test::CSpeakerTestAccess access(*m_pSpeaker);
    auto bufs = Take(6);
    const auto tag = [](AudioBuff* b, TransportToken t, int32_t dest) {
        b->nOp = t.nOp;
        b->nDest = dest;
    };
    // Recording: a muted block sent for it goes to q_write once played, and q_write feeds
    // nothing of the recording to the device; converted live output goes back to the pool (the
    // recording took the processed block).
    const TransportToken record = access.BeginTransport(kTransportRecording);
    tag(bufs[3], record, kDestFile);
    Pool().q_write.push_back(bufs[3]);
    tag(bufs[0], record, kDestFile);
    WriteToOutput(bufs[0]);
    bufs[4]->nMark = kMarkLiveOutput;
    WriteToOutput(bufs[4]);
    m_driver.Step(0, 2 * 512);
    ASSERT_TRUE(
        test::WaitUntil([&] { return Pool().q_write.size() == 2 && Pool().q_Pool.size() == 45; }));
    EXPECT_EQ(Pool().q_write.front(), bufs[3]);
    EXPECT_EQ(bufs[0]->hdr.dwFlags & WHDR_PREPARED, 0u);
    EXPECT_EQ(bufs[4]->nMark, 0);
    // Stopped: a block of the recording coming back now goes to the pool, and so does what the
    // recording left on q_write (it is never played).
    tag(bufs[1], record, kDestFile);
    WriteToOutput(bufs[1]);
    m_pSpeaker->StopTransport();
    m_driver.Step(0, 512);
    ASSERT_TRUE(test::WaitUntil([&] { return Pool().q_Pool.size() == 48; }));
    EXPECT_EQ(Pool().q_write.size(), 0u);
    EXPECT_EQ(m_driver.StreamStatus(test::CSpeakerTestAccess(*m_pSpeaker).WaveOut()).nQueuedSamples,
              0u);
    // The end marker of a playback that was stopped, coming back late, leaves the playback
    // begun since alone; the new one's own marker ends it, the marker back in the pool unmarked.
    const TransportToken first = access.BeginTransport(kTransportPlaying);
    const TransportToken second = access.BeginTransport(kTransportPlaying);
    for (auto [b, t] : {std::pair{bufs[5], first}, std::pair{bufs[2], second}}) {
        b->hdr.dwBufferLength = kSmallBytes;
        b->nMark = kMarkLastOfFile;
        tag(b, t, kDestDevice);
        WriteToOutput(b);
    }
    m_driver.Step(0, 512);
    ASSERT_TRUE(test::WaitUntil([&] { return Pool().q_Pool.size() == 49; }));  // the first back
    EXPECT_EQ(m_host.GetTransport(), kTransportPlaying);
    m_driver.Step(0, 3 * 512);
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.GetTransport() == kTransportIdle; }));
    ASSERT_TRUE(test::WaitUntil([&] { return Pool().q_Pool.size() == 50; }));
    EXPECT_EQ(bufs[2]->nMark, 0);
    // A file's buffer still at the device when a recording begins is not recorded.
    AudioBuff* file = Pool().q_Pool.TakeFront();
    file->hdr.dwBufferLength = kSmallBytes;
    tag(file, access.BeginTransport(kTransportPlaying), kDestDevice);
    WriteToOutput(file);
    access.BeginTransport(kTransportRecording);
    m_driver.Step(0, 512);
    ASSERT_TRUE(test::WaitUntil([&] { return Pool().q_Pool.size() == 50; }));
    EXPECT_EQ(Pool().q_write.size(), 0u);
    m_pSpeaker->StopTransport();
}

TEST_F(SpeakerStreaming, FilePlaybackKeepsTheDeviceToppedUpWhenSeveralBuffersFinishAtOnce) {
    ASSERT_TRUE(m_pSpeaker->OpenSndOut(0));
    const HWAVEOUT h = test::CSpeakerTestAccess(*m_pSpeaker).WaveOut();
    const TransportToken play =
        test::CSpeakerTestAccess(*m_pSpeaker).BeginTransport(kTransportPlaying);
    auto bufs = Take(12);
    for (AudioBuff* b : bufs) {
        b->hdr.dwBufferLength = kSmallBytes;
        b->nOp = play.nOp;
        b->nDest = kDestDevice;
    }
    // Three file buffers at the device, as the play thread primes it, and the rest waiting.
    for (int i = 0; i < 3; ++i) WriteToOutput(bufs[i]);
    for (int i = 3; i < 12; ++i) Pool().q_write.push_back(bufs[i]);
    // Two, then three buffers finish in one go: each time the device is filled up again.
    for (int finished : {2, 3}) {
        m_driver.Step(0, finished * kBlockSamples);
        EXPECT_TRUE(test::WaitUntil(
            [&] { return m_driver.StreamStatus(h).nQueuedSamples == 3u * kBlockSamples; }, 2000))
            << finished << " finished; queued " << m_driver.StreamStatus(h).nQueuedSamples;
    }
    EXPECT_EQ(m_driver.StreamStatus(h).nGaps, 0u);
    m_pSpeaker->StopTransport();
    m_pSpeaker->CloseSndOut();
    while (AudioBuff* b = Pool().q_write.TakeFront()) Pool().q_Pool.push_back(b);
}

// The rest of a file the user stopped still plays, in order, as the device hands buffers back;
// once a recording has begun instead, it goes back to the pool unplayed.
TEST_F(SpeakerStreaming, TheRestOfAStoppedFilePlaysUnlessARecordingBegins) {
    ASSERT_TRUE(m_pSpeaker->OpenSndOut(0));
    const HWAVEOUT h = test::CSpeakerTestAccess(*m_pSpeaker).WaveOut();
    test::CSpeakerTestAccess access(*m_pSpeaker);
    for (const bool recordAfter : {false, true}) {
        SCOPED_TRACE(recordAfter ? "a recording begins" : "stopped");
        const TransportToken play = access.BeginTransport(kTransportPlaying);
        auto bufs = Take(6);
        for (AudioBuff* b : bufs) {
            b->hdr.dwBufferLength = kSmallBytes;
            b->nOp = play.nOp;
            b->nDest = kDestDevice;
        }
        for (int i = 0; i < 3; ++i) WriteToOutput(bufs[i]);
        for (int i = 3; i < 6; ++i) Pool().q_write.push_back(bufs[i]);
        m_pSpeaker->StopTransport();
        if (recordAfter) access.BeginTransport(kTransportRecording);
        m_driver.Step(0, kBlockSamples);
        if (recordAfter) {
            ASSERT_TRUE(test::WaitUntil([&] { return Pool().q_write.size() == 0u; }));
            EXPECT_EQ(m_driver.StreamStatus(h).nQueuedSamples, 2u * kBlockSamples);
        } else {
            // The device is topped up again from the rest, one buffer for the one it played.
            ASSERT_TRUE(test::WaitUntil([&] {
                return Pool().q_write.size() == 2u &&
                       m_driver.StreamStatus(h).nQueuedSamples == 3u * kBlockSamples;
            })) << "the stopped file's rest was not played";
        }
        for (int i = 0; i < 20 && Pool().q_Pool.size() < kSmallBuffers; ++i) {
            m_driver.Step(0, kBlockSamples);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(test::WaitUntil([&] { return Pool().q_Pool.size() == kSmallBuffers; }));
        m_pSpeaker->StopTransport();
    }
}

// With hardly a free buffer, the device plays the file's one queued buffer out and hands it
// back before the play thread has the next one: the buffer the thread queues then still reaches
// the device, though nothing more comes back from it to ask for one.
TEST_F(SpeakerStreaming, APlaybackWhoseDeviceRanDryGoesOn) {
    test::CTempDir dir("tessaly-dry.");
    const std::string path = (dir.Path() / "play.qln").string();
    const auto tone = test::MakeTone(700, 5000, 20 * kBlockSamples, kRateOut);
    CWaveWriter w;
    ASSERT_TRUE(w.Create(path, kRateOut));
    ASSERT_TRUE(w.Append(tone.data(), tone.size() * 2));
    ASSERT_TRUE(w.Close());
    ASSERT_TRUE(m_pSpeaker->OpenSndOut(0));
    const HWAVEOUT h = test::CSpeakerTestAccess(*m_pSpeaker).WaveOut();
    auto held = Take(kSmallBuffers - 2);  // one for the end marker, one for the file
    m_pSpeaker->PlayFile(0, path);
    ASSERT_TRUE(test::WaitUntil([&] { return m_driver.StreamStatus(h).nQueuedSamples > 0; }));
    m_driver.Step(0, kBlockSamples);  // played out: the device holds nothing
    EXPECT_TRUE(test::WaitUntil([&] { return m_driver.StreamStatus(h).nQueuedSamples > 0; }, 2000))
        << "the next file buffer never reached the device";
    m_pSpeaker->StopTransport();
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 1; }));
    Give(held);
}

TEST_F(SpeakerStreaming, CloseSndOutTakesEverythingBack) {
    ASSERT_TRUE(m_pSpeaker->OpenSndOut(0));
    auto bufs = Take(7);
    WriteToOutput(bufs[0]);
    WriteToOutput(bufs[1]);
    for (int i = 2; i < 5; ++i) Pool().q_Out_mike.push_back(bufs[i]);
    for (int i = 5; i < 7; ++i) Pool().q_fft.push_back(bufs[i]);
    EXPECT_TRUE(m_pSpeaker->CloseSndOut());
    EXPECT_EQ(test::CSpeakerTestAccess(*m_pSpeaker).OutOpen(), 0);
    EXPECT_EQ(test::CSpeakerTestAccess(*m_pSpeaker).WaveOut(), HWAVEOUT{});
    EXPECT_EQ(Pool().q_Out_mike.size(), 0u);
    EXPECT_EQ(Pool().q_fft.size(), 0u);
    EXPECT_TRUE(test::WaitUntil([&] { return Pool().q_Pool.size() == 50; }));
}

TEST_F(SpeakerStreaming, ClearingTheRunFlagEndsTheEventThreadPromptly) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::CSpeakerTestAccess(*m_pSpeaker).StopEventThread(2000));
    // One wait of the thread at most (200 ms), with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace tessaly
