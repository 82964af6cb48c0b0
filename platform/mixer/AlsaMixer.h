// The mixer service over the ALSA simple mixer: each mixer is one sound card, its capture side
// is the one destination (the wave-in destination), and the card's recording sources are that
// destination's source lines, each with one mute control.
//
// Cards show their microphone and line inputs in one of three ways, all served here:
//  - elements with their own capture switch ("Mic", "Line"): muted is the capture switch off;
//    elements that only have playback switches (the analogue loop-back) are not sources;
//  - the items of a "Capture Source" enumeration, which alsa-lib turns into capture-exclusive
//    elements: unmuting one selects it, muting one changes nothing (another must be selected);
//  - an "Input Source" enumeration that stays one element: each item is a source line;
//    unmuting it selects the item, muting it changes nothing.
// The element named "Capture" is the destination's own line. Error numbers are the system's
// error numbers (errno values).
//
// A card is opened on first use and kept open; pending element events are taken in before every
// read or write, so changes made by other programs are seen.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mixer/Mixer.h"
#include "platform/sound/PulseDevices.h"

namespace tessaly {

class CAlsaMixer : public IMixerService {
  public:
    /// devices[m] is the ALSA control device of mixer m ("hw:1", or any configured name); an
    /// empty name is a mixer with nothing to control: it answers with no destinations.
    explicit CAlsaMixer(std::vector<std::string> devices);
    ~CAlsaMixer() override;
    CAlsaMixer(const CAlsaMixer&) = delete;
    CAlsaMixer& operator=(const CAlsaMixer&) = delete;

    uint32_t mixerGetNumDevs() override;
    MMRESULT mixerGetDevCaps(uint32_t mixerId, MixerCaps* caps) override;
    MMRESULT mixerGetLineInfo(uint32_t mixerId, MixerLine* line, MixerLineQuery query) override;
    MMRESULT mixerGetLineControls(uint32_t mixerId, uint32_t lineId,
                                  std::vector<MixerControl>* controls) override;
    MMRESULT mixerGetControlDetails(uint32_t mixerId, uint32_t controlId, int32_t* value) override;
    MMRESULT mixerSetControlDetails(uint32_t mixerId, uint32_t controlId, int32_t value) override;
    std::string LastErrorDetail() override { return m_strLastError; }

    /// Line identifier of the destination; source s of it has the identifier s.
    static constexpr uint32_t kDestinationLineId = 0xFFFF0000;

    struct Card;
    struct Control;

  private:
    Card* OpenCard(uint32_t mixerId, MMRESULT* result);
    /// Finds the element behind control controlId of mixer mixerId, with the changes other
    /// programs made taken in, and runs op on it; op returns an ALSA error code. A card whose
    /// element has gone, or which has gone itself, is forgotten, so the next call reads it again.
    MMRESULT OnControl(uint32_t mixerId, uint32_t controlId,
                       const std::function<int(const Control&)>& op);
    MMRESULT Fail(int error, std::string detail);
    void Forget(uint32_t mixerId);

    std::vector<std::string> m_devices;
    std::vector<std::unique_ptr<Card>> m_cards;
    std::string m_strLastError;
};

/// The ALSA control device of card number card ("hw:N"); empty for a negative number.
std::string MixerDeviceOfCard(int card);

/// Stands, in a list of card numbers, for the card behind the sound server's default source.
constexpr int kDefaultSourceCard = -2;

/// The mixer devices of the wave input devices: cards[m] is the ALSA card number of input device
/// m, kDefaultSourceCard for the system's default device, or -1 where no card is behind it (its
/// mixer then stays empty).
std::vector<std::string> MixerDevicesOf(const std::vector<int>& cards);

/// The numbers of the ALSA cards that can record, in the order of their numbers.
std::vector<int> AlsaCaptureCards();

/// The ALSA card number behind the sound server's default source, or -1 when no sound server
/// answers or its default source is not on an ALSA card (a network or virtual source, or the
/// monitor of an output).
int DefaultSourceCard();

/// The ALSA card behind the default source of the server's answer, or -1 when it has none or
/// it is not on a card.
int DefaultSourceCardOf(const ServerDevices& server);

}  // namespace tessaly
