// The main dialog's side of the sound devices, "General setup", transmit switching, the message
// keys and the memories. Memories, the settings store, the serial PTT port and the setup dialog
// itself are not built yet: their steps in start-up and shutdown are kept in place and do only
// what the rest of the program needs now.
#include <QCheckBox>
#include <algorithm>

#include "display/Graph.h"
#include "dsp/Filter.h"
#include "dsp/MikeConf.h"
#include "engine/Speaker.h"
#include "engine/WorkerThread.h"
#include "ui/GraphFeed.h"
#include "ui/KelvoDlg.h"

namespace tessaly {

// ---- sound devices ---------------------------------------------------------------------------

void CKelvoDlg::ScanDevices() {
    // The same device list the engine opens by index; index 0 is the system's default device.
    IWaveDriver& driver = Engine().Driver();
    const int inputs = static_cast<int>(std::min<uint32_t>(driver.waveInGetNumDevs(), kMaxDevices));
    const int outputs =
        static_cast<int>(std::min<uint32_t>(driver.waveOutGetNumDevs(), kMaxDevices));
    m_pConfig->m_nDevInCount = inputs;
    m_pConfig->m_nDevOutCount = outputs;
    m_pConfig->m_nDevInSel = inputs > 0 ? 0 : -1;
    m_pConfig->m_nDevOutSel = outputs > 0 ? 0 : -1;
    for (int i = 0; i < kMaxDevices; ++i) {
        WaveCaps caps;
        m_pConfig->m_strDevIn[static_cast<std::size_t>(i)] =
            i < inputs && driver.waveInGetDevCaps(static_cast<uint32_t>(i), &caps) == 0
                ? std::string(caps.szPname)
                : std::string();
        m_pConfig->m_strDevOut[static_cast<std::size_t>(i)] =
            i < outputs && driver.waveOutGetDevCaps(static_cast<uint32_t>(i), &caps) == 0
                ? std::string(caps.szPname)
                : std::string();
    }
}

// ---- "General setup" -------------------------------------------------------------------------

void CKelvoDlg::ApplySetup() {
    ClosePtt();
    Engine().m_nAvgSamples = m_pConfig->m_nAvg;
    if (m_check1045->isChecked()) Engine().m_nTxProc = m_pConfig->m_chkTxSpeechProc;
    Engine().m_nWindow = m_pConfig->m_cbWindow;
    Engine().m_bDeconv = m_pConfig->m_chkDeconv;
    if (m_pGraph != nullptr) {
        m_pGraph->SetWaterfallOptions(m_pConfig->m_chkScroll, m_pConfig->m_chkHorizontal);
        m_pGraph->OnGraphRefresh(1, m_pConfig->m_chkDtmf);
    }
    if (m_pConfig->m_nDevInSel != m_nDevIn || m_pConfig->m_nDevOutSel != m_nDevOut) {
        if (m_check1045->isChecked()) {
            m_check1045->setChecked(false);
            SwitchTxRx();
        }
        if (m_check1044->isChecked()) {
            m_check1044->setChecked(false);
            OnBnClicked1044();
        }
        m_nDevIn = m_pConfig->m_nDevInSel;
        m_nDevOut = m_pConfig->m_nDevOutSel;
    }
}

void CKelvoDlg::OnGeneralSetup() {
    // The setup dialog is not built yet; its values keep their start values.
}

// ---- transmit and the message keys -----------------------------------------------------------

void CKelvoDlg::OnBnClicked1045() { SwitchTxRx(); }

void CKelvoDlg::SwitchTxRx() {
    if (m_nDevIn < 0) return;
    // The mixer's microphone and line switching and the PTT port come with transmit support;
    // the speech processor already follows "&Tx".
    if (m_check1045->isChecked()) {
        Engine().m_nTxProc = m_pConfig->m_chkTxSpeechProc;
    } else {
        ClosePtt();
        Engine().m_nTxProc = 0;
    }
}

void CKelvoDlg::ClosePtt() {}

void CKelvoDlg::OnMessageKey(int n) {
    if (!m_check1044->isChecked()) return;
    const int transport = m_nTransport;
    if (transport == kTransportRecording) {
        m_timerRecordLimit.stop();
        m_nTransport = kTransportIdle;
    } else if (transport == kTransportPlaying) {
        m_nTransport = kTransportIdle;
    } else {
        if (m_pConfig->m_chkTxOnPn != 0) {
            m_check1045->setChecked(true);
            SwitchTxRx();
        }
        CProgramCheck* keys[] = {m_check1110, m_check1111, m_check1112};
        keys[std::clamp(n, 1, 3) - 1]->setChecked(true);
        m_nTransport = kTransportPlaying;
        Engine().PlayFile(n, {});
    }
}

// ---- memories and the settings store ---------------------------------------------------------

void CKelvoDlg::OnMemory(int n) { RecallMemory(n); }
void CKelvoDlg::StoreFactoryMemories() {}
void CKelvoDlg::RecallMemory(int n) { m_nCurMemory = n; }
void CKelvoDlg::LoadSettings() {}
void CKelvoDlg::SaveSettings() {}
void CKelvoDlg::ProbeComPorts() {}
void CKelvoDlg::CreateMikeConf() { m_pMikeConf = std::make_unique<CMikeConf>(); }

}  // namespace tessaly
