// The main dialog's side of the rig link: a memory recalled as its button does, the pass band
// set through its edit boxes, the transmit chain's data pass, and the message of a rig that
// does not answer. The link itself is ui/RigLink.h.
#include <QPushButton>

#include "engine/Speaker.h"
#include "platform/threads/MessageBox.h"
#include "ui/Config.h"
#include "ui/KelvoDlg.h"
#include "ui/KelvoDlgSession.h"
#include "ui/Transmitter.h"

namespace tessaly {

CKelvoSession::CRig::CRig(CKelvoDlg& dlg)
    : m_dlg(dlg), m_link(*this, [&dlg]() -> CCatPtt& { return dlg.Transmitter()->CatLink(); }) {}

CKelvoSession::CRig::~CRig() = default;

void CKelvoSession::CRig::RecallMemoryAsButton(int n) { m_dlg.OnMemory(n); }

PassBand CKelvoSession::CRig::CurrentPassBand() const {
    return {m_dlg.m_slider1002->Pos(), m_dlg.m_slider1007->Pos()};
}

void CKelvoSession::CRig::SetPassBand(PassBand band) {
    // As typed: each edit's change handler moves its slider and redesigns the filter. The high
    // edge first when the band moves up, so that the low edge never passes it on the way.
    if (band.nLow > m_dlg.m_slider1007->Pos()) {
        m_dlg.m_edit1062->SetNumber(band.nHigh);
        m_dlg.m_edit1063->SetNumber(band.nLow);
    } else {
        m_dlg.m_edit1063->SetNumber(band.nLow);
        m_dlg.m_edit1062->SetNumber(band.nHigh);
    }
}

void CKelvoSession::CRig::SetTransmitData(bool data) { m_dlg.Transmitter()->SetDataMode(data); }

void CKelvoSession::CRig::ShowRigLinkLost(const std::string& text) {
    ShowMessageBox(text, " WARNING", MsgIcon::Warning);
}

}  // namespace tessaly
