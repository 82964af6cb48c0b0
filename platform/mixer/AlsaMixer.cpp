/*
 * Translates calls about mixer lines and controls into operations on ALSA simple-mixer elements.
 * OpenCard opens a card on first use and scans its elements once into lines and mute controls;
 * questions about lines are answered from that scan. Reading and writing a value goes through
 * OnControl, which takes in pending events and looks the element up afresh by name and index.
 * Failures pass through Fail, which keeps the text and returns a positive error number, and Forget
 * drops a card so that the next call scans it again. The functions at the end turn card numbers
 * into device names and find the cards that record.
 */
#include "platform/mixer/AlsaMixer.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {
namespace {

// Closing the mixer also closes the control device attached to it, so nothing else has to be
// released.
struct MixerCloser {
    void operator()(snd_mixer_t* mixer) const { snd_mixer_close(mixer); }
};
using MixerHandle = std::unique_ptr<snd_mixer_t, MixerCloser>;

// How a source line's mute control reaches the card.
enum class MuteKind {
    CaptureSwitch,  // the element's own capture switch: muted = off
    Exclusive,      // a capture-exclusive element: unmuting selects it
    EnumItem,       // an item of a capture enumeration: unmuting selects the item
};

// Names the element instead of pointing to it, because handling events can remove an element and
// leave a pointer to it dangling.
struct MuteControl {
    MuteKind kind;
    std::string strElement;
    unsigned nIndex;  // the element's index (cards may have "Input Source",0 and ",1")
    unsigned nItem;   // for EnumItem
};

struct Line {
    MixerLine info;
    // They stay valid as long as the card is open, since Card::controls only grows, and only
    // during the scan.
    std::vector<uint32_t> controls;  // identifiers: positions in Card::controls
};

// Channel numbers start at 0, so a negative number cannot be mistaken for one.
constexpr int kNoCaptureChannel = -1;

QString Lower(const std::string& name) { return QString::fromStdString(name).toLower(); }

// The order of the tests decides between names that fit several: "Digital Mic" is a microphone
// because "mic" is tested before "digital". "Headphone" does not start with "phone" and stays
// undefined.
uint32_t ComponentTypeOf(const std::string& name) {
    const QString n = Lower(name);
    if (n.contains("mic")) return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    if (n.contains("line")) return MIXERLINE_COMPONENTTYPE_SRC_LINE;
    if (n == "cd" || n.startsWith("cd ")) return MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
    if (n.startsWith("aux")) return MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY;
    if (n.startsWith("phone")) return MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE;
    if (n.contains("digital") || n.contains("spdif") || n.contains("iec958")) {
        return MIXERLINE_COMPONENTTYPE_SRC_DIGITAL;
    }
    return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
}

// A capture enumeration that selects the recording source, left as one element by alsa-lib
// ("Input Source", also "ADC Source" and similar on some codecs).
bool IsSourceEnumeration(snd_mixer_elem_t* elem, const std::string& name) {
    // Being a capture enumeration is not enough: one without "Source" in its name, spelt with the
    // capital, is not split into source lines.
    return snd_mixer_selem_is_enumerated(elem) && snd_mixer_selem_is_enum_capture(elem) &&
           QString::fromStdString(name).contains("Source");
}

// The identifier lives on this function's stack and is gone on return; the element found belongs
// to the mixer. The result is null when no element has this name and index.
snd_mixer_elem_t* FindElement(snd_mixer_t* mixer, const MuteControl& control) {
    snd_mixer_selem_id_t* sid;
    snd_mixer_selem_id_alloca(&sid);
    snd_mixer_selem_id_set_name(sid, control.strElement.c_str());
    snd_mixer_selem_id_set_index(sid, control.nIndex);
    return snd_mixer_find_selem(mixer, sid);
}

int FirstCaptureChannel(snd_mixer_elem_t* elem) {
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
        if (snd_mixer_selem_has_capture_channel(elem,
                                                static_cast<snd_mixer_selem_channel_id_t>(ch))) {
            return ch;
        }
    }
    return kNoCaptureChannel;
}

}  // namespace

