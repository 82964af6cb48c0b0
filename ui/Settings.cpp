/*
 * Carries the program's settings between its own structures and one registry-style key kept in a
 * file. CSettingsStore::Read loads the key and hands it to the Take functions; where a value is
 * missing the caller's defaults generally stand, so they must be in place beforehand. Write loads
 * the key again, replaces values through the Put functions and saves the file. StoreSetup and
 * LoadSetup translate the setup to and from the preset block, and the Choose functions settle
 * which saved port and sound cards still apply. Two start-up requests are held in variables here,
 * apart from the key.
 */
#include "ui/Settings.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/threads/MessageBox.h"

namespace tessaly {
namespace {

// These names are part of the stored format: renaming one leaves the values users have already
// saved unread.
constexpr const char* kValuePreSet = "m_preSet";
constexpr const char* kValueSoundSel = "m_preSet_snd";
constexpr const char* kValueInName = "m_preSet_snd_in";
constexpr const char* kValueOutName = "m_preSet_snd_out";
constexpr const char* kValueTestValue = "iTestValue";
constexpr const char* kValueTestStr = "iTestStr";
constexpr const char* kValueCat = "m_pttCat";
constexpr const char* kValueCatModel = "m_pttCatModel";
constexpr const char* kValueCatPort = "m_pttCatPort";
constexpr const char* kValueCatBaud = "m_pttCatBaud";
constexpr const char* kValueNr = "m_nr";
constexpr const char* kValueNrDepth = "m_nrDepth";
constexpr const char* kValueLowLatency = "m_lowLatency";
constexpr const char* kValueRigLink = "m_rigLink";
constexpr const char* kValueRigPolls = "m_rigPolls";
constexpr const char* kValueRigCwPitch = "m_rigCwPitch";
// Per mode group, in RigModeGroup's order.
constexpr std::array<const char*, kRigModeGroups> kValueRigMemory{
    "m_rigMemoryCw", "m_rigMemorySsb",  "m_rigMemoryAm",
    "m_rigMemoryFm", "m_rigMemoryData", "m_rigMemoryOther"};
constexpr std::array<const char*, kRigModeGroups> kValueRigFollow{
    "m_rigFollowCw", "m_rigFollowSsb",  "m_rigFollowAm",
    "m_rigFollowFm", "m_rigFollowData", "m_rigFollowOther"};

// Set by RequestLowLatency and not cleared again; being atomic, it can be read from another thread
// without a lock.
std::atomic<bool> g_bLowLatencyRequested{false};
// Written before the main dialog starts, read by it on the same thread.
std::optional<CatPttSettings> g_rigLinkRequested;

// A stored 32-bit number; a value of another type or length gives nothing.
std::optional<int32_t> ReadDword(const CSettingsKey& key, const char* name) {
    const RegValue* value = key.Find(name);
    if (value == nullptr || value->type != RegType::Dword || value->data.size() != 4) return {};
    uint32_t v = 0;
    // Assembled from the lowest byte up, whatever the machine's own byte order: 58 02 00 00
    // becomes 0x258, which is 600.
    for (std::size_t i = 0; i < 4; ++i) v |= std::to_integer<uint32_t>(value->data[i]) << (8 * i);
    // A stored number above 0x7fffffff comes out negative, so callers that check a lower bound of
    // 0 or more reject it.
    return static_cast<int32_t>(v);
}

// A negative index turns into a huge unsigned one, so the single comparison covers both ends: -1
// or 3 in a list of three gives an empty name.
std::string NameOf(std::span<const std::string> names, int32_t index) {
    return static_cast<uint32_t>(index) < names.size() ? names[static_cast<std::size_t>(index)]
                                                       : std::string();
}

// A stored string up to its first zero; a value that is not a string gives nothing.
std::string ReadString(const CSettingsKey& key, const char* name) {
    const RegValue* value = key.Find(name);
    if (value == nullptr || value->type != RegType::Sz) return {};
    std::string text;
    // A value without a terminating zero is taken whole.
    for (std::byte b : value->data) {
        if (b == std::byte{0}) break;
        text.push_back(static_cast<char>(b));
    }
    return text;
}

// Finds a saved card in today's list. Without a saved name the index alone decides. With one, the
// saved index wins if it still carries that name, which keeps the right one of two cards named
// alike; otherwise the first card of that name is taken. A card saved as number 1 and now listed
// first gives 0. A name no longer listed gives nothing, even if the index is in range, so another
// card is not picked by accident.
std::optional<int32_t> FindCard(int32_t saved, const std::string& name,
                                std::span<const std::string> names) {
    const bool inRange = static_cast<uint32_t>(saved) < names.size();
    if (name.empty()) return inRange ? std::optional(saved) : std::nullopt;
    if (inRange && names[static_cast<std::size_t>(saved)] == name) return saved;
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<int32_t>(it - names.begin());
}

}  // namespace

// Renames the file to the first free name of ".bad", ".bad.2", up to ".bad.1000" and returns that
// name. Nothing is returned when all are taken or the rename fails for another reason.
std::optional<std::filesystem::path> SetAside(const std::filesystem::path& file) {
    for (int n = 1; n <= 1000; ++n) {
        std::filesystem::path kept = file;
        kept += n == 1 ? std::string(".bad") : ".bad." + std::to_string(n);
        // Never over an earlier one: the rename refuses an existing name.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
            return kept;
        }
        if (errno == EEXIST) continue;
        // EINVAL and ENOSYS are how an unsupported no-replace rename shows itself. Another error,
        // such as a missing permission, would not be cured by trying the next name, so the search
        // ends.
        if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
        // A file system without that kind of rename: a second name, then the first one goes.
        if (::link(file.c_str(), kept.c_str()) == 0) {
            ::unlink(file.c_str());
            return kept;
        }
        // link refuses an existing name as well, so this way too moves on to the next number
        // rather than overwriting.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// The version is part of the key's name, so changing it makes the program look past settings saved
// under the old one. Instance 2 gets a name ending in "\2", a key of its own.
std::string SettingsKeyName(int nInstance) {
    char name[64];
    std::snprintf(name, sizeof name, "Software\\Quillon\\v1.0.9\\%d", nInstance);
    return name;
}

std::filesystem::path SettingsFolder(const std::filesystem::path& root) { return root / "Quillon"; }

SerialRoots UserSerialRoots(const std::filesystem::path& root) {
    SerialRoots roots;
    roots.assignments = SettingsFolder(root) / "com-ports";
    return roots;
}

void StoreSetup(const SavedSetup& setup, std::span<const std::string> devIn,
                std::span<const std::string> devOut, PresetBlock& block, SoundSel& sel,
                SoundNames& names) {
    block.m_nQuatroSaved = setup.m_nQuatroFreq;
    // The order must match the kSaved indices by which LoadSetup reads the flags, or they would
    // come back exchanged.
    const std::array<int32_t, kSavedFlags> flags{setup.m_chkTxSpeechProc, setup.m_chkTxOnPn,
                                                 setup.m_chkScroll, setup.m_chkHorizontal,
                                                 setup.m_chkShiftFilter};
    for (std::size_t i = 0; i < flags.size(); ++i) {
        // Only the low byte is kept: 1 stays 1 and -1 is stored as 0xFF, but 256 would be stored
        // as 0.
        block.m_bSaved[i] = static_cast<int8_t>(static_cast<uint8_t>(flags[i] & 0xff));
    }
    block.m_nComSaved = setup.m_nComPort;
    sel = {setup.m_nDevInSel, setup.m_nDevOutSel};
    // The names go along with the indices because a card's position in the list can change between
    // starts; ChooseSoundCards finds it again by name.
    names = {NameOf(devIn, setup.m_nDevInSel), NameOf(devOut, setup.m_nDevOutSel)};
}

// The flag bytes widen with their sign, as they always have: a damaged 0xFF reads as -1.
// NOLINTBEGIN(bugprone-signed-char-misuse)
void LoadSetup(const PresetBlock& block, SavedSetup& setup) {
    // The saved COM port and sound cards are not copied here: ChooseComPort and ChooseSoundCards
    // first check them against what the machine has.
    setup.m_nQuatroFreq = block.m_nQuatroSaved;
    setup.m_chkTxSpeechProc = block.m_bSaved[kSavedTxSpeechProc];
    setup.m_chkTxOnPn = block.m_bSaved[kSavedTxOnPn];
    setup.m_chkScroll = block.m_bSaved[kSavedScroll];
    setup.m_chkHorizontal = block.m_bSaved[kSavedHorizontal];
    setup.m_chkShiftFilter = block.m_bSaved[kSavedShiftFilter];
}
// NOLINTEND(bugprone-signed-char-misuse)

int32_t ChooseComPort(int32_t nComSaved, int32_t nProbed,
                      const std::function<bool(int)>& isRs232Port) {
    // A saved 0 is returned as it is, without a port check and without falling back to the probed
    // port. For another number the probed port steps in only when the check fails.
    if (nComSaved == 0) return 0;
    return isRs232Port(nComSaved) ? nComSaved : nProbed;
}

void ChooseSoundCards(const SoundSel& saved, const SoundNames& names,
                      std::span<const std::string> devIn, std::span<const std::string> devOut,
                      int32_t& nDevInSel, int32_t& nDevOutSel) {
    const auto in = FindCard(saved.nIn, names.strIn, devIn);
    const auto out = FindCard(saved.nOut, names.strOut, devOut);
    // Both cards or neither: if one cannot be found, both selections keep the values the caller
    // gave them, so a saved card is not paired with an unrelated one.
    if (in && out) {
        nDevInSel = *in;
        nDevOutSel = *out;
    }
}

void TakeSettings(const CSettingsKey& key, PresetBlock& block, SoundSel& sel, SoundNames& names) {
    PresetBlock::Bytes blockBytes = block.ToBytes();
    // The block is replaced only on Ok; with another result the caller's values stay.
    if (key.Read(kValuePreSet, blockBytes) == CSettingsKey::Query::Ok) {
        block = PresetBlock::FromBytes(blockBytes);
    }
    SoundSel::Bytes selBytes = sel.ToBytes();
    if (key.Read(kValueSoundSel, selBytes) == CSettingsKey::Query::Ok) {
        sel = SoundSel::FromBytes(selBytes);
    }
    // Unlike the two blocks, the names are always replaced. One that is missing becomes empty,
    // which makes FindCard go by the index alone.
    names = {ReadString(key, kValueInName), ReadString(key, kValueOutName)};
}

// Reads the CAT choice and returns the names of values that are present but unusable. If the list
// is not empty, CAT has been switched off in cat, while the values that could be read stay in its
// settings.
std::vector<std::string> TakeCatPtt(const CSettingsKey& key, SavedCatPtt& cat) {
    std::vector<std::string> lost;
    // A value that is simply absent is not lost: a file saved without CAT settings must load
    // without a warning.
    const auto note = [&](const char* name) {
        if (key.Find(name) != nullptr) lost.emplace_back(name);
    };
    const std::optional<int32_t> on = ReadDword(key, kValueCat);
    if (on) {
        cat.bCat = *on != 0 ? 1 : 0;
    } else {
        note(kValueCat);
    }
    if (auto v = ReadDword(key, kValueCatModel); v && *v > 0) {
        cat.settings.nRigModel = *v;
    } else {
        note(kValueCatModel);
    }
    // Empty as well when the value is not a string.
    if (std::string port = ReadString(key, kValueCatPort); !port.empty()) {
        cat.settings.strPort = std::move(port);
    } else {
        // An empty port that was stored counts as lost here; the check at the end forgives it when
        // CAT is off.
        note(kValueCatPort);
    }
    if (auto v = ReadDword(key, kValueCatBaud); v && *v >= 0) {
        cat.settings.nBaud = *v;
    } else {
        note(kValueCatBaud);
    }
    // A CAT choice known to be off keys nothing, whatever its other values hold.
    const bool switchLost = !lost.empty() && lost.front() == kValueCat;
    // The switch is read first, so if it was lost its name is at the front. CAT saved as off with
    // an empty port returns nothing, whereas CAT on with a damaged speed returns that one name. A
    // lost switch is reported whatever cat held, since the user's choice is then unknown.
    if (lost.empty() || (cat.bCat == 0 && !switchLost)) return {};
    cat.bCat = 0;
    return lost;
}

void PutCatPtt(CSettingsKey& key, const SavedCatPtt& cat) {
    key.SetDword(kValueCat, cat.bCat != 0 ? 1U : 0U);
    key.SetDword(kValueCatModel, static_cast<uint32_t>(cat.settings.nRigModel));
    key.SetString(kValueCatPort, cat.settings.strPort);
    key.SetDword(kValueCatBaud, static_cast<uint32_t>(cat.settings.nBaud));
}

void TakeNoiseReduction(const CSettingsKey& key, SavedNoiseReduction& nr) {
    if (auto v = ReadDword(key, kValueNr)) nr.bOn = *v != 0 ? 1 : 0;
    // The depth is judged apart from the switch: one out of range leaves the caller's depth but
    // does not undo the on or off just read.
    if (auto v = ReadDword(key, kValueNrDepth); v && *v >= kNrDepthMin && *v <= kNrDepthMax) {
        nr.nDepth = *v;
    }
}

void PutNoiseReduction(CSettingsKey& key, const SavedNoiseReduction& nr) {
    key.SetDword(kValueNr, nr.bOn != 0 ? 1U : 0U);
    key.SetDword(kValueNrDepth, static_cast<uint32_t>(nr.nDepth));
}

void TakeRigLink(const CSettingsKey& key, RigLinkSettings& link) {
    const auto take = [&key](const char* name, int32_t& field, int32_t low, int32_t high) {
        // Both bounds are inclusive, and a value outside them is dropped rather than clamped: 20
        // polls a second leaves the caller's number, not 10.
        if (auto v = ReadDword(key, name); v && *v >= low && *v <= high) field = *v;
    };
    if (auto v = ReadDword(key, kValueRigLink)) link.bOn = *v != 0 ? 1 : 0;
    take(kValueRigPolls, link.nPollsPerSecond, kRigPollsMin, kRigPollsMax);
    take(kValueRigCwPitch, link.nCwPitchHz, kRigPitchMin, kRigPitchMax);
    for (std::size_t g = 0; g < kValueRigMemory.size(); ++g) {
        take(kValueRigMemory[g], link.nMemory[g], 0, 5);
        // Any nonzero number counts as on and becomes 1, so a changed flag is not seen merely
        // because two nonzero values differ.
        if (auto v = ReadDword(key, kValueRigFollow[g])) link.bFollow[g] = *v != 0 ? 1 : 0;
    }
}

void PutRigLink(CSettingsKey& key, const RigLinkSettings& link) {
    key.SetDword(kValueRigLink, link.bOn != 0 ? 1U : 0U);
    // Numbers are written as they stand; TakeRigLink checks their ranges when they are read back.
    key.SetDword(kValueRigPolls, static_cast<uint32_t>(link.nPollsPerSecond));
    key.SetDword(kValueRigCwPitch, static_cast<uint32_t>(link.nCwPitchHz));
    for (std::size_t g = 0; g < kValueRigMemory.size(); ++g) {
        key.SetDword(kValueRigMemory[g], static_cast<uint32_t>(link.nMemory[g]));
        key.SetDword(kValueRigFollow[g], link.bFollow[g] != 0 ? 1U : 0U);
    }
}

void RequestRigLink(std::optional<CatPttSettings> rig) { g_rigLinkRequested = std::move(rig); }
// Hands out a copy, so the request stays in place for a later call.
std::optional<CatPttSettings> RigLinkRequested() { return g_rigLinkRequested; }

void RequestLowLatency() { g_bLowLatencyRequested.store(true); }
bool LowLatencyRequested() { return g_bLowLatencyRequested.load(); }

// The initialiser of m_file uses m_strKey, and members are initialised in the order the class
// declares them, so m_strKey must be declared first. When FileOf gives no path for the key,
// "settings.reg" under root is used.
CSettingsStore::CSettingsStore(const std::filesystem::path& root, int nInstance)
    : m_strKey(SettingsKeyName(nInstance)),
      m_file(CSettingsKey::FileOf(root, m_strKey).value_or(root / "settings.reg")) {}

// On FirstStart and Unreadable none of the arguments is touched, so the caller goes on with the
// defaults it passed in. A null pointer means the caller does not want that group of settings.
CSettingsStore::Load CSettingsStore::Read(PresetBlock& block, SoundSel& sel, SoundNames& names,
                                          SavedCatPtt* cat, SavedNoiseReduction* nr,
                                          int32_t* lowLatency, RigLinkSettings* rigLink) const {
    CSettingsKey key;
    switch (key.Load(m_file)) {
        case CSettingsKey::Status::Missing:
            return Load::FirstStart;
        case CSettingsKey::Status::Unreadable: {
            // Kept for the user to look at rather than overwritten by the first-start save,
            // under a name no earlier damaged file holds.
            const std::optional<std::filesystem::path> kept = SetAside(m_file);
            // Shown after the rename, so it can tell the user either where the file went or that
            // it is still in place and will be replaced.
            ShowMessageBox(kept ? "The settings file " + m_file.string() +
                                      " could not be read. It has been kept as " + kept->string() +
                                      "; the program starts with its factory "
                                      "settings."
                                : "The settings file " + m_file.string() +
                                      " could not be read, nor renamed. The program starts with "
                                      "its factory settings and replaces it when it saves.",
                           kSaveFailedCaption, MsgIcon::Warning);
            return Load::Unreadable;
        }
        case CSettingsKey::Status::Opened:
            break;
    }
    TakeSettings(key, block, sel, names);
    if (cat != nullptr) {
        // Said at once: otherwise "Tx" would go on showing "TX" with no rig keyed, and the
        // next save would replace the values, without a word either time.
        if (const std::vector<std::string> lost = TakeCatPtt(key, *cat); !lost.empty()) {
            // TakeCatPtt has already switched CAT off by now; the box names the values concerned
            // so the user knows what to set again.
            std::string list;
            for (const std::string& name : lost) list += (list.empty() ? "" : ", ") + name;
            ShowMessageBox("The settings file " + m_file.string() +
                               " holds PTT settings that could not be read (" + list +
                               "). PTT by CAT (Hamlib) is off: choose it again in "
                               "\"General setup\".",
                           kSaveFailedCaption, MsgIcon::Warning);
        }
    }
    if (nr != nullptr) TakeNoiseReduction(key, *nr);
    if (auto v = ReadDword(key, kValueLowLatency); v && lowLatency != nullptr) {
        *lowLatency = *v != 0 ? 1 : 0;
    }
    if (rigLink != nullptr) TakeRigLink(key, *rigLink);
    return Load::Loaded;
}

// Returns false after telling the user that saving failed, so the caller need not show a message
// of its own.
bool CSettingsStore::Write(const PresetBlock& block, const SoundSel& sel, const SoundNames& names,
                           const SavedCatPtt* cat, const SavedNoiseReduction* nr,
                           const int32_t* lowLatency, const RigLinkSettings* rigLink) const {
    // Values of the key this program does not write stay as they were.
    CSettingsKey key;
    // The key must be loaded before the first Set. The status is not examined, so a first save
    // goes ahead where there is no file yet.
    key.Load(m_file);
    key.Set(kValuePreSet, RegType::Binary, block.ToBytes());
    key.Set(kValueSoundSel, RegType::Binary, sel.ToBytes());
    key.SetDword(kValueTestValue, kTestValue);
    key.SetString(kValueTestStr, kTestStr);
    key.SetString(kValueInName, names.strIn);
    key.SetString(kValueOutName, names.strOut);
    // A null pointer here leaves that group as it was loaded, so a caller that does not handle it
    // does not erase it.
    if (cat != nullptr) PutCatPtt(key, *cat);
    if (nr != nullptr) PutNoiseReduction(key, *nr);
    if (lowLatency != nullptr) key.SetDword(kValueLowLatency, *lowLatency != 0 ? 1U : 0U);
    if (rigLink != nullptr) PutRigLink(key, *rigLink);
    std::string error;
    if (key.Save(m_file, m_strKey, &error)) return true;
    ShowMessageBox(kSaveFailedText, kSaveFailedCaption, MsgIcon::Error, error);
    return false;
}

}  // namespace tessaly
