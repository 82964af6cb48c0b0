// The engine's long randomized run: at least 100,000 blocks through every operator action at
// once on a fast simulated sound card, with a disk that stalls and devices that die, ending with
// every one of the 50 small and 12 big buffers accounted for. Prints blocks, time and the
// buffer count; exits 1 if a buffer is missing.
//
//   bench_engine_soak [blocks] [speed] [seed]      (defaults: 100000, 32, 20261215)
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "engine/EngineSoak.h"

namespace tessaly {
namespace {

int RunProgram(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    test::SoakOptions opt;
    opt.minBlocks = argc > 1 ? std::atol(argv[1]) : 100000;
    opt.speed = argc > 2 ? std::atof(argv[2]) : 32.0;
    opt.seed = argc > 3 ? static_cast<unsigned>(std::atol(argv[3])) : 20261215u;
    // Three times what it should take at that speed (15.6 blocks a second of audio), which
    // leaves room for the gaps while the sound is off.
    opt.minSeconds = 0;
    opt.maxSeconds = static_cast<int>(opt.minBlocks / (15.6 * opt.speed) * 3) + 10;
    const test::SoakResult r = test::RunEngineSoak(opt);
    std::printf("blocks %ld in %.1f s (speed %.0f, seed %u)\n", r.blocks, r.seconds, opt.speed,
                opt.seed);
    std::printf("small buffers %d of %d, big buffers %d of %d\n", r.small, kSmallBuffers, r.big,
                kBigBuffers);
    std::printf("device failures reported %d, file threads %d (ended %d), worker stopped %s\n",
                r.failures, r.fileThreads, r.filesReported, r.workerStopped ? "yes" : "no");
    for (const auto& m : r.messages) std::printf("message: %s\n", m.c_str());
    const bool ok = r.small == kSmallBuffers && r.big == kBigBuffers && r.workerStopped &&
                    r.filesReported == r.fileThreads && r.blocks >= opt.minBlocks;
    std::printf("%s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) { return tessaly::RunProgram(argc, argv); }