// One opened card. Positions serve as identifiers: a source's place in sources is its line
// identifier, a control's place in controls its control identifier, so neither list may be
// reordered or shortened while the card is open.
struct CAlsaMixer::Card {
    MixerHandle handle;
    std::string name;
    Line destination;
    std::vector<Line> sources;
    std::vector<MuteControl> controls;

    uint32_t AddControl(MuteControl control) {
        controls.push_back(std::move(control));
        return static_cast<uint32_t>(controls.size() - 1);
    }

    void AddSource(const std::string& name, MuteControl control) {
        Line line;
        line.info.dwDestination = 0;
        line.info.dwSource = static_cast<uint32_t>(sources.size());
        line.info.dwLineID = line.info.dwSource;
        line.info.dwComponentType = ComponentTypeOf(name);
        line.info.szName = name;
        line.controls.push_back(AddControl(std::move(control)));
        line.info.cControls = 1;
        sources.push_back(std::move(line));
    }

    // Builds the lines from the card's simple elements, in alsa-lib's order.
    void BuildLines() {
        // Runs once for each card, after its elements are loaded; the lists are appended to, so a
        // second run would double the lines.
        destination.info.dwLineID = kDestinationLineId;
        destination.info.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        destination.info.szName = "Capture";
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(handle.get()); elem != nullptr;
             elem = snd_mixer_elem_next(elem)) {
            if (!snd_mixer_selem_is_active(elem)) continue;
            const std::string elemName = snd_mixer_selem_get_name(elem);
            const unsigned index = snd_mixer_selem_get_index(elem);
            if (elemName == "Capture") {
                if (index == 0 && snd_mixer_selem_has_capture_switch(elem)) {
                    destination.controls.push_back(
                        AddControl({MuteKind::CaptureSwitch, elemName, index, 0}));
                }
                // Leaves for every "Capture" element, also one with another index or without a
                // switch, so that none of them is listed as a source.
                continue;
            }
            if (IsSourceEnumeration(elem, elemName)) {
                const int items = snd_mixer_selem_get_enum_items(elem);
                for (int item = 0; item < items; ++item) {
                    // Zero-filled, and one byte longer than the length passed on, so the name ends
                    // in a zero even if it fills the space.
                    std::array<char, 64> itemName{};
                    if (snd_mixer_selem_get_enum_item_name(elem, item, itemName.size() - 1,
                                                           itemName.data()) < 0) {
                        // A skipped item makes line and item numbers differ: if item 1 of three
                        // has no readable name, two neighbouring lines stand for items 0 and 2.
                        // That is why the control stores the item number.
                        continue;
                    }
                    AddSource(itemName.data(),
                              {MuteKind::EnumItem, elemName, index, static_cast<unsigned>(item)});
                }
                continue;
            }
            if (!snd_mixer_selem_has_capture_switch(elem)) continue;  // playback only: no source
            AddSource(elemName,
                      {snd_mixer_selem_has_capture_switch_exclusive(elem) ? MuteKind::Exclusive
                                                                          : MuteKind::CaptureSwitch,
                       elemName, index, 0});
        }
        // The counts are known only once all elements have been seen.
        destination.info.cConnections = static_cast<uint32_t>(sources.size());
        destination.info.cControls = static_cast<uint32_t>(destination.controls.size());
    }

    // Answers null for an unknown identifier. The pointer leads into this card and is good only
    // until the card is forgotten.
    const Line* FindLine(uint32_t lineId) const {
        if (lineId == kDestinationLineId) return &destination;
        return lineId < sources.size() ? &sources[lineId] : nullptr;
    }

    // Takes in element changes other programs made since the last look, without waiting.
    void TakeEvents() {
        const int count = snd_mixer_poll_descriptors_count(handle.get());
        if (count <= 0) return;
        std::vector<pollfd> fds(static_cast<std::size_t>(count));
        const int filled = snd_mixer_poll_descriptors(handle.get(), fds.data(), count);
        if (filled <= 0) return;
        // The timeout of 0 makes poll return at once. With nothing pending, or on failure, the
        // values stay as last read.
        if (poll(fds.data(), static_cast<nfds_t>(filled), 0) > 0) {
            snd_mixer_handle_events(handle.get());
        }
    }
};

