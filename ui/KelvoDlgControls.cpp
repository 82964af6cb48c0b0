// The main dialog's control logic: slider and edit coupling, the band filter refresh, the
// frequency shift, AFC and "Max", the display's requests, the check boxes, "Reset" and "On/Off".
// Every handler runs on the user-interface thread.
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <algorithm>
#include <cstdlib>

#include "display/Graph.h"
#include "dsp/Filter.h"
#include "dsp/MikeConf.h"
#include "engine/FilterControl.h"
#include "engine/Speaker.h"
#include "platform/threads/MessageBox.h"
#include "ui/GraphFeed.h"
#include "ui/KelvoDlg.h"
#include "ui/WindowPlacement.h"

namespace tessaly {
namespace {

void ShowFailure(const char* text) { ShowMessageBox(text, kAppName, MsgIcon::Warning); }

}  // namespace

Speaker& CKelvoDlg::Engine() { return *g_pSpeaker; }

// ---- band filter refresh ---------------------------------------------------------------------

void CKelvoDlg::RefreshFilter(bool drawCurve) {
    if (!m_bRunning) return;
    if (m_pGraph != nullptr && m_pGraph->m_bShown == 0) {
        m_pGraph->show();
        m_pGraph->m_bShown = 1;
    }
    m_pBandFilter->Design();
    if (drawCurve && m_pGraph != nullptr && !Engine().GetReceiveOptions().bAfc) DrawFilterCurve();
}

void CKelvoDlg::DrawFilterCurve() {
    const CFilter::CView view = m_pBandFilter->View();
    m_pGraph->UpdateData(view->m_respDb.data(), 512, kKindFilterShape, 0);
}

void CKelvoDlg::RefreshAfterEdit() {
    // While the cards run with a live view other than "FFT", the curve is not drawn over it.
    RefreshFilter(Engine().GetReceiveOptions().nDisplay == 0 || !m_check1044->isChecked());
}

std::optional<int> CKelvoDlg::TakeSliderEdit(CEditBox* edit, CSlider* slider) {
    const int value = ParseDecimal(edit->text());
    if (value < slider->minimum() || value > slider->maximum()) return std::nullopt;
    slider->SetPos(value);
    return value;
}

// ---- sliders and their edit boxes ------------------------------------------------------------

void CKelvoDlg::OnHScroll(CSlider* slider) {
    const int p = slider->Pos();
    // Writing the edit box runs its change handler at once; m_bSliderMoved tells it that the
    // value came from the slider and needs no parsing.
    if (slider == m_slider1002) {
        if (p != m_pBandFilter->m_nPassLow) m_bSliderMoved = true;
        m_pBandFilter->m_nPassLow = p;
        m_edit1063->SetNumber(p);
    } else if (slider == m_slider1007) {
        if (p != m_pBandFilter->m_nPassHigh) m_bSliderMoved = true;
        m_pBandFilter->m_nPassHigh = p;
        m_edit1062->SetNumber(p);
    } else if (slider == m_slider1059) {
        if (p != m_pBandFilter->m_nStopFreq) m_bSliderMoved = true;
        m_pBandFilter->m_nStopFreq = p;
        m_edit1069->SetNumber(p);
    } else if (slider == m_slider1060) {
        m_bSliderMoved = true;
        m_edit1081->SetNumber(p);
    }
}

void CKelvoDlg::OnEnChange1063() {
    if (m_bSliderMoved) {
        m_bSliderMoved = false;
    } else if (const auto v = TakeSliderEdit(m_edit1063, m_slider1002)) {
        m_pBandFilter->m_nPassLow = *v;
    }
    RefreshAfterEdit();
}

void CKelvoDlg::OnEnChange1062() {
    if (m_bSliderMoved) {
        m_bSliderMoved = false;
    } else if (const auto v = TakeSliderEdit(m_edit1062, m_slider1007)) {
        m_pBandFilter->m_nPassHigh = *v;
    }
    RefreshAfterEdit();
}

void CKelvoDlg::OnEnChange1069() {
    if (m_bSliderMoved) {
        m_bSliderMoved = false;
        if (m_bShift != 0) ShiftBand();
    } else if (const auto v = TakeSliderEdit(m_edit1069, m_slider1059)) {
        m_pBandFilter->m_nStopFreq = *v;
        if (m_bShift != 0) ShiftBand();
    }
    RefreshAfterEdit();
}

void CKelvoDlg::OnEnChange1068() {
    if (!m_bRunning) return;
    // The spin's position is read from this edit's text; text that is no number within the
    // spin's range leaves the width alone.
    if (const auto width = m_spin1070->Position()) {
        m_pBandFilter->m_nStopWidth = *width;
        RefreshFilter(true);
    }
}

// ---- frequency shift -------------------------------------------------------------------------

void CKelvoDlg::OnEnChange1081() {
    int v = 0;
    if (m_bSliderMoved) {
        m_bSliderMoved = false;
        v = m_slider1060->Pos();
    } else {
        v = ParseDecimal(m_edit1081->text());
        if (v < m_slider1060->minimum() || v > m_slider1060->maximum()) return;
        m_slider1060->SetPos(v);
    }
    ApplyShift(v);
}

void CKelvoDlg::ApplyShift(int v) {
    // Shifts of -39..39 Hz are off whatever "shift" says; with "shift Filter" the band filter
    // takes the shifted band, or the unshifted one again when the shift is switched off.
    // ("Reset" at start-up runs this before the setup values exist; "shift" is off then.)
    const bool shiftFilter = m_pConfig != nullptr && m_pConfig->m_chkShiftFilter != 0;
    if (tessaly::ApplyShift(Engine(), *m_pBandFilter, SliderBand(), v, m_bShift != 0,
                            shiftFilter)) {
        RefreshFilter(false);
    }
}

void CKelvoDlg::OnBnClicked1046() {
    m_bShift = m_bShift != 0 ? 0 : 1;
    if (m_bShift != 0) {
        OnEnChange1081();
    } else {
        Engine().SetShiftMode(kShiftOff);
        UnshiftBand();
    }
}

void CKelvoDlg::OnBnClicked1047() { m_edit1081->SetNumber(-m_slider1060->Pos()); }

BandEdges CKelvoDlg::SliderBand() const {
    return {m_slider1002->Pos(), m_slider1007->Pos(), m_slider1059->Pos()};
}

void CKelvoDlg::ShiftBand() {
    if (m_pConfig->m_chkShiftFilter == 0) return;
    SetBandEdges(*m_pBandFilter, ShiftedBand(SliderBand(), m_slider1060->Pos()));
    RefreshFilter(false);
}

void CKelvoDlg::UnshiftBand() {
    SetBandEdges(*m_pBandFilter, SliderBand());
    RefreshFilter(false);
}

// ---- AFC, "Max" and the display's requests ----------------------------------------------------

void CKelvoDlg::OnBnClicked1072() {
    const bool afc = m_check1072->isChecked();
    Engine().ChangeReceiveOptions([afc](ReceiveSettings& o) { o.bAfc = afc; });
    if (!afc) {
        // Back to manual: the slider and edit box take the band-stop where AFC left it.
        const int stop = m_pBandFilter->m_nStopFreq;
        m_slider1059->SetPos(stop);
        m_edit1069->SetNumber(stop);
    }
}

void CKelvoDlg::OnBnClicked1071() {
    const int f = Engine().PeakFrequency(1);
    m_pBandFilter->m_nStopFreq = f;
    m_slider1059->SetPos(f);
    m_edit1069->SetNumber(f);
}

void CKelvoDlg::OnAfcPeak() {
    FollowAfcPeak(*m_pBandFilter, Engine());
    RefreshFilter(true);
}

void CKelvoDlg::OnAfcFreq(unsigned bin) {
    int f = static_cast<int>(static_cast<double>(bin) * Engine().BinWidth(1));
    m_pBandFilter->m_nStopFreq = f;
    if (m_bShift != 0 && m_pConfig->m_chkShiftFilter != 0) {
        const int d = f - m_slider1060->Pos();
        f = d <= 0 ? 0 : std::min(d, kNyquist);
    }
    m_edit1069->SetNumber(f);
}

void CKelvoDlg::OnNewDisplay(int /*lastKind*/) {
    // The window that reports is on its way out: the engine lets go of it first. Its place is
    // kept for the one that replaces it.
    if (CWindowPlacement* placement = WindowsPlacement()) placement->KeepDisplay(m_pGraph);
    Engine().SetDisplay(nullptr);
    m_pGraphFeed.reset();
    m_pGraph = nullptr;
    if (m_bClosing) return;
    CreateGraph();
    if (m_check1044->isChecked() && m_pGraph != nullptr) {
        m_pGraph->setWindowTitle(QString::fromUtf8(kScopeCaption));
    }
}

// ---- check boxes and the display list ---------------------------------------------------------

void CKelvoDlg::OnBnClicked1065() {
    m_pBandFilter->m_bPass = m_check1065->isChecked() ? 1 : 0;
    RefreshFilter(true);
}

void CKelvoDlg::OnBnClicked1066() {
    m_pBandFilter->m_bStop = m_check1066->isChecked() ? 1 : 0;
    RefreshFilter(true);
}

void CKelvoDlg::OnBnClicked1116() {
    m_pBandFilter->m_bSnr = m_check1116->isChecked() ? 1 : 0;
    RefreshFilter(true);
}

void CKelvoDlg::OnBnClicked1075() {
    const bool input = !m_check1075->isChecked();
    Engine().ChangeReceiveOptions([input](ReceiveSettings& o) { o.bShowInput = input; });
}

void CKelvoDlg::OnBnClicked1067() {
    const bool noAvg = !m_check1067->isChecked();
    Engine().ChangeReceiveOptions([noAvg](ReceiveSettings& o) { o.bNoAvg = noAvg; });
}

void CKelvoDlg::OnBnClicked1073() {
    const bool log = m_check1073->isChecked();
    Engine().ChangeReceiveOptions([log](ReceiveSettings& o) { o.bLog = log; });
}

void CKelvoDlg::OnBnClicked1090() {
    const bool mute = m_check1090->isChecked();
    Engine().ChangeReceiveOptions([mute](ReceiveSettings& o) { o.bMute = mute; });
}

void CKelvoDlg::OnBnClicked1092() { m_bLoop = m_check1092->isChecked() ? 1 : 0; }

void CKelvoDlg::OnBnClicked1091() {
    const bool notcher = m_check1091->isChecked();
    Engine().ChangeReceiveOptions([notcher](ReceiveSettings& o) { o.bNotcher = notcher; });
    // The plain filter replaces the notched one at once.
    if (!notcher) RefreshFilter(true);
}

void CKelvoDlg::OnNrChanged() {
    const int depth = m_checkNr->isChecked() ? m_spinNrDepth->value() : 0;
    Engine().ChangeReceiveOptions([depth](ReceiveSettings& o) { o.nNrDepth = depth; });
}

void CKelvoDlg::OnSelEndOk1113() {
    const int display = m_combo1113->currentIndex();
    Engine().ChangeReceiveOptions([display](ReceiveSettings& o) { o.nDisplay = display; });
}

// ---- "Reset" ---------------------------------------------------------------------------------

void CKelvoDlg::OnBnClicked1064() { ResetControls(); }

void CKelvoDlg::ResetControls() {
    m_nCurMemory = 0;
    m_check1065->setChecked(true);
    m_pBandFilter->m_bStop = m_check1066->isChecked() ? 1 : 0;
    m_pBandFilter->m_bPass = m_check1065->isChecked() ? 1 : 0;
    m_pBandFilter->m_bSnr = m_check1116->isChecked() ? 1 : 0;

    // Each text write runs the edit's change handler, which takes the value into the filter.
    m_slider1002->SetPageSize(500);
    m_slider1002->SetRange(0, kNyquist);
    m_slider1002->SetPos(300);
    m_edit1063->SetNumber(300);

    m_slider1007->SetPageSize(500);
    m_slider1007->SetRange(0, kNyquist);
    m_slider1007->SetPos(2700);
    m_edit1062->SetNumber(2700);

    m_slider1059->SetPageSize(500);
    m_slider1059->SetRange(500, kNyquist - 500);
    m_slider1059->SetPos(2000);
    m_edit1069->SetNumber(2000);
    m_pBandFilter->m_nStopFreq = 2000;

    m_spin1070->SetRange(0, 4000);
    m_spin1070->SetPos(100);
    m_pBandFilter->m_nStopWidth = 100;

    m_slider1060->SetPageSize(100);
    m_slider1060->SetRange(-500, 500);
    m_slider1060->SetPos(150);
    m_edit1081->SetNumber(150);

    m_check1067->setChecked(false);
    m_check1073->setChecked(false);
    m_combo1113->setCurrentIndex(0);
    m_check1075->setChecked(true);
    m_check1072->setChecked(false);
    Engine().ChangeReceiveOptions([](ReceiveSettings& o) {
        o.bNoAvg = true;
        o.bLog = false;
        o.nDisplay = 0;
        o.bShowInput = false;
        o.bAfc = false;
    });
}

// ---- "On/Off" --------------------------------------------------------------------------------

void CKelvoDlg::OnBnClicked1044() {
    if (m_nDevIn < 0 || m_nDevOut < 0) {
        // No card chosen: the button keeps its new state.
        ShowFailure("OpenSndRx() failed! \n can not open device");
        return;
    }
    if (m_check1044->isChecked()) {
        if (!Engine().OpenSndIn(static_cast<uint32_t>(m_nDevIn))) {
            ShowFailure("OpenSndIn() failed! \nThe port is used by another program");
            m_check1044->setChecked(false);
            return;
        }
        if (!Engine().OpenSndOut(static_cast<uint32_t>(m_nDevOut))) {
            Engine().CloseSndIn();
            ShowFailure("OpenSndOut() failed! \nThe port is used by another program");
            m_check1044->setChecked(false);
            return;
        }
        Engine().Read();
    } else {
        Engine().StopTransport();  // a running playback or recording ends
        Engine().CloseSndIn();
        Engine().CloseSndOut();
    }
    if (m_check1044->isChecked() && m_pGraph != nullptr) {
        m_pGraph->setWindowTitle(QString::fromUtf8(kScopeCaption));
    }
}

// A sound device failed while "On": back to receive first (a keyed transmitter must not wait
// for the user to read a message), then "On/Off" off, which closes both cards and brings every
// buffer home, then one message.
void CKelvoDlg::OnDeviceFailed(const std::string& text) {
    if (m_bDestroyed) return;
    if (m_check1045->isChecked()) {
        m_check1045->setChecked(false);
        SwitchTxRx();
    }
    if (m_check1044->isChecked()) {
        m_check1044->setChecked(false);
        OnBnClicked1044();
    }
    ShowMessageBox(text, kAppName, MsgIcon::Error);
}

}  // namespace tessaly
