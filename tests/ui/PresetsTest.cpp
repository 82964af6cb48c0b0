// The memories' and settings block's byte layout, and the factory set-up.
#include <gtest/gtest.h>

#include <cstdint>

#include "ui/Presets.h"

namespace tessaly {
namespace {

// Builds the integer from the lowest byte up, so the result does not depend on the byte order of
// the machine running the test. The work is done unsigned because the top byte may set the sign
// bit; the final cast turns c8 fa ff ff back into -1336. The caller must leave four bytes from
// offset on, as nothing checks the range.
int32_t IntAt(const PresetBlock::Bytes& bytes, std::size_t offset) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

// Every field different, so a field at a wrong offset shows.
PresetBlock DistinctBlock() {
    PresetBlock block;
    block.m_nCurMemory = 6;
    block.m_wp = {44, 2, 3, -1, -2, -3, -4, 100, 200, 900, 700};
    for (int k = 0; k < kMemories; ++k) {
        // A value names its own place: record 2, field 5 holds 3005, so a mismatch shows which
        // record and field were read instead.
        std::array<int32_t, PresetRec::kFields> values{};
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = 1000 * (k + 1) + static_cast<int32_t>(i);
        }
        block.m_rec[static_cast<std::size_t>(k)] = PresetRec::FromArray(values);
    }
    block.m_nQuatroSaved = {697, 770, 1209, -1336};
    // The -1 makes one flag negative, which must be stored as the single byte 0xff.
    block.m_bSaved = {1, 0, 1, -1, 1};
    block.m_nComSaved = 3;
    return block;
}

TEST(PresetLayout, FieldsSitAtTheirOffsetsLittleEndian) {
    const PresetBlock block = DistinctBlock();
    const PresetBlock::Bytes bytes = block.ToBytes();
    // The size is checked at compile time: 4 + 44 + 7 * 60 + 16 + 5 + 3 + 4 = 496.
    static_assert(sizeof(bytes) == 496);
    EXPECT_EQ(IntAt(bytes, 0), 6);
    const std::array<int32_t, 11> wp{44, 2, 3, -1, -2, -3, -4, 100, 200, 900, 700};
    for (std::size_t i = 0; i < wp.size(); ++i) EXPECT_EQ(IntAt(bytes, 4 + 4 * i), wp[i]) << i;
    // Records are 15 integers, 60 bytes, apart: field 5 of record 2 sits at 168 + 20 = 188.
    const std::array<std::size_t, kMemories> recordAt{48, 108, 168, 228, 288, 348, 408};
    for (std::size_t k = 0; k < recordAt.size(); ++k) {
        for (std::size_t i = 0; i < PresetRec::kFields; ++i) {
            EXPECT_EQ(IntAt(bytes, recordAt[k] + 4 * i),
                      1000 * static_cast<int32_t>(k + 1) + static_cast<int32_t>(i));
        }
    }
    EXPECT_EQ(IntAt(bytes, 468), 697);
    EXPECT_EQ(IntAt(bytes, 480), -1336);
    // -1336 little-endian: c8 fa ff ff
    EXPECT_EQ(bytes[480], std::byte{0xc8});
    EXPECT_EQ(bytes[483], std::byte{0xff});
    // Five flag bytes, then three zero bytes that bring the last integer to offset 492, a multiple
    // of four.
    const std::array<std::byte, 8> tail{std::byte{1}, std::byte{0}, std::byte{1}, std::byte{0xff},
                                        std::byte{1}, std::byte{0}, std::byte{0}, std::byte{0}};
    for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(bytes[484 + i], tail[i]) << 484 + i;
    EXPECT_EQ(IntAt(bytes, 492), 3);

    // The checks above cover writing only; this one shows that reading uses the same offsets.
    EXPECT_EQ(PresetBlock::FromBytes(bytes), block);
}

TEST(PresetLayout, FlagBytesAreWidenedWithTheirSignAndReservedIgnored) {
    PresetBlock::Bytes bytes{};
    // 0x80 and 0x7f are the two ends of a signed byte; read as unsigned, the first would give 128
    // instead of -128.
    bytes[484] = std::byte{0x80};
    bytes[485] = std::byte{0x7f};
    bytes[489] = bytes[490] = bytes[491] = std::byte{0x55};
    const PresetBlock block = PresetBlock::FromBytes(bytes);
    EXPECT_EQ(block.m_bSaved[0], -128);
    EXPECT_EQ(block.m_bSaved[1], 127);
    // Writing the block again gives zeros at the reserved bytes, so the 0x55 read in is not
    // carried along.
    const PresetBlock::Bytes again = block.ToBytes();
    EXPECT_EQ(again[489], std::byte{0});
    EXPECT_EQ(again[491], std::byte{0});
}

TEST(PresetLayout, SoundSelIsTwoIntegers) {
    // 258 is 0x0102, so its bytes 2, 1, 0, 0 would expose a swapped order, which the four equal
    // bytes of -1 cannot.
    const SoundSel sel{-1, 258};
    const SoundSel::Bytes bytes = sel.ToBytes();
    const SoundSel::Bytes expected{std::byte{0xff}, std::byte{0xff}, std::byte{0xff},
                                   std::byte{0xff}, std::byte{2},    std::byte{1},
                                   std::byte{0},    std::byte{0}};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(SoundSel::FromBytes(bytes), sel);
}

TEST(PresetLayout, WindowPlacementFromGeometry) {
    const WindowPlacement wp = WindowPlacement::FromGeometry(10, 20, 300, 200);
    // The length is that of the eleven 4-byte integers the block stores for a placement.
    EXPECT_EQ(wp.length, 44);
    EXPECT_EQ(wp.showCmd, WindowPlacement::kShowNormal);
    EXPECT_EQ(wp.left, 10);
    EXPECT_EQ(wp.top, 20);
    // The edges are exclusive: left 10 and width 300 give right 310, not 309.
    EXPECT_EQ(wp.right - wp.left, 300);
    EXPECT_EQ(wp.bottom - wp.top, 200);
    EXPECT_EQ(WindowPlacement::FromGeometry(0, 0, 1, 1, false, true).showCmd,
              WindowPlacement::kShowMaximized);
}

TEST(FactorySetUp, MemoriesAreResetWithTheirChanges) {
    const PresetBlock block = MakeFactoryBlock();
    const PresetRec reset{300, 2700, 2000, 100, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(block.m_rec[0], reset);
    EXPECT_EQ(block.m_rec[1], reset);
    EXPECT_EQ(block.m_rec[6], reset);
    // M2: "stop" on, "pass" off, "S/N" off, "avrg" on, "log" on; band 300..2700, stop 2000/100.
    EXPECT_EQ(block.m_rec[2], (PresetRec{300, 2700, 2000, 100, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(block.m_rec[3], (PresetRec{300, 2700, 2000, 100, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0}));
    EXPECT_EQ(block.m_rec[4], (PresetRec{300, 2700, 2000, 100, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(block.m_rec[5], (PresetRec{300, 2700, 2000, 100, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0}));
    // Built from whatever record 0 the controls gave.
    PresetRec other = reset;
    // Record 4 passes both altered fields on, while record 2 sets its own bSnr to 0 whatever the
    // given record holds.
    other.nPassLow = 150;
    other.bSnr = 1;
    const PresetBlock fromOther = MakeFactoryBlock(other);
    EXPECT_EQ(fromOther.m_rec[4].nPassLow, 150);
    EXPECT_EQ(fromOther.m_rec[4].bSnr, 1);
    EXPECT_EQ(fromOther.m_rec[2].bSnr, 0);
}

}  // namespace
}  // namespace tessaly
