// The saved settings: the key "Software\Quillon\v1.0.9\<instance>" of the per-user settings
// store with the settings block "m_preSet", the sound-card choice "m_preSet_snd", the names of
// the chosen sound cards, and the two fixed values "iTestValue" and "iTestStr".
//
// The main dialog drives the sequence (factory set-up, read, hand-over to "General setup",
// recall; at exit store and write); this file gives it the store operations and the
// conversions between the block and the "General setup" values, free of Qt so that a test or
// the fuzzer can run them alone.
//
// Sound cards are renumbered when USB devices come and go, and audio meant for the speaker
// must never reach the transmitter's input; so beside SoundSel's indices the device names are
// kept ("m_preSet_snd_in", "m_preSet_snd_out"), and a saved index whose name no longer matches
// is looked up by name.
//
// The choice of PTT by CAT command (Hamlib) is kept in values of its own beside the block
// ("m_pttCat", "m_pttCatModel", "m_pttCatPort", "m_pttCatBaud"); the block's PTT port is then 0.
// Noise reduction on receive ("NR" and its depth) is kept the same way ("m_nr", "m_nrDepth"),
// and so is "Low latency" ("m_lowLatency", off when missing), and the rig link (values named
// "m_rig..."; an older file without them loads with the link off).
//
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "display/DisplaySettings.h"
#include "dsp/NoiseReducer.h"
#include "platform/ptt/CatPtt.h"
#include "platform/ptt/SerialPorts.h"
#include "platform/system/SettingsStore.h"
#include "ui/Presets.h"
#include "ui/RigFollow.h"

