// What the memories M1 to M5 and the saved settings hold, and their exact byte layout.
//
// A memory (PresetRec) is fifteen signed 32-bit little-endian integers, 60 bytes. The settings
// block (PresetBlock, 496 bytes) holds the last recalled memory's number, the main window's
// placement, seven memories (0: state after "Reset", 1 to 5: M1 to M5, 6: the last run), the
// four-filter frequencies, five "General setup" flags and the PTT port. SoundSel (8 bytes)
// holds the chosen input and output sound cards. These layouts are what the settings store
// keeps byte for byte, so they are written and read field by field, never by copying memory.
//
// Plain data, no Qt: the main dialog fills a PresetRec from its controls and gives one back
// to them; the settings store reads and writes the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessaly {

/// One memory, in the order of its bytes.
struct PresetRec {
    int32_t nPassLow = 0;    ///< 0: lower pass-band edge, Hz (slider 1002)
    int32_t nPassHigh = 0;   ///< 1: upper pass-band edge, Hz (slider 1007)
    int32_t nStopFreq = 0;   ///< 2: band-stop centre, Hz (slider 1059)
    int32_t nStopWidth = 0;  ///< 3: band-stop width, Hz (spin 1070)
    int32_t nDisplay = 0;    ///< 4: selected index of list 1113
    int32_t bAfc = 0;        ///< 5: "AFC"
    int32_t bStop = 0;       ///< 6: "stop"
    int32_t bPass = 0;       ///< 7: "pass"
    int32_t bSnr = 0;        ///< 8: "S/N"
    int32_t bAvrg = 0;       ///< 9: "avrg" (checked: averaging on)
    int32_t bLog = 0;        ///< 10: "log"
    int32_t bOutput = 0;     ///< 11: "Output" (checked: the display shows the output)
    int32_t bMute = 0;       ///< 12: "Mute"
    int32_t bNotcher = 0;    ///< 13: "Notcher"
    int32_t bLoop = 0;       ///< 14: "loop" (m_bLoop)

    static constexpr std::size_t kBytes = 60;
    static constexpr std::size_t kFields = 15;

    /// The fields in their stored order, by index.
    std::array<int32_t, kFields> ToArray() const;
    static PresetRec FromArray(const std::array<int32_t, kFields>& values);

    friend bool operator==(const PresetRec&, const PresetRec&) = default;
};

/// The main window's placement, eleven 32-bit values as the platform's WINDOWPLACEMENT.
struct WindowPlacement {
    int32_t length = 0;
    int32_t flags = 0;
    int32_t showCmd = 0;
    int32_t ptMinX = 0, ptMinY = 0;
    int32_t ptMaxX = 0, ptMaxY = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;  ///< the normal-position rectangle

    static constexpr int32_t kLength = 44;
    static constexpr int32_t kShowNormal = 1, kShowMinimized = 2, kShowMaximized = 3;

    /// The placement of a window whose normal (restored) geometry is the rectangle given.
    static WindowPlacement FromGeometry(int32_t x, int32_t y, int32_t width, int32_t height,
                                        bool bMinimized = false, bool bMaximized = false);

    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

inline constexpr int kMemories = 7;  ///< records 0 to 6
inline constexpr int kLastRunMemory = 6;
inline constexpr int kSavedFlags = 5;

/// Indices of the "General setup" flags in m_bSaved.
enum SavedFlag : int {
    kSavedTxSpeechProc = 0,  ///< "&Tx speech proc"
    kSavedTxOnPn = 1,        ///< "go Tx on Pn"
    kSavedScroll = 2,        ///< "Scroll"
    kSavedHorizontal = 3,    ///< "Horizontal"
    kSavedShiftFilter = 4,   ///< "shift Filter"
};

/// The settings block, stored whole as "m_preSet".
struct PresetBlock {
    int32_t m_nCurMemory = 0;  ///< 0 after "Reset", 1..5 after M1..M5, 6 after start-up
    WindowPlacement m_wp;
    std::array<PresetRec, kMemories> m_rec{};
    std::array<int32_t, 4> m_nQuatroSaved{};     ///< F1..F4 of the four-filter display, Hz
    std::array<int8_t, kSavedFlags> m_bSaved{};  ///< low bytes of the setup check values
    int32_t m_nComSaved = 0;                     ///< 0 none, 1..4 COM1..COM4

    static constexpr std::size_t kBytes = 496;
    // Offsets of the fields in the stored block.
    static constexpr std::size_t kOffCurMemory = 0, kOffWp = 4, kOffRec = 48, kOffQuatro = 468,
                                 kOffSaved = 484, kOffReserved = 489, kOffCom = 492;

    using Bytes = std::array<std::byte, kBytes>;
    Bytes ToBytes() const;  ///< reserved bytes written as 0
    static PresetBlock FromBytes(std::span<const std::byte, kBytes> bytes);

    friend bool operator==(const PresetBlock&, const PresetBlock&) = default;
};

/// The chosen sound cards, stored as "m_preSet_snd".
struct SoundSel {
    int32_t nIn = 0;   ///< index of the input sound card
    int32_t nOut = 0;  ///< index of the output sound card

    static constexpr std::size_t kBytes = 8;
    using Bytes = std::array<std::byte, kBytes>;
    Bytes ToBytes() const;
    static SoundSel FromBytes(std::span<const std::byte, kBytes> bytes);

    friend bool operator==(const SoundSel&, const SoundSel&) = default;
};

/// Record 0 as "Reset" leaves the controls with the window's initial check states.
inline constexpr PresetRec kResetRecord{300, 2700, 2000, 100, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

/// The factory set-up of the memories: record 0 is rec0 (the controls right after "Reset"),
/// records 1 to 6 are copies of it with the factory changes for M2 to M5. Everything else
/// of the block is 0.
PresetBlock MakeFactoryBlock(const PresetRec& rec0 = kResetRecord);

}  // namespace tessaly
