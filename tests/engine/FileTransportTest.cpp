// Recording and playback through the whole engine on a simulated sound card running a little
// faster than real time, with the processing thread running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dsp/Filter.h"
#include "engine/WaveFile.h"
#include "engine/WorkerThread.h"
#include "platform/sound/SimWave.h"
#include "platform/threads/MessageBox.h"
#include "support/EngineFixture.h"
#include "support/Signals.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

class FileTransport : public test::CEngineFixture {
  protected:
    FileTransport() : test::CEngineFixture(SimWaveOptions{.dSpeed = 2.0}) {}
    void SetUp() override { test::ParamsOf(*m_pSpeaker).m_bSnapReq = 0; }
    void TearDown() override {
        m_pSpeaker->StopTransport();
        m_pSpeaker->CloseSndIn();
        m_pSpeaker->CloseSndOut();
        m_worker.Stop();
        EXPECT_TRUE(test::WaitUntil([&] { return Pool().q_Pool.size() == 50u; }))
            << "free " << Pool().q_Pool.size();
    }

    // Writes a recording of the given samples as the program would.
    std::string WriteFile(const std::string& name, const std::vector<int16_t>& samples,
                          uint32_t rate = kRateOut) {
        const std::string path = (m_dir / name).string();
        CWaveWriter w;
        EXPECT_TRUE(w.Create(path, rate));
        w.Append(samples.data(), samples.size() * 2);
        EXPECT_TRUE(w.Close());
        return path;
    }
    // The output with the silence between buffers removed (test signals never hold a 0).
    std::vector<int16_t> PlayedSound() {
        std::vector<int16_t> v;
        for (int16_t s : m_driver.Output())
            if (s != 0) v.push_back(s);
        return v;
    }
    static std::vector<int16_t> NonZeroTone(int blocks) {
        auto v = test::MakeTone(700, 3000, blocks * kBlockSamples, kRateOut);
        for (auto& s : v) s = static_cast<int16_t>(s + 5000);
        return v;
    }

    test::CTempDir m_tmp{"tessaly-files."};
    const fs::path m_dir = m_tmp.Path();
    CWorkerThread m_worker{*m_pSpeaker, m_band, m_shifter};
};

TEST_F(FileTransport, RecordingHoldsWhatWasPlayed) {
    m_driver.FeedInput(test::MakeTone(1000, 6000, 40 * kBlockSamples));
    SwitchOn();
    const std::string path = (m_dir / "rec.qln").string();
    m_pSpeaker->RecordFile(0, path);
    ASSERT_TRUE(
        test::WaitUntil([&] { return fs::exists(path) && fs::file_size(path) > 46 + 8 * 1024; }));
    m_pSpeaker->StopTransport();
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 1; }));
    EXPECT_EQ(m_host.GetTransport(), kTransportIdle);

    const auto size = fs::file_size(path);
    EXPECT_EQ((size - 46) % 1024, 0u);
    CWaveReader r;
    ASSERT_EQ(r.Open(path), CWaveReader::Result::Ok);
    EXPECT_TRUE(r.IsPcm16Mono(8008));
    EXPECT_EQ(r.DataBytes(), size - 46);
    std::vector<int16_t> rec((size - 46) / 2);
    r.Read(rec.data(), size - 46);
    // The tone passed the default filter and was played, so the file holds it.
    EXPECT_NEAR(test::PeakFrequency(rec, 8000), 1000, 3);
    EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(FileTransport, MessageKeyRecordingGoesIntoTemp) {
    setenv("TEMP", m_dir.c_str(), 1);
    SwitchOn();
    m_pSpeaker->RecordFile(2, "ignored.qln");
    ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(m_dir / "sndbuf_2.qln"); }));
    m_pSpeaker->StopTransport();
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 1; }));
    unsetenv("TEMP");
    EXPECT_FALSE(fs::exists(m_dir / "ignored.qln"));
}

TEST_F(FileTransport, ARecordingThatCannotBeWrittenSaysSo) {
    Pool().q_write.push_back(Pool().q_Pool.TakeFront());
    const std::string path = (m_dir / "missing" / "x.qln").string();
    m_pSpeaker->RecordFile(0, path);
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 1; }));
    EXPECT_EQ(m_host.GetTransport(), kTransportIdle);
    EXPECT_EQ(Pool().q_write.size(), 0u);
    ASSERT_EQ(m_messages.Texts().size(), 1u);
    EXPECT_EQ(m_messages.Texts()[0], "Can not write file.\n" + path);
    EXPECT_EQ(m_messages.Messages()[0].icon, MsgIcon::Error);
}

