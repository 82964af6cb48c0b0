// FFTW wisdom in the user's cache: measured once, loaded afterwards, and a damaged or
// unwritable file never stops the program from planning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "dsp/FftPlan.h"
#include "dsp/Rates.h"
#include "engine/FftWisdom.h"
#include "support/TempDir.h"

namespace tessaly {

namespace fs = std::filesystem;

namespace {

class FftWisdom : public ::testing::Test {
  protected:
    void TearDown() override {
        // The other tests of this program plan without wisdom.
        std::lock_guard guard(FftwPlannerLock());
        fftw_forget_wisdom();
    }
    static std::string Slurp(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    test::CTempDir m_tmp{"tessaly-wisdom."};
    const fs::path m_dir = m_tmp.Path();
};

TEST_F(FftWisdom, MeasuredOnceThenLoaded) {
    const fs::path path = m_dir / "cache" / "tessaly" / "fftw-wisdom";
    EXPECT_EQ(PrepareFftPlansFromFile(path), WisdomState::kMeasured);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_NE(Slurp(path).find("fftw_wisdom"), std::string::npos);
    EXPECT_EQ(PrepareFftPlansFromFile(path), WisdomState::kLoaded);
    // Only the file itself is left: the temporary it was written to has been renamed.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(FftWisdom, ADamagedFileIsMeasuredAgainAndAnUnwritableOneStillPlans) {
    const fs::path damaged = m_dir / "fftw-wisdom";
    std::ofstream(damaged) << "(fftw-3.3.10 fftw_wisdom #x0 broken";
    EXPECT_EQ(PrepareFftPlansFromFile(damaged), WisdomState::kMeasured);
    EXPECT_EQ(PrepareFftPlansFromFile(damaged), WisdomState::kLoaded);

    std::ofstream(m_dir / "file") << "not a directory";
    EXPECT_EQ(PrepareFftPlansFromFile(m_dir / "file" / "fftw-wisdom"), WisdomState::kUnsaved);
    EXPECT_EQ(PrepareFftPlansFromFile(""), WisdomState::kUnsaved);

    // Plans work either way: a forward and inverse pair gives the block back, times n.
    std::vector<double> in(kFftSize, 0.0), out(kFftSize, 0.0);
    std::vector<Complex> bins(kSpectrumBins);
    for (int i = 0; i < kBlockSamples; ++i) in[i] = (i % 17) - 8.0;
    const CFftPlan fwd = CFftPlan::Forward(kFftSize, in.data(), bins.data());
    const CFftPlan inv = CFftPlan::Inverse(kFftSize, bins.data(), out.data());
    ASSERT_TRUE(fwd && inv);
    fwd.Execute();
    inv.Execute();
    for (int i = 0; i < kFftSize; ++i) ASSERT_NEAR(out[i] / kFftSize, in[i], 1e-9) << i;
}

TEST(FftWisdomPath, FollowsTheCacheDirectory) {
    const char* savedCache = std::getenv("XDG_CACHE_HOME");
    const std::string keep = savedCache != nullptr ? savedCache : "";
    setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
    EXPECT_EQ(FftWisdomPath(), fs::path("/somewhere/cache/tessaly/fftw-wisdom"));
    unsetenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        EXPECT_EQ(FftWisdomPath(), fs::path(home) / ".cache/tessaly/fftw-wisdom");
    }
    if (savedCache != nullptr) setenv("XDG_CACHE_HOME", keep.c_str(), 1);
}

}  // namespace
}  // namespace tessaly
