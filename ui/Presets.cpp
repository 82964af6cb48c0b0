/*
 * Converts the memories and saved settings between structs and fixed little-endian byte arrays,
 * and builds the starting set of memories. PutInt and GetInt do the integer work at given offsets;
 * the record helpers go through ToArray and FromArray, so the order in those two is the stored
 * order. Each ToBytes has a FromBytes that must use the same offsets and order, or settings
 * already stored would be read into the wrong fields.
 */
#include "ui/Presets.h"

#include <algorithm>

namespace tessaly {
namespace {

// The caller must leave four bytes from offset on, as the span index is not checked. 300 (0x012C)
// is stored as 2C 01 00 00.
void PutInt(std::span<std::byte> out, std::size_t offset, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<std::byte>(v >> (8 * i));
}

int32_t GetInt(std::span<const std::byte> in, std::size_t offset) {
    uint32_t v = 0;
    // Gathering in unsigned keeps the shift by 24 from overflowing a signed int; FF FF FF FF comes
    // back as -1.
    for (std::size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[offset + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

void PutRec(std::span<std::byte> out, std::size_t offset, const PresetRec& rec) {
    const auto values = rec.ToArray();
    for (std::size_t i = 0; i < values.size(); ++i) PutInt(out, offset + 4 * i, values[i]);
}

PresetRec GetRec(std::span<const std::byte> in, std::size_t offset) {
    std::array<int32_t, PresetRec::kFields> values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = GetInt(in, offset + 4 * i);
    return PresetRec::FromArray(values);
}

}  // namespace

// Position gives the byte offset: bStop, at index 6, lies 24 bytes into its record. A reordering
// here needs the same one in FromArray, and moves the fields in stored data.
std::array<int32_t, PresetRec::kFields> PresetRec::ToArray() const {
    return {nPassLow, nPassHigh, nStopFreq, nStopWidth, nDisplay, bAfc,     bStop, bPass,
            bSnr,     bAvrg,     bLog,      bOutput,    bMute,    bNotcher, bLoop};
}

PresetRec PresetRec::FromArray(const std::array<int32_t, kFields>& v) {
    return {v[0], v[1], v[2],  v[3],  v[4],  v[5],  v[6], v[7],
            v[8], v[9], v[10], v[11], v[12], v[13], v[14]};
}

WindowPlacement WindowPlacement::FromGeometry(int32_t x, int32_t y, int32_t width, int32_t height,
                                              bool bMinimized, bool bMaximized) {
    WindowPlacement wp;
    wp.length = kLength;
    // Minimised wins if both flags are set.
    wp.showCmd = bMinimized ? kShowMinimized : bMaximized ? kShowMaximized : kShowNormal;
    // No explicit minimised or maximised position: the platform's "unset" value.
    wp.ptMinX = wp.ptMinY = wp.ptMaxX = wp.ptMaxY = -1;
    wp.left = x;
    wp.top = y;
    // Right and bottom are one past the last pixel: x 100 and width 800 give 900.
    wp.right = x + width;
    wp.bottom = y + height;
    return wp;
}

PresetBlock::Bytes PresetBlock::ToBytes() const {
    Bytes out{};
    PutInt(out, kOffCurMemory, m_nCurMemory);
    const std::array<int32_t, 11> wp{m_wp.length, m_wp.flags,  m_wp.showCmd, m_wp.ptMinX,
                                     m_wp.ptMinY, m_wp.ptMaxX, m_wp.ptMaxY,  m_wp.left,
                                     m_wp.top,    m_wp.right,  m_wp.bottom};
    for (std::size_t i = 0; i < wp.size(); ++i) PutInt(out, kOffWp + 4 * i, wp[i]);
    for (std::size_t k = 0; k < m_rec.size(); ++k) {
        // Record 2 starts at 48 + 60 * 2 = 168; the seventh record ends at 468, where the four
        // frequencies begin.
        PutRec(out, kOffRec + PresetRec::kBytes * k, m_rec[k]);
    }
    for (std::size_t i = 0; i < m_nQuatroSaved.size(); ++i) {
        PutInt(out, kOffQuatro + 4 * i, m_nQuatroSaved[i]);
    }
    for (std::size_t i = 0; i < m_bSaved.size(); ++i) {
        out[kOffSaved + i] = static_cast<std::byte>(static_cast<uint8_t>(m_bSaved[i]));
    }
    PutInt(out, kOffCom, m_nComSaved);
    return out;
}

// Numbers come back as stored, without a range check, and the three reserved bytes are ignored.
PresetBlock PresetBlock::FromBytes(std::span<const std::byte, kBytes> in) {
    PresetBlock block;
    block.m_nCurMemory = GetInt(in, kOffCurMemory);
    std::array<int32_t, 11> wp{};
    for (std::size_t i = 0; i < wp.size(); ++i) wp[i] = GetInt(in, kOffWp + 4 * i);
    block.m_wp = {wp[0], wp[1], wp[2], wp[3], wp[4], wp[5], wp[6], wp[7], wp[8], wp[9], wp[10]};
    for (std::size_t k = 0; k < block.m_rec.size(); ++k) {
        block.m_rec[k] = GetRec(in, kOffRec + PresetRec::kBytes * k);
    }
    for (std::size_t i = 0; i < block.m_nQuatroSaved.size(); ++i) {
        block.m_nQuatroSaved[i] = GetInt(in, kOffQuatro + 4 * i);
    }
    for (std::size_t i = 0; i < block.m_bSaved.size(); ++i) {
        // Going through uint8_t keeps the sign: byte FF becomes -1.
        block.m_bSaved[i] = static_cast<int8_t>(static_cast<uint8_t>(in[kOffSaved + i]));
    }
    block.m_nComSaved = GetInt(in, kOffCom);
    return block;
}

SoundSel::Bytes SoundSel::ToBytes() const {
    Bytes out{};
    PutInt(out, 0, nIn);
    PutInt(out, 4, nOut);
    return out;
}

SoundSel SoundSel::FromBytes(std::span<const std::byte, kBytes> in) {
    return {GetInt(in, 0), GetInt(in, 4)};
}

PresetBlock MakeFactoryBlock(const PresetRec& rec0) {
    PresetBlock block;
    // The fill must come before the changes below, which it would overwrite. Records 0, 1 and 6
    // stay equal to rec0.
    block.m_rec.fill(rec0);
    PresetRec& m2 = block.m_rec[2];
    m2.bStop = 1;
    m2.bPass = 0;
    m2.bSnr = 0;
    m2.bAvrg = 1;
    m2.bLog = 1;
    PresetRec& m3 = block.m_rec[3];
    m3.bPass = 0;
    m3.bLog = 1;
    PresetRec& m4 = block.m_rec[4];
    m4.nDisplay = 1;  // "w-falls"
    // Already so with the default rec0; set here so that it holds for any rec0.
    m4.bPass = 1;
    PresetRec& m5 = block.m_rec[5];
    m5.nDisplay = 1;
    m5.bPass = 0;
    m5.bLog = 1;
    return block;
}

}  // namespace tessaly