// The whole file goes out, then the end is reported (with "go Tx on Pn" the station is back on
// receive), and only then does the end beep sound: it is heard, not transmitted.
TEST_F(FileTransport, PlaybackEndsOnReceiveThenBeeps) {
    const auto sound = NonZeroTone(12);
    const std::string path = WriteFile("tone.qln", sound);
    SwitchOn();
    std::size_t playedAtEnd = 0;
    m_host.m_onPlayDone = [&] { playedAtEnd = PlayedSound().size(); };
    m_pSpeaker->PlayFile(0, path);
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 1; }));
    EXPECT_EQ(m_host.GetTransport(), kTransportIdle);
    EXPECT_EQ(playedAtEnd, sound.size());  // all of the file, and no beep yet
    ASSERT_TRUE(test::WaitUntil([&] { return PlayedSound().size() >= sound.size() + 400; }))
        << PlayedSound().size() << " of " << sound.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto played = PlayedSound();
    ASSERT_GE(played.size(), sound.size());
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), played.begin()));
    const std::vector<int16_t> beep(played.begin() + static_cast<long>(sound.size()), played.end());
    EXPECT_NEAR(test::PeakFrequency(beep, 8008), 1100, 20);
    EXPECT_TRUE(m_messages.Texts().empty());
}

// A finishing thread ends only its own operation: a playback started the moment a recording is
// stopped, or a recording started while a played file's end is still queued, goes on.
TEST_F(FileTransport, AFinishingThreadLeavesANewOperationRunning) {
    const auto sound = NonZeroTone(16);
    const std::string path = WriteFile("tone.qln", sound);
    SwitchOn();
    m_pSpeaker->RecordFile(0, (m_dir / "first.qln").string());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m_pSpeaker->StopTransport();  // "Stop", then "Play" at once
    m_pSpeaker->PlayFile(0, path);
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_host.GetTransport(), kTransportPlaying) << "the recording's end stopped playing";
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 2; }));
    EXPECT_GE(PlayedSound().size(), sound.size());

    // The file has been read to its end and its last buffers are still at the device when a
    // recording starts.
    m_driver.TakeOutput();
    m_pSpeaker->PlayFile(0, path);
    ASSERT_TRUE(
        test::WaitUntil([&] { return PlayedSound().size() + 3 * kBlockSamples >= sound.size(); }));
    m_pSpeaker->RecordFile(0, (m_dir / "second.qln").string());
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_host.GetTransport(), kTransportRecording) << "the playback's end stopped recording";
    m_pSpeaker->StopTransport();
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 4; }));
    EXPECT_TRUE(m_messages.Texts().empty());
}

// A disk that stalls for seconds holds up only the file: capture goes on, no buffer is lost,
// and the recording holds everything once the disk answers again.
TEST_F(FileTransport, ADiskThatStallsNeverStopsCapture) {
    m_driver.FeedInput(test::MakeTone(1000, 6000, 8000 * 30));
    m_pSpeaker->SetRecordOpener(&test::CStallingFile::Open);
    SwitchOn();
    const std::string path = (m_dir / "slow.qln").string();
    m_pSpeaker->RecordFile(0, path);
    ASSERT_TRUE(
        test::WaitUntil([&] { return fs::exists(path) && fs::file_size(path) > 46 + 4096; }));
    test::CStallingFile::StallFor(std::chrono::seconds(3));
    const int wakes = m_display.m_nWakes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // At twice real time 2.5 s bring about 78 blocks, more than the whole pool.
    EXPECT_GT(m_display.m_nWakes.load() - wakes, 50) << "capture stopped while the disk stalled";
    ASSERT_TRUE(test::WaitUntil([&] { return !test::CStallingFile::Stalled(); }));
    const int later = m_display.m_nWakes.load();
    ASSERT_TRUE(test::WaitUntil([&] { return m_display.m_nWakes.load() > later + 10; }));
    m_pSpeaker->StopTransport();
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 1; }));
    EXPECT_TRUE(m_messages.Texts().empty());
    CWaveReader r;
    ASSERT_EQ(r.Open(path), CWaveReader::Result::Ok);
    EXPECT_GT(r.DataBytes(), 100u * 1024u);  // the blocks of the stall are in the file
    EXPECT_EQ(r.DataBytes(), fs::file_size(path) - 46);
    m_pSpeaker->SetRecordOpener(nullptr);
}