namespace tessaly {

/// The settings key for an instance number (1 with the single-instance rule).
std::string SettingsKeyName(int nInstance);

inline constexpr const char* kSaveFailedText = "Could not save preferences to registry.";
inline constexpr const char* kSaveFailedCaption = "Quillon filter";
inline constexpr uint32_t kTestValue = 10;
inline constexpr const char* kTestStr = "%SystemRoot%\\System\\SamplApp.dll";

/// The folder beside the settings keys below root that holds the program's own files (the
/// display window's place, the last folder, the COM numbers): root/Quillon.
std::filesystem::path SettingsFolder(const std::filesystem::path& root);

/// Where the machine's serial ports are looked up, with the COM number assignments kept in
/// the settings folder (SettingsFolder(root)/com-ports).
SerialRoots UserSerialRoots(const std::filesystem::path& root = CSettingsKey::UserRoot());

/// Names of the chosen input and output sound cards; empty when none was chosen.
struct SoundNames {
    std::string strIn;
    std::string strOut;
    friend bool operator==(const SoundNames&, const SoundNames&) = default;
};

/// The "General setup" values the settings keep, named as the set-up object's members.
struct SavedSetup {
    std::array<int32_t, 4> m_nQuatroFreq = CQuatroSettings{}.m_nQuatroFreq;
    int32_t m_chkTxSpeechProc = 0;
    int32_t m_chkTxOnPn = 0;
    int32_t m_chkScroll = 0;
    int32_t m_chkHorizontal = 0;
    int32_t m_chkShiftFilter = 1;
    int32_t m_nDevInSel = 0;
    int32_t m_nDevOutSel = 0;
    int32_t m_nComPort = 0;
    friend bool operator==(const SavedSetup&, const SavedSetup&) = default;
};

/// The part of storing the last-run memory that concerns "General setup": the four-filter
/// frequencies, the five flags (their low bytes), the PTT port, the sound-card indices and
/// the names of the cards they choose (devIn, devOut: the names the lists hold).
void StoreSetup(const SavedSetup& setup, std::span<const std::string> devIn,
                std::span<const std::string> devOut, PresetBlock& block, SoundSel& sel,
                SoundNames& names);

/// Hands the loaded four-filter frequencies and flags (each byte widened with its sign) to
/// "General setup". The port and the sound cards are chosen by ChooseComPort and
/// ChooseSoundCards.
void LoadSetup(const PresetBlock& block, SavedSetup& setup);

/// The PTT port after loading: 0 when none was saved; the saved port if it is a port now;
/// otherwise the start-up probe's choice.
int32_t ChooseComPort(int32_t nComSaved, int32_t nProbed,
                      const std::function<bool(int)>& isRs232Port);

/// The sound cards after loading. Each saved card is found by its name: at its saved index
/// when the name still matches there, else wherever the name is now. Without a saved name
/// the saved index is taken when it is below the number of devices (compared unsigned, so a
/// negative index fails). Only when both cards are found do the selections change; otherwise
/// they keep their start-up values.
void ChooseSoundCards(const SoundSel& saved, const SoundNames& names,
                      std::span<const std::string> devIn, std::span<const std::string> devOut,
                      int32_t& nDevInSel, int32_t& nDevOutSel);

/// Whether PTT goes by CAT command, and to which rig.
struct SavedCatPtt {
    int32_t bCat = 0;
    CatPttSettings settings;
    friend bool operator==(const SavedCatPtt&, const SavedCatPtt&) = default;
};

/// Takes the CAT values of a read key; a value that is missing keeps what cat held. A value that
/// is there but cannot be taken (another type or size, a model below 1, an empty port, a
/// negative speed) keeps it too. When that leaves the choice unknown (the CAT switch itself
/// could not be read, or the CAT choice is on with any other value lost), PTT by CAT is turned
/// off, rather than keying a rig the user may not have chosen, and the names of the values
/// that could not be read are returned for a message; otherwise nothing is returned.
std::vector<std::string> TakeCatPtt(const CSettingsKey& key, SavedCatPtt& cat);

/// Puts the CAT values into a key.
void PutCatPtt(CSettingsKey& key, const SavedCatPtt& cat);

/// The "NR" switch and its depth in dB.
struct SavedNoiseReduction {
    int32_t bOn = 0;
    int32_t nDepth = kNrDepthDefault;
    friend bool operator==(const SavedNoiseReduction&, const SavedNoiseReduction&) = default;
};

/// Takes the noise-reduction values of a read key; a value that is missing, of another type,
/// or a depth outside 6..20 keeps what nr held.
void TakeNoiseReduction(const CSettingsKey& key, SavedNoiseReduction& nr);

/// Puts the noise-reduction values into a key.
void PutNoiseReduction(CSettingsKey& key, const SavedNoiseReduction& nr);

/// Takes the rig link's values of a read key; a value that is missing, of another type or out of
/// its range keeps what link held (so an older file leaves the link off).
void TakeRigLink(const CSettingsKey& key, RigLinkSettings& link);

/// Puts the rig link's values into a key.
void PutRigLink(CSettingsKey& key, const RigLinkSettings& link);

/// The command line named a rig to follow for this run (tessaly --rig=MODEL,PORT[,BAUD]):
/// loading the settings turns the rig link on to it, as the user would in "General setup",
/// without saving it. Set before the main dialog starts.
void RequestRigLink(std::optional<CatPttSettings> rig);
std::optional<CatPttSettings> RigLinkRequested();

/// The command line asked for "Low latency" (tessaly --low-latency): loading the settings turns
/// it on as the user would in "General setup". Set before the main dialog starts.
void RequestLowLatency();
bool LowLatencyRequested();

/// Takes the values of a read key into the block, the sound-card choice and the names. A
/// value that fits fills its length from the start (the rest keeps what it held); a longer
/// value, or one that is missing, is not taken.
void TakeSettings(const CSettingsKey& key, PresetBlock& block, SoundSel& sel, SoundNames& names);

/// Renames a file that cannot be read to "<file>.bad", or "<file>.bad.2", ".bad.3" ... when
/// earlier ones exist, never replacing one. The name it got, or nothing when it could not be
/// renamed.
std::optional<std::filesystem::path> SetAside(const std::filesystem::path& file);

/// The settings key of one instance in the per-user store.
class CSettingsStore {
  public:
    enum class Load {
        Loaded,      ///< the key exists; its values were taken
        FirstStart,  ///< no key yet
        Unreadable,  ///< the key's file could not be parsed (or was too big); it was set aside
                     ///< (SetAside) with a message naming the kept file, and the start goes on
                     ///< as a first start
    };

    explicit CSettingsStore(const std::filesystem::path& root = CSettingsKey::UserRoot(),
                            int nInstance = 1);

    /// Reads the key into block, sel and names (see TakeSettings), the CAT choice when cat is
    /// given, the noise reduction when nr is and "Low latency" (0 or 1) when lowLatency is; a
    /// value that is missing or of another type keeps what the caller's held; the rig link when
    /// rigLink is given. A CAT choice
    /// that could not be read whole is turned off with a message (see TakeCatPtt).
    Load Read(PresetBlock& block, SoundSel& sel, SoundNames& names, SavedCatPtt* cat = nullptr,
              SavedNoiseReduction* nr = nullptr, int32_t* lowLatency = nullptr,
              RigLinkSettings* rigLink = nullptr) const;

    /// Writes the key, replacing its file atomically. When it cannot be written, shows
    /// "Could not save preferences to registry." (caption "Quillon filter", error icon),
    /// keeps the old file, and returns false.
    bool Write(const PresetBlock& block, const SoundSel& sel, const SoundNames& names,
               const SavedCatPtt* cat = nullptr, const SavedNoiseReduction* nr = nullptr,
               const int32_t* lowLatency = nullptr, const RigLinkSettings* rigLink = nullptr) const;

    const std::filesystem::path& File() const { return m_file; }

  private:
    std::string m_strKey;
    std::filesystem::path m_file;
};

}  // namespace tessaly
