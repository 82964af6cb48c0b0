// CTransmitSwitching: what the "&Tx" button and the message keys P1 to P3 do, and the recording
// time limit.
//
// "&Tx" is the view of the transmitter (ui/Transmitter.h): its check state says which way to
// switch, and every switch goes through the transmitter's Key() or Release(). A click on a
// message key while the sound is on plays the key's file (keying first with "go Tx on Pn"), or
// only stops what plays or records; "Record" from the keys' popup records into the key's file.
// Every recording, a key's or the file command's, runs under the 15-minute limit, whose timer
// this object keeps: Stop() is the one way to end a recording or a playback by hand (the timer
// first, then the transport), and the limit's expiry ends the recording and queues a beep.
//
// The dialog keeps the buttons and hands their clicks here. User-interface thread only.
#pragma once

#include <QTimer>
#include <array>
#include <functional>
#include <string>

class QAbstractButton;

namespace tessaly {

class CProgramCheck;
class CTransmitter;
class Cconfig;
class Speaker;

class CTransmitSwitching {
  public:
    /// The buttons this object reads and checks, and what it switches.
    struct Parts {
        QAbstractButton& tx;     ///< "&Tx"
        QAbstractButton& onOff;  ///< "On/Off": message keys work only while it is checked
        std::array<CProgramCheck*, 3> keys;  ///< "P1".."P3", checked by the program only
        CTransmitter& transmitter;
        const Cconfig& setup;  ///< "go Tx on Pn"
        Speaker& engine;
        std::function<int()> transport;  ///< the transport state as the dialog shows it
    };

    CTransmitSwitching(Parts parts, int recordLimitMs);
    CTransmitSwitching(const CTransmitSwitching&) = delete;
    CTransmitSwitching& operator=(const CTransmitSwitching&) = delete;

    /// The "&Tx" handling for the button's check state.
    void SwitchTxRx();
    /// The transmitter's release, then "&Tx" unchecked.
    void ReturnToReceive();
    /// Checks or unchecks "&Tx" and switches.
    void SetTransmit(bool on);

    /// A click on message key n (1..3).
    void PlayMessageKey(int n);
    /// "Record" on message key n (1..3): records into the key's file.
    void RecordMessageKey(int n);
    /// A play or record thread ended: back to receive with "go Tx on Pn", the keys unchecked.
    void OnPlayDone();

    /// Starts the engine's recording into key n's file (n 0: into path) under the time limit.
    void Record(int n, const std::string& path);
    /// Ends a recording or a playback: the limit's timer first, then the transport.
    void Stop();
    /// The limit expired: the recording ends (if one still runs) and a beep goes out.
    void OnRecordLimit();
    void SetRecordLimitMs(int ms) { m_timerRecordLimit.setInterval(ms); }

  private:
    Parts m_parts;
    QTimer m_timerRecordLimit;
};

}  // namespace tessaly
