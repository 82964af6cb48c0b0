// The mixer service: the recording side of each sound card seen as mixer lines with controls,
// the model the mixer line table and transmit switching work with.
//
// A mixer has destinations; each destination line has source lines; a line has controls; a
// control has a value. Every call answers 0 on success or an error number, which the caller
// shows to the user. On Linux each mixer is one ALSA card (CAlsaMixer): its capture side is the
// one destination (the wave-in destination), and the card's recording sources are its lines.
//
// Used from the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

using MMRESULT = uint32_t;

/// Component types of destinations and source lines.
constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED = 0x1000;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_DIGITAL = 0x1001;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC = 0x1005;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE = 0x1006;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY = 0x1009;

/// Control types.
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;

/// How mixerGetLineInfo finds the line.
enum class MixerLineQuery { Destination, Source, LineId };

/// A mixer's capabilities; of these only the number of destinations is used.
struct MixerCaps {
    uint32_t cDestinations = 0;
    std::string szPname;  ///< the card's name
};

/// One line. dwDestination, dwSource or dwLineID say which line to read, as the query asks.
struct MixerLine {
    uint32_t dwDestination = 0;
    uint32_t dwSource = 0;
    uint32_t dwLineID = 0;
    uint32_t dwComponentType = 0;
    uint32_t cConnections = 0;  ///< a destination's number of source lines
    uint32_t cControls = 0;
    std::string szName;
};

struct MixerControl {
    uint32_t dwControlID = 0;
    uint32_t dwControlType = 0;
};

class IMixerService {
  public:
    virtual ~IMixerService() = default;

    virtual uint32_t mixerGetNumDevs() = 0;
    virtual MMRESULT mixerGetDevCaps(uint32_t mixerId, MixerCaps* caps) = 0;
    virtual MMRESULT mixerGetLineInfo(uint32_t mixerId, MixerLine* line, MixerLineQuery query) = 0;
    /// Every control of the line, in the mixer's order.
    virtual MMRESULT mixerGetLineControls(uint32_t mixerId, uint32_t lineId,
                                          std::vector<MixerControl>* controls) = 0;
    /// A control's value: for a mute control 1 muted, 0 not muted.
    virtual MMRESULT mixerGetControlDetails(uint32_t mixerId, uint32_t controlId,
                                            int32_t* value) = 0;
    virtual MMRESULT mixerSetControlDetails(uint32_t mixerId, uint32_t controlId,
                                            int32_t value) = 0;

    /// The sound system's own text for the last failure (empty when it had none); meant for the
    /// detailed text of the message box that reports it.
    virtual std::string LastErrorDetail() = 0;
};

}  // namespace tessaly