// The size comes from m_devices, not from the parameter, which has been moved from by then;
// m_devices must therefore stay declared before m_cards.
CAlsaMixer::CAlsaMixer(std::vector<std::string> devices)
    : m_devices(std::move(devices)), m_cards(m_devices.size()) {}

// Defined here because destroying the cards needs the complete Card type, which the header only
// declares.
CAlsaMixer::~CAlsaMixer() = default;

// Takes ALSA's negative codes as well as plain errno values: -19 and 19 both come back as 19. The
// text stays until the next failure replaces it.
MMRESULT CAlsaMixer::Fail(int error, std::string detail) {
    m_strLastError = std::move(detail);
    return static_cast<MMRESULT>(error < 0 ? -error : error);
}

// Closes the card and frees its lines and controls, so pointers and references into it must not be
// used afterwards.
void CAlsaMixer::Forget(uint32_t mixerId) {
    if (mixerId < m_cards.size()) m_cards[mixerId].reset();
}

// Returns the open card, or null with the error in *result. The pointer stays good until Forget is
// called for this mixer.
CAlsaMixer::Card* CAlsaMixer::OpenCard(uint32_t mixerId, MMRESULT* result) {
    *result = 0;
    // An empty name is an error here, but mixerGetDevCaps answers for such a mixer before it gets
    // this far.
    if (mixerId >= m_devices.size() || m_devices[mixerId].empty()) {
        *result = Fail(ENODEV, "There is no sound card behind this mixer.");
        return nullptr;
    }
    if (m_cards[mixerId]) return m_cards[mixerId].get();

    const std::string& device = m_devices[mixerId];
    snd_mixer_t* raw = nullptr;
    int err = snd_mixer_open(&raw, 0);
    if (err < 0) {
        *result = Fail(err, snd_strerror(err));
        return nullptr;
    }
    auto card = std::make_unique<Card>();
    // The card owns the handle from here on, so each failing return below closes it.
    card->handle.reset(raw);
    // The steps build on each other: attach the device, register the simple-element class, then
    // load the elements. The first failure skips the rest and leaves its code in err. Nothing has
    // been stored by then, so the next call tries again.
    if ((err = snd_mixer_attach(raw, device.c_str())) < 0 ||
        (err = snd_mixer_selem_register(raw, nullptr, nullptr)) < 0 ||
        (err = snd_mixer_load(raw)) < 0) {
        *result = Fail(err, device + ": " + snd_strerror(err));
        return nullptr;
    }
    // The device name stands in if the card does not tell its own; that is not treated as a
    // failure.
    card->name = device;
    snd_hctl_t* hctl = nullptr;
    if (snd_mixer_get_hctl(raw, device.c_str(), &hctl) >= 0) {
        snd_ctl_card_info_t* info;
        snd_ctl_card_info_alloca(&info);
        if (snd_ctl_card_info(snd_hctl_ctl(hctl), info) >= 0) {
            card->name = snd_ctl_card_info_get_name(info);
        }
    }
    card->BuildLines();
    m_cards[mixerId] = std::move(card);
    return m_cards[mixerId].get();
}

// Mixers with an empty device name count too, so the numbers match the list given to the
// constructor.
uint32_t CAlsaMixer::mixerGetNumDevs() { return static_cast<uint32_t>(m_devices.size()); }

// The capabilities are cleared first, so a failing call leaves no destinations in them.
MMRESULT CAlsaMixer::mixerGetDevCaps(uint32_t mixerId, MixerCaps* caps) {
    *caps = MixerCaps{};
    if (mixerId >= m_devices.size()) return Fail(ENODEV, "There is no such mixer.");
    if (m_devices[mixerId].empty()) return 0;  // nothing to control: no destinations
    MMRESULT result = 0;
    Card* card = OpenCard(mixerId, &result);
    if (card == nullptr) return result;
    caps->cDestinations = 1;
    caps->szPname = card->name;
    return 0;
}

