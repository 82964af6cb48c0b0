// The main dialog's side of the sound devices, "General setup", the "&Tx" button and the message
// keys P1 to P3 with their popup menu.
//
// The "&Tx" button is the view of the transmitter (ui/Transmitter.h), which keys and releases
// the mixer, PTT and the speech processor together: every way back to receive, a changed set-up,
// the end of a message key and shutdown release through it.
#include <QCheckBox>
#include <QMenu>
#include <QSpinBox>
#include <algorithm>
#include <span>

#include "devices/MixerLines.h"
#include "devices/SoundCards.h"
#include "devices/WaveDevices.h"
#include "display/Graph.h"
#include "dsp/Filter.h"
#include "dsp/MikeConf.h"
#include "engine/Speaker.h"
#include "ui/ApplySetup.h"
#include "ui/ConfigDlg.h"
#include "ui/KelvoDlg.h"
#include "ui/KelvoDlgSession.h"
#include "ui/RigLink.h"
#include "ui/ToolTips.h"

namespace tessaly {

// ---- sound devices ---------------------------------------------------------------------------

void CKelvoDlg::ScanDevices() {
    static_assert(kMaxDevices == kWaveDeviceSlots, "one setup list entry per name slot");
    // The names of the device list the engine opens by index (index 0 the system's default
    // device), at most five of each direction.
    int inputs = 0;
    int outputs = 0;
    EnumWaveDevices(&inputs, &outputs, Engine().Driver());
    m_pConfig->m_nDevInCount = inputs;
    m_pConfig->m_nDevOutCount = outputs;
    m_pConfig->m_nDevInSel = inputs > 0 ? 0 : -1;
    m_pConfig->m_nDevOutSel = outputs > 0 ? 0 : -1;
    for (int i = 0; i < kMaxDevices; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        m_pConfig->m_strDevIn[slot] = i < inputs ? g_apszWaveIn[slot] : std::string();
        m_pConfig->m_strDevOut[slot] = i < outputs ? g_apszWaveOut[slot] : std::string();
    }
}

void CKelvoDlg::RescanDevices() {
    Cconfig& c = *m_pConfig;
    auto nameAt = [](const std::array<std::string, kMaxDevices>& names, int count, int i) {
        return i >= 0 && i < std::min(count, kMaxDevices) ? names[static_cast<std::size_t>(i)]
                                                          : std::string();
    };
    const std::string inUse = nameAt(c.m_strDevIn, c.m_nDevInCount, m_nDevIn);
    const std::string outUse = nameAt(c.m_strDevOut, c.m_nDevOutCount, m_nDevOut);
    const std::string inChosen = nameAt(c.m_strDevIn, c.m_nDevInCount, c.m_nDevInSel);
    const std::string outChosen = nameAt(c.m_strDevOut, c.m_nDevOutCount, c.m_nDevOutSel);
    Engine().Driver().RescanDevices();
    ScanDevices();
    if (CMixerLines* lines = MixerLines()) RebuildMixerTable(*lines);
    auto find = [](const std::array<std::string, kMaxDevices>& names, int count,
                   const std::string& name, int missing) {
        if (name.empty()) return missing;
        const auto end = names.begin() + std::clamp(count, 0, kMaxDevices);
        const auto it = std::find(names.begin(), end, name);
        return it == end ? missing : static_cast<int>(it - names.begin());
    };
    // The devices in use keep their index when they have gone: they are still what is open,
    // and transmit switching still has to release on them. A chosen device that has gone is
    // chosen no more, so OK returns to receive and closes the devices in use.
    m_nDevIn = find(c.m_strDevIn, c.m_nDevInCount, inUse, m_nDevIn);
    m_nDevOut = find(c.m_strDevOut, c.m_nDevOutCount, outUse, m_nDevOut);
    c.m_nDevInSel = find(c.m_strDevIn, c.m_nDevInCount, inChosen, -1);
    c.m_nDevOutSel = find(c.m_strDevOut, c.m_nDevOutCount, outChosen, -1);
}

void CKelvoDlg::RebuildMixerTable(CMixerLines& lines) {
    // Mixer m is the mixer of input device m's card: the table follows the input list.
    lines.Clear();
    lines.UseService(SystemMixers(Engine().Driver()));
    lines.Scan();
}

CRigLink* CKelvoDlg::RigLink() const {
    if (m_pLive == nullptr || !m_pLive->m_rig) return nullptr;
    return &m_pLive->m_rig->Link();
}

CMixerLines* CKelvoDlg::MixerLines() const {
    if (!m_pLive || !m_pLive->m_mixer) return nullptr;
    return &m_pLive->m_mixer->Lines();
}

// ---- "General setup" -------------------------------------------------------------------------

void CKelvoDlg::ApplyGeneralSetup() {
    Speaker& engine = Engine();
    SetupTargets targets{
        .SetSetupValues = [&engine](const SetupValues& v) { engine.SetSetupValues(v); },
        // A data mode of the rig keeps its unprocessed pass.
        .SetTransmitProcessing =
            [this, &engine](TransmitSettings t) {
                t.bDataPass = Transmitter()->DataMode();
                if (t.bDataPass) t.bSpeechProcessor = false;
                engine.SetTransmitProcessing(t);
            },
        .Key = [this] { Transmitter()->Key(); },
        .Release = [this] { Transmitter()->Release(); },
        .SwitchTxRx = [this] { SwitchTxRx(); },
        .m_pGraph = m_pGraph,
        .m_check1045 = *m_check1045,
        .m_check1044 = *m_check1044,
        .OnBnClicked1044 = [this] { OnBnClicked1044(); },
        .m_nDevIn = m_nDevIn,
        .m_nDevOut = m_nDevOut,
    };
    tessaly::ApplySetup(*m_pConfig, targets);
    // The rig keyed by CAT is connected now, not at the first press of "&Tx".
    Transmitter()->PrepareCat();
    // The rig link follows the same rig on the same connection.
    if (CRigLink* rig = RigLink()) rig->Apply(m_pConfig->m_rigLink, m_pConfig->m_catPtt);
}

void CKelvoDlg::OnGeneralSetup() {
    // A radio switched on, or a device added to the sound server, since start-up is offered.
    RescanDevices();
    // The serial devices there are now, offered as CAT ports.
    CComPorts& ports = Transmitter()->Ports();
    m_pConfig->m_strSerialDevices.clear();
    for (const SerialPortInfo& port : ListSerialPorts(ports.Roots())) {
        m_pConfig->m_strSerialDevices.push_back(port.devicePath.string());
    }
    // The port list's tooltips say which device each COM number is.
    RunGeneralSetup(
        *m_pConfig, this,
        [this] {
            // What the operator chose now is what is saved, not the rig of the command line.
            m_rigSavedAside.reset();
            ApplyGeneralSetup();
        },
        [&ports](int n) { return ports.Describe(n); });
}

// ---- transmit switching ----------------------------------------------------------------------

CTransmitter* CKelvoDlg::Transmitter() const {
    if (!m_pLive || !m_pLive->m_transmitter) return nullptr;
    return &*m_pLive->m_transmitter;
}

SerialRoots CKelvoDlg::PttSerialRoots() {
    SerialRoots roots = m_serialRoots;
    // The COM number assignments live beside the settings.
    if (m_settingsRoot.empty()) m_settingsRoot = CSettingsKey::UserRoot();
    if (roots.assignments.empty()) roots.assignments = UserSerialRoots(m_settingsRoot).assignments;
    return roots;
}

void CKelvoDlg::OnBnClicked1045() { SwitchTxRx(); }

CTransmitSwitching* CKelvoDlg::Switching() const {
    if (!m_pLive || !m_pLive->m_switching) return nullptr;
    return &*m_pLive->m_switching;
}

CWindowPlacement* CKelvoDlg::WindowsPlacement() const {
    return m_pLive != nullptr ? &m_pLive->m_placement : nullptr;
}

CFileCommands* CKelvoDlg::Files() const {
    if (!m_pLive || !m_pLive->m_files) return nullptr;
    return &*m_pLive->m_files;
}

std::array<CProgramCheck*, 3> CKelvoDlg::MessageKeyButtons() const {
    return {m_check1110, m_check1111, m_check1112};
}

void CKelvoDlg::ReturnToReceive() {
    if (CTransmitSwitching* switching = Switching()) switching->ReturnToReceive();
}

void CKelvoDlg::SwitchTxRx() {
    if (CTransmitSwitching* switching = Switching()) switching->SwitchTxRx();
}

// ---- message keys ----------------------------------------------------------------------------

void CKelvoDlg::OnMessageKey(int n) { PlayMessageKey(n); }

void CKelvoDlg::PlayMessageKey(int n) {
    if (CTransmitSwitching* switching = Switching()) switching->PlayMessageKey(n);
}

void CKelvoDlg::OnKeyRecord() {
    if (CTransmitSwitching* switching = Switching()) {
        switching->RecordMessageKey(m_nCtxCtrl - IDC_P1 + 1);
    }
}

void CKelvoDlg::OnKeyStop() {
    if (CTransmitSwitching* switching = Switching()) switching->Stop();
}

void CKelvoDlg::SetRecordLimitMs(int ms) {
    m_nRecordLimitMs = ms;
    if (CTransmitSwitching* switching = Switching()) switching->SetRecordLimitMs(ms);
}

// ---- popup menus -----------------------------------------------------------------------------

QAction* CKelvoDlg::RunPopup(QMenu& menu, const QPoint& globalPos) {
    if (m_popupRunner) return m_popupRunner(menu, globalPos);
    return menu.exec(globalPos);
}

void CKelvoDlg::OnContextMenu(int ctrlId, const QPoint& globalPos) {
    m_nCtxCtrl = ctrlId;
    QMenu menu(this);
    menu.setToolTipsVisible(true);
    auto add = [&menu](int id, const char* text) {
        QAction* action = menu.addAction(QString::fromUtf8(text));
        action->setObjectName(QString::number(id));
        action->setData(id);
        action->setToolTip(PopupToolTip(id));
        return action;
    };
    switch (ctrlId) {
        case IDC_M1:
        case IDC_M2:
        case IDC_M3:
        case IDC_M4:
        case IDC_M5:
            menu.setTitle("Memory");
            add(ID_MEMORY_SAVE, "Save");
            add(ID_MEMORY_IGNORE, "Ignore");
            break;
        case IDC_P1:
        case IDC_P2:
        case IDC_P3: {
            const bool idle = m_nTransport == kTransportIdle;
            add(ID_KEY_STOP, "Stop")->setEnabled(!idle);
            add(ID_KEY_RECORD, "Record")->setEnabled(idle);
            add(ID_KEY_NOP, "NOP");
            break;
        }
        default:
            return;
    }
    QAction* chosen = RunPopup(menu, globalPos);
    if (chosen == nullptr || !chosen->isEnabled()) return;
    switch (chosen->data().toInt()) {
        case ID_MEMORY_SAVE:
            OnMemorySave();
            break;
        case ID_KEY_RECORD:
            OnKeyRecord();
            break;
        case ID_KEY_STOP:
            OnKeyStop();
            break;
        default:  // "Ignore" and "NOP" only close the menu
            break;
    }
}

}  // namespace tessaly
