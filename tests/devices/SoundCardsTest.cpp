#include <gtest/gtest.h>

#include "devices/SoundCards.h"
#include "platform/AlsaMixer.h"
#include "platform/sound/SimWave.h"

namespace tessaly {
namespace {

TEST(SoundCards, DevicesMapToTheirCardsWithOrWithoutTheDefaultEntry) {
    struct Case {
        std::vector<std::string> inputs;
        std::vector<int> cards;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {{"System default", "HDA Intel PCH", "USB Audio CODEC"},
         {0, 2},
         {kDefaultSourceCard, 0, 2}},
        {{"HDA Intel PCH", "USB Audio CODEC"}, {0, 2}, {0, 2}},  // no sound server
        {{"System default"}, {}, {kDefaultSourceCard}},
        {{}, {1}, {}},
        {{"System default", "a", "b"},
         {3},
         {kDefaultSourceCard, 3, -1}},  // more devices than cards
    };
    for (const Case& c : cases) {
        SimWaveOptions options;
        options.inputs = c.inputs;
        options.outputs = c.inputs;
        CSimWaveDriver driver(options);
        EXPECT_EQ(WaveDeviceCards(driver, true, c.cards), c.expected);
        EXPECT_EQ(WaveDeviceCards(driver, false, c.cards), c.expected);
    }
}

TEST(SoundCards, ThisMachinesDefaultDeviceHasNoCardBehindIt) {
    SimWaveOptions options;
    options.inputs = {"System default"};
    options.outputs = {"System default"};
    CSimWaveDriver driver(options);
    EXPECT_EQ(CardOfWaveDevice(driver, true, 0), -1);
    EXPECT_EQ(CardOfWaveDevice(driver, false, 0), -1);
    EXPECT_EQ(CardOfWaveDevice(driver, false, 3), -1);
    EXPECT_EQ(CardOfWaveDevice(driver, false, -1), -1);
}

}  // namespace
}  // namespace tessaly