// The line is both question and answer: the fields the query needs are read from it, and it is
// overwritten only when a line was found.
MMRESULT CAlsaMixer::mixerGetLineInfo(uint32_t mixerId, MixerLine* line, MixerLineQuery query) {
    MMRESULT result = 0;
    Card* card = OpenCard(mixerId, &result);
    if (card == nullptr) return result;
    const Line* found = nullptr;
    switch (query) {
        case MixerLineQuery::Destination:
            if (line->dwDestination == 0) found = &card->destination;
            break;
        case MixerLineQuery::Source:
            if (line->dwDestination == 0 && line->dwSource < card->sources.size()) {
                found = &card->sources[line->dwSource];
            }
            break;
        case MixerLineQuery::LineId:
            found = card->FindLine(line->dwLineID);
            break;
    }
    if (found == nullptr) return Fail(EINVAL, "The mixer has no such line.");
    *line = found->info;
    return 0;
}

MMRESULT CAlsaMixer::mixerGetLineControls(uint32_t mixerId, uint32_t lineId,
                                          std::vector<MixerControl>* controls) {
    MMRESULT result = 0;
    Card* card = OpenCard(mixerId, &result);
    if (card == nullptr) return result;
    const Line* line = card->FindLine(lineId);
    if (line == nullptr) return Fail(EINVAL, "The mixer has no such line.");
    // Cleared only after the line was found; on failure the caller's list is untouched.
    controls->clear();
    for (uint32_t id : line->controls) controls->push_back({id, MIXERCONTROL_CONTROLTYPE_MUTE});
    return 0;
}

// What an operation gets to work on. Both members are borrowed from the open card and must not be
// kept after the operation returns.
struct CAlsaMixer::Control {
    snd_mixer_elem_t* elem;
    const MuteControl& mute;
};

MMRESULT CAlsaMixer::OnControl(uint32_t mixerId, uint32_t controlId,
                               const std::function<int(const Control&)>& op) {
    MMRESULT result = 0;
    Card* card = OpenCard(mixerId, &result);
    if (card == nullptr) return result;
    if (controlId >= card->controls.size()) return Fail(EINVAL, "The mixer has no such control.");
    const MuteControl& mute = card->controls[controlId];
    // Has to come before the lookup: taking in events may remove the element that was just found.
    card->TakeEvents();
    snd_mixer_elem_t* elem = FindElement(card->handle.get(), mute);
    // The messages are made before Forget, which releases the card and its controls.
    if (elem == nullptr) {
        result = Fail(ENOENT, "The element " + mute.strElement + " has gone.");
        Forget(mixerId);  // the card changed its elements: read them again next time
        return result;
    }
    const int err = op({elem, mute});
    if (err < 0) {
        result = Fail(err, mute.strElement + ": " + snd_strerror(err));
        // Only a vanished device drops the card; after other errors it stays open and keeps its
        // identifiers.
        if (err == -ENODEV) Forget(mixerId);
        return result;
    }
    return 0;
}

MMRESULT CAlsaMixer::mixerGetControlDetails(uint32_t mixerId, uint32_t controlId, int32_t* value) {
    return OnControl(mixerId, controlId, [value](const Control& control) {
        if (control.mute.kind == MuteKind::EnumItem) {
            unsigned selected = 0;
            const int err =
                snd_mixer_selem_get_enum_item(control.elem, SND_MIXER_SCHN_MONO, &selected);
            // The selected item counts as not muted: with item 2 selected, the control for item 2
            // reads 0 and the one for item 0 reads 1.
            if (err >= 0) *value = selected == control.mute.nItem ? 0 : 1;
            return err;
        }
        // One channel stands for the whole element here, while writing sets all of them.
        const int channel = FirstCaptureChannel(control.elem);
        if (channel == kNoCaptureChannel) return -EINVAL;
        int on = 0;
        const int err = snd_mixer_selem_get_capture_switch(
            control.elem, static_cast<snd_mixer_selem_channel_id_t>(channel), &on);
        // The switch says "recording", the control says "muted", hence the inversion. The value is
        // left alone when the read fails.
        if (err >= 0) *value = on != 0 ? 0 : 1;
        return err;
    });
}

