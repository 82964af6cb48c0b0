// The display thread with real audio: blocks go on q_display as the processing cycle puts them
// there, the thread analyses them and hands the spectra to the window, painting happens on this
// (the user-interface) thread, and the blocks come back to q_PoolBig. Also closing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "display/DisplaySettings.h"
#include "display/Graph.h"
#include "engine/BuffPool.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

constexpr int kWindowSamples = 2048;  // one display block
constexpr int kHop = 512;             // a block completes every 512 samples

// Waits until every big buffer is back in q_PoolBig.
bool WaitAllBack(CBuffpool& pool) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool.q_PoolBig.size() != static_cast<std::size_t>(kBigBuffers)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Puts a block of the signal on q_display as the processing cycle does, and wakes the window.
void Feed(CBuffpool& pool, CGraph& graph, const int16_t* samples, int n, int kind, int log,
          int window) {
    AudioBuff* block = pool.q_PoolBig.TakeFront();
    ASSERT_NE(block, nullptr);
    std::memcpy(block->pData, samples, n * sizeof(int16_t));
    block->hdr.dwBufferLength = block->hdr.dwBytesRecorded = n * sizeof(int16_t);
    pool.q_display.push_back(block);
    graph.SetFeed(kind, log, window);
    graph.Wake();
}

// DTMF key presses: each key's two tones (a row tone and a column tone; extra tones allowed)
// for a stretch of samples, or silence.
struct Press {
    std::vector<double> tones;
    int samples;
};

std::vector<int16_t> MakePresses(const std::vector<Press>& presses, double amplitude) {
    std::vector<int16_t> out;
    for (const Press& p : presses) {
        std::vector<std::pair<double, double>> tones;
        for (double f : p.tones) tones.emplace_back(f, amplitude);
        const std::vector<int16_t> part =
            tones.empty() ? std::vector<int16_t>(p.samples, 0) : test::MakeTones(tones, p.samples);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

class DisplayThread : public ::testing::Test {
  protected:
    CDisplayHistory history;
    CBuffpool pool;
};

TEST_F(DisplayThread, DecodesDtmfKeysFromRealTones) {
    CQuatroSettings quatro;
    quatro.m_chkDtmf = 1;
    CFixedDisplaySettings settings(quatro);
    CGraph graph(history, &pool);
    graph.SetSettings(&settings);
    graph.resize(800, 300);

    // Keys last 4096 samples and gaps as long; every change falls in the middle of a hop, so
    // no block sees two keys at nearly equal strength. "C" is sent with both its row tone and
    // the next row tone at the same amplitude: the lower row is taken.
    const int key = 4096;
    const std::vector<Press> presses = {
        {{}, kWindowSamples + kHop / 2},
        {{697, 1209}, key},  // 1
        {{}, key},
        {{770, 1336}, 2 * key},  // 5, held over many spectra
        {{941, 1477}, key},      // # straight after 5
        {{}, key},
        {{770, 1336}, key},  // 5 again after a pause
        {{}, key},
        {{852, 941, 1633}, key},  // C: equal row levels
        {{}, key},
    };
    const std::vector<int16_t> signal = MakePresses(presses, 3000.0);

    std::string seen;  // keys as they appear, to show where a failure starts
    for (std::size_t start = 0; start + kWindowSamples <= signal.size(); start += kHop) {
        Feed(pool, graph, signal.data() + start, kWindowSamples, kKindQuatro, 0, 1);
        ASSERT_TRUE(WaitAllBack(pool));
        for (int i = 0; i < 3 && graph.PaintWanted(); ++i) graph.PaintPending();
        seen = graph.DtmfText().toStdString();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, "15#5C");
    EXPECT_EQ(pool.q_display.size(), 0U);
}

TEST_F(DisplayThread, LogSpectrumOfAToneThroughTheThread) {
    CGraph graph(history, &pool);
    graph.resize(1000, 440);
    // A 1000 Hz tone: its peak reaches well above the -20 dB floor line on the spectrum.
    const std::vector<int16_t> tone = test::MakeTone(1000.0, 8000.0, kWindowSamples);
    Feed(pool, graph, tone.data(), kWindowSamples, kKindSpectrum, 1, 1);
    ASSERT_TRUE(WaitAllBack(pool));
    ASSERT_TRUE(graph.PaintWanted());
    graph.PaintPending();
    const QImage& img = graph.Canvas();
    // Bin 512 (1000 Hz) is at pixel column 250; the trace there goes near the top.
    int highest = img.height();
    for (int x = 248; x <= 252; ++x) {
        for (int y = 0; y < img.height(); ++y) {
            if ((img.pixel(x, y) | 0xFF000000U) == qRgb(0, 255, 0)) highest = std::min(highest, y);
        }
    }
    EXPECT_LT(highest, img.height() / 2);
    QCoreApplication::processEvents();
}

TEST_F(DisplayThread, SelectionOffConsumesBlocksWithoutDrawing) {
    CGraph graph(history, &pool);
    const std::vector<int16_t> tone = test::MakeTone(1000.0, 8000.0, kWindowSamples);
    for (int i = 0; i < 5; ++i) {
        Feed(pool, graph, tone.data(), kWindowSamples, 3, 0, 1);
        ASSERT_TRUE(WaitAllBack(pool));
    }
    EXPECT_FALSE(graph.PaintWanted());
    EXPECT_EQ(pool.q_display.size(), 0U);
}

TEST_F(DisplayThread, ClosingReturnsEveryWaitingBlockAndReportsTheLastKind) {
    std::vector<int> reported;
    auto* graph = new CGraph(history, &pool);
    graph->SetNewDisplayHook([&](int kind) { reported.push_back(kind); });
    const std::vector<double> values(kDisplayValues, 0.0);
    graph->UpdateData(values.data(), kDisplayValues, kKindWaterfall, 0);
    graph->PaintPending();

    // Blocks wait on q_display, not woken for: closing hands them all back.
    for (int i = 0; i < 7; ++i) {
        AudioBuff* block = pool.q_PoolBig.TakeFront();
        block->hdr.dwBufferLength = 4096;
        pool.q_display.push_back(block);
    }
    graph->close();
    EXPECT_EQ(pool.q_PoolBig.size(), static_cast<std::size_t>(kBigBuffers));
    EXPECT_EQ(pool.q_display.size(), 0U);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(reported, std::vector<int>{kKindWaterfall});
}

TEST_F(DisplayThread, UpdatesFromBothThreadsWhilePainting) {
    // The display thread updates while this thread paints and sends filter shapes.
    CGraph graph(history, &pool);
    graph.resize(400, 200);
    const std::vector<int16_t> noise = test::MakeTones({{300, 2000}, {2500, 1500}}, kWindowSamples);
    const std::vector<double> resp(512, -10.0);
    for (int i = 0; i < 40; ++i) {
        Feed(pool, graph, noise.data(), kWindowSamples, i % 3, i % 2, i % 4);
        graph.UpdateData(resp.data(), 512, kKindFilterShape, 0);
        graph.PaintPending();
        QCoreApplication::processEvents();
        ASSERT_TRUE(WaitAllBack(pool));
    }
    graph.PaintPending();
    EXPECT_EQ(pool.q_display.size(), 0U);
}

}  // namespace
}  // namespace tessaly
