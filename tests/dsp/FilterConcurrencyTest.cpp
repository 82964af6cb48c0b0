// The band filter redesigned on one thread while others filter with it and rebuild it from the
// notcher's mask, as the user-interface and processing threads do. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/FastConvolver.h"
#include "dsp/Filter.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

using Halfcomplex = std::array<double, kFftSize>;
using Block = std::array<double, 512>;

constexpr int kLowA = 350, kLowB = 500;

Block TestBlock() {
    const auto tones = test::MakeTones({{420, 8000}, {1000, 8000}, {3000, 5000}}, 512);
    Block b{};
    for (int i = 0; i < 512; ++i) {
        b[i] = tones[i];
    }
    return b;
}

Block FilterOnce(CFastConvolver& conv, const CFilter& f, const Block& in) {
    OverlapState state;
    Block out{};
    conv.Process(f, in, out, state);
    return out;
}

TEST(FilterConcurrency, EveryBlockIsFilteredWithTheOldOrTheNewSpectrum) {
    auto f = std::make_unique<CFilter>();
    CFastConvolver conv;
    const Block in = TestBlock();
    f->m_bPass = 1;
    f->m_nPassLow = kLowA;
    f->Design();
    const Block outA = FilterOnce(conv, *f, in);
    f->m_nPassLow = kLowB;
    f->Design();
    const Block outB = FilterOnce(conv, *f, in);
    ASSERT_FALSE(outA == outB);  // the 420 Hz tone passes A only

    std::atomic<bool> stop{false};
    std::atomic<int> designs{0};
    std::thread designer([&] {
        for (int i = 0; !stop; ++i) {
            f->m_nPassLow = (i % 2 == 0) ? kLowA : kLowB;
            f->Design();
            ++designs;
        }
    });
    int seenA = 0, seenB = 0, other = 0;
    // At least 2000 blocks, and on until the designer has run: on a busy machine its thread may
    // not get a turn within the first 2000.
    int blocks = 0;
    for (; blocks < 2000 || designs.load() < 2; ++blocks) {
        const Block out = FilterOnce(conv, *f, in);
        if (out == outA) {
            ++seenA;
        } else if (out == outB) {
            ++seenB;
        } else {
            ++other;
        }
    }
    stop = true;
    designer.join();
    EXPECT_EQ(other, 0) << "blocks filtered with a half-rebuilt spectrum";
    EXPECT_GT(designs.load(), 0);
    EXPECT_EQ(seenA + seenB, blocks);
}

// What a set may hold while the designer toggles the pass band and the notcher rewrites the
// mask, rebuilds and takes snapshots: one of four complete filters, with its own level curve
// or the snapshot's.
struct Candidate {
    Halfcomplex mask, response;
    std::array<double, kRespBins> respDb;
};

void WriteNotcherMask(std::span<double, kFftSize> m) {
    for (int k = 1; k < kHalfSize; ++k) {
        m[k] = (k >= 150 && k <= 170) ? 0.0 : 1.0;
        m[kFftSize - k] = 0.0;
    }
}

Candidate Capture(const CFilter& f) {
    Candidate c{};
    f.CopyMask(c.mask);
    const auto set = f.View();
    c.response = set->m_response;
    c.respDb = set->m_respDb;
    return c;
}

TEST(FilterConcurrency, DesignRebuildAndSnapshotPublishWholeSetsAndTheNewestMaskWins) {
    auto f = std::make_unique<CFilter>();
    f->m_bPass = 1;
    std::vector<Candidate> candidates;
    for (int low : {kLowA, kLowB}) {
        f->m_nPassLow = low;
        f->Design();
        candidates.push_back(Capture(*f));
        f->EditMask(WriteNotcherMask);
        f->RebuildFromMask();
        candidates.push_back(Capture(*f));
    }
    const auto snapBlock = test::MakeTone(1200, 3000, 512);
    std::array<double, kRespBins> snapDb{};
    Halfcomplex snapSpectrum{};
    {
        CFilter probe;
        probe.TakeSnapshot(snapBlock);
        snapDb = probe.View()->m_respDb;
        snapSpectrum = probe.View()->m_snapSpectrum;
    }
    const Halfcomplex noSnapshot{};

    std::atomic<bool> stop{false};
    std::thread designer([&] {
        for (int i = 0; !stop; ++i) {
            f->m_nPassLow = (i % 2 == 0) ? kLowA : kLowB;
            f->Design();
        }
    });
    std::thread notcher([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 10 == 5) {
                f->TakeSnapshot(snapBlock);
            } else {
                f->EditMask(WriteNotcherMask);
                f->RebuildFromMask();
            }
        }
    });
    int torn = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto set = f->View();
        const Candidate* match = nullptr;
        for (const auto& c : candidates) {
            if (set->m_response == c.response) {
                match = &c;
            }
        }
        if (match == nullptr || set->m_nTailLen != 510 ||
            !(set->m_respDb == match->respDb || set->m_respDb == snapDb) ||
            !(set->m_snapSpectrum == noSnapshot || set->m_snapSpectrum == snapSpectrum)) {
            ++torn;
        }
    }
    stop = true;
    designer.join();
    notcher.join();
    EXPECT_EQ(torn, 0);

    // Once everyone is done, the published filter is the one built from the last mask.
    Halfcomplex mask{};
    f->CopyMask(mask);
    const Candidate* final = nullptr;
    for (const auto& c : candidates) {
        if (mask == c.mask) {
            final = &c;
        }
    }
    ASSERT_NE(final, nullptr);
    EXPECT_TRUE(f->View()->m_response == final->response);
}

TEST(FilterConcurrency, ARedesignRequestedFromInsideABlockCompletes) {
    // The processing thread holds the spectrum of its block and waits while the user-interface
    // thread redesigns the same filter (the AFC request): nothing may wait for the block.
    auto f = std::make_unique<CFilter>();
    f->m_bStop = 1;
    const auto held = f->View();
    const Halfcomplex before = held->m_response;
    auto redesign = std::async(std::launch::async, [&] {
        f->m_nStopFreq = 1500;
        f->Design();
    });
    ASSERT_EQ(redesign.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(held->m_response == before);
    EXPECT_FALSE(f->View()->m_response == before);
}

}  // namespace
}  // namespace tessaly
