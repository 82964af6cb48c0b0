// Feeds arbitrary bytes to the settings loader as if they were the settings key's file found
// at start-up: parsing and taking the values must never crash or read outside a buffer, the
// block must come out whole, and a file that parses must write back to text that parses to
// the same values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/SettingsStore.h"
#include "ui/Presets.h"
#include "ui/Settings.h"

namespace tessaly {
namespace {

int FuzzOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CSettingsKey key;
    if (!key.Parse(text)) {
        if (!key.Values().empty()) __builtin_trap();  // a refused file is never half-taken
        return 0;
    }
    PresetBlock block = MakeFactoryBlock();
    SoundSel sel;
    SoundNames names;
    TakeSettings(key, block, sel, names);
    if (PresetBlock::FromBytes(block.ToBytes()) != block) __builtin_trap();

    // Hand-over to "General setup", as start-up does with what was read.
    SavedSetup setup;
    LoadSetup(block, setup);
    const std::vector<std::string> devices{"HDA Intel PCH", names.strIn, "USB Audio CODEC"};
    int32_t devIn = 0, devOut = 0;
    ChooseSoundCards(sel, names, devices, devices, devIn, devOut);
    if (static_cast<uint32_t>(devIn) >= devices.size() ||
        static_cast<uint32_t>(devOut) >= devices.size()) {
        __builtin_trap();
    }
    (void)ChooseComPort(block.m_nComSaved, 1, [](int n) { return n == 2; });

    // What the program writes it must read back.
    CSettingsKey again;
    if (!again.Parse(key.Serialize(SettingsKeyName(1)))) __builtin_trap();
    if (again.Values().size() != key.Values().size()) __builtin_trap();
    for (const auto& [name, value] : key.Values()) {
        const RegValue* other = again.Find(name);
        if (other == nullptr || other->data != value.data) __builtin_trap();
    }
    return 0;
}

}  // namespace
}  // namespace tessaly

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tessaly::FuzzOneInput(data, size);
}
