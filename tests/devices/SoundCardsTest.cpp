#include <gtest/gtest.h>

#include "devices/SoundCards.h"
#include "platform/mixer/AlsaMixer.h"
#include "platform/sound/SimWave.h"

namespace tessaly {
namespace {

TEST(SoundCards, DevicesMapToTheirOwnCardsWithOrWithoutTheDefaultEntry) {
    struct Case {
        std::vector<std::string> inputs;
        std::vector<int> cards;  // what the driver says stands behind each device
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        // A server's list: a card may stand behind any entry, in any order, or none.
        {{"System default", "USB Audio CODEC", "Null Output", "HDA Intel PCH"},
         {-1, 2, -1, 0},
         {kDefaultSourceCard, 2, -1, 0}},
        {{"HDA Intel PCH", "USB Audio CODEC"}, {0, 2}, {0, 2}},  // no sound server
        {{"System default"}, {}, {kDefaultSourceCard}},
        {{}, {1}, {}},
        {{"a", "System default"}, {3, 4}, {3, 4}},  // the default name counts only first
    };
    for (const Case& c : cases) {
        SimWaveOptions options;
        options.inputs = c.inputs;
        options.outputs = c.inputs;
        options.inputCards = c.cards;
        options.outputCards = c.cards;
        CSimWaveDriver driver(options);
        EXPECT_EQ(WaveDeviceCards(driver, true), c.expected);
        EXPECT_EQ(WaveDeviceCards(driver, false), c.expected);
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