TEST_F(FileTransport, LoopingRepeatsWithoutTheBeepUntilStopped) {
    const auto sound = NonZeroTone(3);
    const std::string path = WriteFile("loop.qln", sound);
    SwitchOn();
    m_host.m_bLoop = true;
    m_pSpeaker->PlayFile(0, path);
    ASSERT_TRUE(test::WaitUntil([&] { return PlayedSound().size() >= 3 * sound.size(); }));
    m_pSpeaker->StopTransport();
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto played = PlayedSound();
    // Until the stop the file repeats whole. After it only the file's own sound may follow,
    // however the stop cut it, and never the beep: the file's samples lie between 2000 and 8000,
    // the beep swings 30000 about zero.
    for (std::size_t i = 0; i < 3 * sound.size(); ++i)
        ASSERT_EQ(played[i], sound[i % sound.size()]) << "sample " << i;
    for (std::size_t i = 3 * sound.size(); i < played.size(); ++i) {
        ASSERT_GT(played[i], 1000) << "sample " << i;
        ASSERT_LT(played[i], 9000) << "sample " << i;
    }
}

// WAV files as other programs write them (sox here): each plays at its own pitch and length. A
// 16-bit mono file at 8000 Hz plays as it is, 0.1 % fast as live audio does; the others are
// converted to the output rate, stereo mixed to mono.
TEST_F(FileTransport, WavFilesFromOtherProgramsPlayAtTheirPitchAndLength) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is missing";
    struct Case {
        const char* name;
        const char* format;  // sox's output options
        double heard;        // the tone's frequency at the output rate
        std::size_t length;  // samples played
    };
    // 0.75 s of a 1000 Hz tone at half of full scale.
    const Case cases[] = {
        {"8000 Hz mono 16-bit", "-r 8000 -c 1 -b 16 -e signed-integer", 1001.0, 6000},
        {"44.1 kHz stereo 16-bit", "-r 44100 -c 2 -b 16 -e signed-integer", 1000.0, 6006},
        {"48 kHz mono float", "-r 48000 -c 1 -b 32 -e floating-point", 1000.0, 6006},
    };
    SwitchOn();
    int done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (m_dir / "sox.wav").string();
        const std::string make = std::string("sox -n ") + c.format + " " + path +
                                 " synth 0.75 sine 1000 vol 0.5 2>/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        m_driver.TakeOutput();
        // When the play thread reports its end, all of the file has been played and no beep yet.
        std::vector<int16_t> out;
        m_host.m_onPlayDone = [&] { out = m_driver.Output(); };
        m_pSpeaker->PlayFile(0, path);
        ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == done + 1; }));
        m_host.m_onPlayDone = nullptr;
        ++done;
        EXPECT_TRUE(m_messages.Texts().empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the beep plays out

        // What was played, without the silence around it and between buffers (runs of zeros:
        // the tone itself has single zero samples only).
        std::vector<int16_t> tone;
        for (std::size_t i = 0; i < out.size();) {
            std::size_t run = 0;
            while (i + run < out.size() && out[i + run] == 0) ++run;
            if (run == 0) {
                tone.push_back(out[i++]);
                continue;
            }
            if (run < 3 && !tone.empty() && i + run < out.size()) tone.insert(tone.end(), run, 0);
            i += run;
        }
        EXPECT_NEAR(static_cast<double>(tone.size()), static_cast<double>(c.length), 8.0);
        EXPECT_NEAR(test::PeakFrequency(tone, kRateOut), c.heard, 0.4);
        EXPECT_NEAR(test::ToneLevel(tone, c.heard, kRateOut), 16384, 500);
    }
}

TEST_F(FileTransport, UnplayableFilesEndAsTheyShould) {
    struct Case {
        const char* name;
        std::string path;
        bool message;
    };
    std::ofstream(m_dir / "text.wav") << "this is not a sound file";
    const Case cases[] = {
        {"not RIFF", (m_dir / "text.wav").string(), true},
        {"missing", (m_dir / "absent.qln").string(), false},
    };
    int done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.Clear();
        m_pSpeaker->PlayFile(0, c.path);
        ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == done + 1; }));
        ++done;
        EXPECT_EQ(m_host.GetTransport(), kTransportIdle);
        if (c.message) {
            EXPECT_EQ(m_messages.Texts(),
                      std::vector<std::string>{"Can not open file.\nWrong file format!"});
        } else {
            EXPECT_TRUE(m_messages.Texts().empty());
        }
        EXPECT_EQ(Pool().q_Pool.size(), 50u);  // the end marker is back
    }
}

}  // namespace
}  // namespace tessaly
