// The values of "General setup": PTT port or CAT rig, sound cards, averaging, window function,
// waterfall and four-filter display options, and the transmit and shift switches. The main dialog
// creates one object at start-up, fills it (device names, port probe, start values, saved values)
// and keeps it until shutdown; the display window reads the four-filter values from it at every
// paint. It holds values only: the port they name is keyed by the transmitter (ui/Transmitter.h),
// so a copy is a copy of the choice and nothing else. Everything here is read and written on the
// user-interface thread only.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "display/DisplaySettings.h"
#include "platform/ptt/CatPtt.h"
#include "ui/RigFollow.h"

namespace tessaly {

/// Most devices listed per direction.
constexpr int kMaxDevices = 5;
/// Serial ports COM1 to COM4.
constexpr int kComPorts = 4;

class Cconfig : public IDisplaySettings {
  public:
    std::array<int, kComPorts> m_bComPresent{};  ///< COM1..COM4 found to be RS-232 ports
    int m_nComPort = 0;                          ///< PTT port: 0 none, 1..4
    int m_bCatPtt = 0;        ///< PTT by CAT command through Hamlib instead of a COM port
    CatPttSettings m_catPtt;  ///< the rig keyed by CAT
    std::vector<std::string> m_strSerialDevices;  ///< serial devices found, offered as CAT ports
    /// The rig link: the program follows the rig that m_catPtt names (whatever keys PTT).
    RigLinkSettings m_rigLink;

    int m_nDevInCount = 0;
    int m_nDevOutCount = 0;
    int m_nDevInSel = -1;   ///< chosen input card, -1 none
    int m_nDevOutSel = -1;  ///< chosen output card, -1 none
    std::array<std::string, kMaxDevices> m_strDevIn;
    std::array<std::string, kMaxDevices> m_strDevOut;

    int m_nAvg = 5;  ///< "# smpl to average", 1..50
    std::array<int, 4> m_nQuatroFreq = CQuatroSettings{}.m_nQuatroFreq;  ///< F1..F4, Hz, 1..3000
    float m_fScaleX = 2.0F;
    float m_fScaleY = 1.0F;

    int m_chkTxSpeechProc = 0;  ///< "&Tx speech proc"
    int m_cbWindow = 1;         ///< 0 None, 1 Hanning, 2 Haming, 3 Blackman
    int m_chkScroll = 0;        ///< waterfall "Scroll"
    int m_chkHorizontal = 0;    ///< waterfall "Horizontal"
    int m_chkTxOnPn = 0;        ///< "go Tx on Pn"
    int m_chkDtmf = 0;          ///< "&DTMF"
    int m_cbScaleY = -1;        ///< index in the Y scale list
    int m_cbScaleX = -1;        ///< index in the X scale list
    int m_chkShiftFilter = 1;   ///< "shift Filter": the band filter moves with the shift
    int m_chkDeconv = 0;        ///< "deconv"
    int m_chkLowLatency = 0;    ///< "Low latency": the receive filter by partitions

    /// The four-filter display's values, read by the display window at every paint.
    CQuatroSettings Quatro() const override {
        return {m_nQuatroFreq, m_fScaleX, m_fScaleY, m_chkDtmf};
    }

    /// The "General setup" start values that start-up gives before the saved ones are loaded.
    void SetStartValues();

    /// Scale list index to factor; an index outside the list gives 1.
    static float ScaleXFactor(int index);
    static float ScaleYFactor(int index);
};

}  // namespace tessaly
