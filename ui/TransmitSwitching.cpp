#include "ui/TransmitSwitching.h"

#include <QAbstractButton>
#include <algorithm>

#include "engine/EngineHost.h"
#include "engine/Speaker.h"
#include "ui/Config.h"
#include "ui/Controls.h"
#include "ui/Transmitter.h"

namespace tessaly {

CTransmitSwitching::CTransmitSwitching(Parts parts, int recordLimitMs) : m_parts(std::move(parts)) {
    m_timerRecordLimit.setInterval(recordLimitMs);
    QObject::connect(&m_timerRecordLimit, &QTimer::timeout, &m_timerRecordLimit,
                     [this] { OnRecordLimit(); });
}

void CTransmitSwitching::SwitchTxRx() {
    if (m_parts.tx.isChecked()) {
        m_parts.transmitter.Key();
    } else {
        m_parts.transmitter.Release();
    }
}

void CTransmitSwitching::ReturnToReceive() {
    // PTT first, whatever the button says: it is the one thing that must never wait.
    m_parts.transmitter.Release();
    m_parts.tx.setChecked(false);
}

void CTransmitSwitching::SetTransmit(bool on) {
    m_parts.tx.setChecked(on);
    SwitchTxRx();
}

void CTransmitSwitching::PlayMessageKey(int n) {
    if (!m_parts.onOff.isChecked()) return;
    const int transport = m_parts.transport();
    if (transport == kTransportRecording || transport == kTransportPlaying) {
        // A click while a key records or plays only stops it; the thread's end report unchecks
        // the key.
        Stop();
        return;
    }
    if (m_parts.setup.m_chkTxOnPn != 0) SetTransmit(true);
    const int key = std::clamp(n, 1, 3);
    m_parts.keys[static_cast<std::size_t>(key - 1)]->setChecked(true);
    m_parts.engine.PlayFile(key, {});
}

void CTransmitSwitching::RecordMessageKey(int n) {
    if (!m_parts.onOff.isChecked() || n < 1 || n > 3) return;
    m_parts.keys[static_cast<std::size_t>(n - 1)]->setChecked(true);
    Record(n, {});
}

void CTransmitSwitching::OnPlayDone() {
    if (m_parts.setup.m_chkTxOnPn != 0) SetTransmit(false);
    for (CProgramCheck* key : m_parts.keys) key->setChecked(false);
}

void CTransmitSwitching::Record(int n, const std::string& path) {
    m_parts.engine.RecordFile(n, path);
    m_timerRecordLimit.start();
}

void CTransmitSwitching::Stop() {
    if (m_parts.transport() == kTransportRecording) m_timerRecordLimit.stop();
    m_parts.engine.StopTransport();
}

void CTransmitSwitching::OnRecordLimit() {
    // The limit fires once per recording, also when the recording had already ended another way.
    m_timerRecordLimit.stop();
    m_parts.engine.StopTransport();
    m_parts.engine.QueueBeep();
}

}  // namespace tessaly
