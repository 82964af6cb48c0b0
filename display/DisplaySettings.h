// The few setup values the display window reads while painting.
//
// The four-filter view reads its frequencies, scales and DTMF switch at every paint. They belong
// to the setup dialog's configuration object; the window sees them only through this read-only
// view, which the main dialog hands it. Everything here is read on the user-interface thread.
#pragma once

#include <array>

namespace tessaly {

/// The factory frequencies of the four filters F1..F4, Hz: two DTMF row and two column tones.
constexpr std::array<int, 4> kQuatroDefaultFreq{697, 770, 1209, 1336};

/// The values of the "Quatro display" group of "General setup".
struct CQuatroSettings {
    std::array<int, 4> m_nQuatroFreq = kQuatroDefaultFreq;  ///< F1..F4 in Hz
    float m_fScaleX = 1.0F;  ///< sweep length factor: 256 * trunc(X) columns
    float m_fScaleY = 1.0F;  ///< height factor of the traces
    int m_chkDtmf = 0;       ///< 1: the traces follow the DTMF row tones and keys are decoded
};

/// Read-only view of the configuration, implemented by the owner of the settings.
class IDisplaySettings {
  public:
    virtual ~IDisplaySettings() = default;
    /// The current four-filter settings; called on the user-interface thread at every paint.
    virtual CQuatroSettings Quatro() const = 0;
};

/// A fixed set of values: the factory defaults unless changed; for tools and tests, and for a
/// window that has not been given the configuration yet.
class CFixedDisplaySettings : public IDisplaySettings {
  public:
    CFixedDisplaySettings() = default;
    explicit CFixedDisplaySettings(const CQuatroSettings& quatro) : m_quatro(quatro) {}
    CQuatroSettings Quatro() const override { return m_quatro; }
    CQuatroSettings m_quatro;
};

}  // namespace tessaly