MMRESULT CAlsaMixer::mixerSetControlDetails(uint32_t mixerId, uint32_t controlId, int32_t value) {
    const bool mute = value != 0;
    return OnControl(mixerId, controlId, [mute](const Control& control) {
        snd_mixer_elem_t* elem = control.elem;
        // Stays 0 where muting has nothing to do, so OnControl reports success.
        int err = 0;
        switch (control.mute.kind) {
            case MuteKind::CaptureSwitch:
                err = snd_mixer_selem_set_capture_switch_all(elem, mute ? 0 : 1);
                break;
            case MuteKind::Exclusive:
                // Switching a capture-exclusive source off selects nothing else: only the source
                // switched on counts, so muting leaves the selection as it is.
                if (!mute) err = snd_mixer_selem_set_capture_switch_all(elem, 1);
                break;
            case MuteKind::EnumItem:
                if (mute) break;  // an enumeration always selects one item; only selecting counts
                for (int ch = 0; ch <= SND_MIXER_SCHN_LAST && err >= 0; ++ch) {
                    unsigned current = 0;
                    const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
                    // The read only probes whether the enumeration has this channel. With two
                    // channels, 0 and 1 are written and the read of channel 2 ends the loop, with
                    // err still from the last write, since a missing channel is no failure.
                    if (snd_mixer_selem_get_enum_item(elem, channel, &current) < 0) break;
                    err = snd_mixer_selem_set_enum_item(elem, channel, control.mute.nItem);
                }
                break;
        }
        return err;
    });
}

std::string MixerDeviceOfCard(int card) {
    return card < 0 ? std::string() : "hw:" + std::to_string(card);
}

// Keeps one entry per card, in order. With the default source on card 1, the list -2, 0, -1
// becomes "hw:1", "hw:0" and an empty name.
std::vector<std::string> MixerDevicesOf(const std::vector<int>& cards) {
    std::vector<std::string> devices;
    // Kept apart from defaultCard because -1 is also a valid answer; so the sound server is asked
    // at most once per call, and not at all if no entry needs it.
    bool resolved = false;
    int defaultCard = -1;
    for (int card : cards) {
        if (card == kDefaultSourceCard) {
            if (!resolved) defaultCard = DefaultSourceCard();
            resolved = true;
            card = defaultCard;
        }
        devices.push_back(MixerDeviceOfCard(card));
    }
    return devices;
}

namespace {

std::vector<int> AlsaCards(snd_pcm_stream_t stream) {
    std::vector<int> cards;
    // The search starts from -1, and ALSA sets the number back to -1 after the last card, which
    // ends the loop.
    for (int card = -1; snd_card_next(&card) >= 0 && card >= 0;) {
        snd_ctl_t* ctl = nullptr;
        // A card whose control device cannot be opened is left out, and the search goes on.
        if (snd_ctl_open(&ctl, MixerDeviceOfCard(card).c_str(), 0) < 0) continue;
        snd_pcm_info_t* info;
        snd_pcm_info_alloca(&info);
        bool found = false;
        for (int device = -1;
             !found && snd_ctl_pcm_next_device(ctl, &device) >= 0 && device >= 0;) {
            snd_pcm_info_set_device(info, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(info, 0);
            snd_pcm_info_set_stream(info, stream);
            // The query fails if the device has no stream in this direction; the first device that
            // has one settles the matter for the card.
            found = snd_ctl_pcm_info(ctl, info) >= 0;
        }
        snd_ctl_close(ctl);
        if (found) cards.push_back(card);
    }
    return cards;
}

}  // namespace

std::vector<int> AlsaCaptureCards() { return AlsaCards(SND_PCM_STREAM_CAPTURE); }

int DefaultSourceCardOf(const ServerDevices& server) {
    // Sources are matched by name. If the default name is not in the list, the loop runs out and
    // the answer is -1.
    for (const ServerDeviceInfo& source : server.sources) {
        // A monitor records what an output plays: no card's capture controls are behind it.
        if (source.strName == server.strDefaultSource) return source.bMonitor ? -1 : source.nCard;
    }
    return -1;
}

int DefaultSourceCard() {
    // Never starts a server: one that is not running counts as none.
    const std::optional<ServerDevices> server = ListServerDevices();
    return server ? DefaultSourceCardOf(*server) : -1;
}

}  // namespace tessaly
