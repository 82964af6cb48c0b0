/*
 * Scans simulated drivers for device names and checks the returned counts and the global name
 * slots. The slots are shared between scans, so the steps depend on their order: seven outputs cut
 * to five, no devices, then a refill and a release.
 */
#include <gtest/gtest.h>

#include "devices/WaveDevices.h"
#include "platform/sound/SimWave.h"

namespace tessaly {
namespace {

TEST(WaveDevices, NamesFillTheSlotsInDeviceOrderAtMostFive) {
    CSimWaveDriver seven(SimWaveOptions{.inputs = {"System default", "USB Audio CODEC"},
                                        .outputs = {"o0", "o1", "o2", "o3", "o4", "o5", "o6"},
                                        .dSpeed = 0});
    int nIn = -1, nOut = -1;
    EXPECT_EQ(EnumWaveDevices(&nIn, &nOut, seven), 0);
    EXPECT_EQ(nIn, 2);
    EXPECT_EQ(nOut, 5);
    EXPECT_EQ(g_apszWaveIn[0], "System default");
    EXPECT_EQ(g_apszWaveIn[1], "USB Audio CODEC");
    EXPECT_TRUE(g_apszWaveIn[2].empty());
    EXPECT_EQ(g_apszWaveOut[4], "o4");

    // A second scan refills the slots; no devices at all leaves every slot empty.
    CSimWaveDriver none(SimWaveOptions{.inputs = {}, .outputs = {}, .dSpeed = 0});
    EXPECT_EQ(EnumWaveDevices(&nIn, &nOut, none), 0);
    EXPECT_EQ(nIn, 0);
    EXPECT_EQ(nOut, 0);
    EXPECT_TRUE(g_apszWaveIn[0].empty());
    EXPECT_TRUE(g_apszWaveOut[4].empty());

    // Refilled first because the empty scan already cleared the slots, and the release would
    // otherwise have nothing to empty.
    EnumWaveDevices(&nIn, &nOut, seven);
    FreeWaveDeviceNames();
    EXPECT_TRUE(g_apszWaveIn[1].empty());
    EXPECT_TRUE(g_apszWaveOut[0].empty());
}

}  // namespace
}  // namespace tessaly
