// The main dialog's memories M1 to M5 and its saved settings: storing and recalling a memory
// through the controls, the factory set-up, the "Memory" popup's "Save", reading the settings
// store at start-up with the hand-over to "General setup", and writing it at shutdown. Where the
// windows stand is ui/WindowPlacement.h.
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMoveEvent>
#include <QSpinBox>
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "dsp/Filter.h"
#include "engine/Speaker.h"
#include "ui/KelvoDlg.h"
#include "ui/StatusLine.h"
#include "ui/Transmitter.h"
#include "ui/WindowPlacement.h"

namespace tessaly {
namespace {

// With the single-instance rule only one main window carries the application's mark, so the
// instance number that selects the settings key is always 1.
constexpr int kInstance = 1;

int Checked(const QAbstractButton* button) { return button->isChecked() ? 1 : 0; }

// The fields of a memory and the controls that hold them: a store reads the controls into the
// record, a recall writes the record back, so one table serves both directions.

/// A check box of a memory; with filterFlag, the band filter's flag it sets.
struct MemoryCheck {
    QAbstractButton* pBox;
    int32_t PresetRec::*pField;
    std::atomic<int> CFilter::*pFilterFlag;
};

std::array<MemoryCheck, 9> MemoryChecks(const KelvoDlgControls& d) {
    return {{
        {d.m_check1072, &PresetRec::bAfc, nullptr},
        {d.m_check1116, &PresetRec::bSnr, &CFilter::m_bSnr},
        {d.m_check1066, &PresetRec::bStop, &CFilter::m_bStop},
        {d.m_check1065, &PresetRec::bPass, &CFilter::m_bPass},
        {d.m_check1067, &PresetRec::bAvrg, nullptr},
        {d.m_check1075, &PresetRec::bOutput, nullptr},
        {d.m_check1090, &PresetRec::bMute, nullptr},
        {d.m_check1091, &PresetRec::bNotcher, nullptr},
        {d.m_check1073, &PresetRec::bLog, nullptr},
    }};
}

/// A band edge of a memory: stored from its slider (the operator's value, not one moved by the
/// shift, AFC or "Max"), recalled into the filter and the edit box.
struct MemoryEdge {
    CSlider* pSlider;
    CEditBox* pEdit;
    int32_t PresetRec::*pField;
    std::atomic<int> CFilter::*pFilterEdge;
};

std::array<MemoryEdge, 3> MemoryEdges(const KelvoDlgControls& d) {
    return {{
        {d.m_slider1002, d.m_edit1063, &PresetRec::nPassLow, &CFilter::m_nPassLow},
        {d.m_slider1007, d.m_edit1062, &PresetRec::nPassHigh, &CFilter::m_nPassHigh},
        {d.m_slider1059, d.m_edit1069, &PresetRec::nStopFreq, &CFilter::m_nStopFreq},
    }};
}

/// The "General setup" values the last-run memory keeps in both directions.
struct SetupField {
    int Cconfig::*pConfig;
    int32_t SavedSetup::*pSaved;
};

constexpr SetupField kSetupFlags[] = {
    {&Cconfig::m_chkTxSpeechProc, &SavedSetup::m_chkTxSpeechProc},
    {&Cconfig::m_chkTxOnPn, &SavedSetup::m_chkTxOnPn},
    {&Cconfig::m_chkScroll, &SavedSetup::m_chkScroll},
    {&Cconfig::m_chkHorizontal, &SavedSetup::m_chkHorizontal},
    {&Cconfig::m_chkShiftFilter, &SavedSetup::m_chkShiftFilter},
};

}  // namespace

// ---- memories --------------------------------------------------------------------------------

void CKelvoDlg::StoreMemory(int k) {
    if (k < 0 || k >= kMemories) return;
    PresetRec& rec = m_preSet.m_rec[static_cast<std::size_t>(k)];
    for (const MemoryEdge& e : MemoryEdges(*this)) rec.*e.pField = e.pSlider->Pos();
    rec.nStopWidth = m_spin1070->Position().value_or(m_pBandFilter->m_nStopWidth);
    rec.nDisplay = m_combo1113->currentIndex();
    for (const MemoryCheck& c : MemoryChecks(*this)) rec.*c.pField = Checked(c.pBox);
    rec.bLoop = m_bLoop;
    if (k != kLastRunMemory || !m_pConfig) return;
    StoreSetupValues(m_preSet, m_preSetSnd, m_sndNames);
}

void CKelvoDlg::StoreSetupValues(PresetBlock& block, SoundSel& sel, SoundNames& names) const {
    const Cconfig& c = *m_pConfig;
    SavedSetup setup;
    setup.m_nQuatroFreq = c.m_nQuatroFreq;
    for (const SetupField& f : kSetupFlags) setup.*f.pSaved = c.*f.pConfig;
    setup.m_nDevInSel = c.m_nDevInSel;
    setup.m_nDevOutSel = c.m_nDevOutSel;
    setup.m_nComPort = c.m_nComPort;
    const auto inCount = static_cast<std::size_t>(std::clamp(c.m_nDevInCount, 0, kMaxDevices));
    const auto outCount = static_cast<std::size_t>(std::clamp(c.m_nDevOutCount, 0, kMaxDevices));
    StoreSetup(setup, std::span(c.m_strDevIn).first(inCount),
               std::span(c.m_strDevOut).first(outCount), block, sel, names);
}

void CKelvoDlg::RecallMemory(int k) {
    if (k < 1 || k >= kMemories) return;
    const PresetRec rec = m_preSet.m_rec[static_cast<std::size_t>(k)];
    Speaker& engine = Engine();
    m_nCurMemory = k;

    // Setting a box runs no handler; the boxes' effects follow in their order.
    for (const MemoryCheck& c : MemoryChecks(*this)) c.pBox->setChecked(rec.*c.pField != 0);
    // "AFC" first: switched off, it hands the band-stop in force back to its slider.
    OnBnClicked1072();

    for (const MemoryCheck& c : MemoryChecks(*this)) {
        if (c.pFilterFlag != nullptr) (*m_pBandFilter).*c.pFilterFlag = rec.*c.pField;
    }
    engine.ChangeReceiveOptions([this](ReceiveSettings& o) {
        o.bNoAvg = Checked(m_check1067) == 0;
        o.bShowInput = !m_check1075->isChecked();
        o.bMute = Checked(m_check1090) != 0;
        o.bNotcher = Checked(m_check1091) != 0;
    });
    if (Checked(m_check1091) == 0) RefreshFilter(true);

    m_bLoop = rec.bLoop;
    m_check1092->setChecked(rec.bLoop != 0);
    engine.ChangeReceiveOptions([this](ReceiveSettings& o) { o.bLog = Checked(m_check1073) != 0; });

    // An index that names no item selects none: the display gets -1.
    m_combo1113->setCurrentIndex(
        rec.nDisplay >= 0 && rec.nDisplay < m_combo1113->count() ? rec.nDisplay : -1);
    const int display = m_combo1113->currentIndex();
    engine.ChangeReceiveOptions([display](ReceiveSettings& o) { o.nDisplay = display; });

    // The filter takes the values as they are; each text write runs the edit's change handler,
    // which moves the slider only to a value within its range and redesigns the filter.
    for (const MemoryEdge& e : MemoryEdges(*this)) {
        (*m_pBandFilter).*e.pFilterEdge = rec.*e.pField;
        e.pEdit->SetNumber(rec.*e.pField);
    }
    m_pBandFilter->m_nStopWidth = rec.nStopWidth;
    m_spin1070->SetPos(static_cast<int16_t>(rec.nStopWidth & 0xffff));
}

void CKelvoDlg::OnMemory(int n) { RecallMemory(n); }

void CKelvoDlg::OnMemorySave() {
    const int ids[] = {IDC_M1, IDC_M2, IDC_M3, IDC_M4, IDC_M5};
    for (int k = 1; k <= 5; ++k) {
        if (ids[k - 1] != m_nCtxCtrl) continue;
        StoreMemory(k);
        // Nothing on the screen changes: a screen reader says it was done.
        if (m_pStatusLine != nullptr) {
            m_pStatusLine->Announce(QStringLiteral("Saved in M%1").arg(k));
        }
    }
}

void CKelvoDlg::StoreFactoryMemories() {
    // Record 0 is the state right after "Reset"; the others are copies with their changes.
    StoreMemory(0);
    const PresetRec rec0 = m_preSet.m_rec[0];
    const WindowPlacement wp = m_preSet.m_wp;
    m_preSet = MakeFactoryBlock(rec0);
    m_preSet.m_wp = wp;
    m_preSetSnd = SoundSel{0, 0};
    m_sndNames = {};
    m_bSliderMoved = false;
}

// ---- the settings store ----------------------------------------------------------------------

void CKelvoDlg::LoadSettings() {
    if (m_settingsRoot.empty()) m_settingsRoot = CSettingsKey::UserRoot();
    const CSettingsStore store(m_settingsRoot, kInstance);
    // The saved "General setup" part of the block starts at the set-up's start values, so a
    // stored block too short to hold it, or none at all, leaves them as they are.
    SoundSel unusedSel;
    SoundNames unusedNames;
    StoreSetupValues(m_preSet, unusedSel, unusedNames);
    SavedCatPtt cat{m_pConfig->m_bCatPtt, m_pConfig->m_catPtt};
    SavedNoiseReduction nr = SavedNoiseReductionOfControls();
    int32_t lowLatency = m_pConfig->m_chkLowLatency;
    RigLinkSettings rigLink = m_pConfig->m_rigLink;
    if (store.Read(m_preSet, m_preSetSnd, m_sndNames, &cat, &nr, &lowLatency, &rigLink) !=
        CSettingsStore::Load::Loaded) {
        // First start, or a file that could not be parsed (set aside): the key is written at
        // once with the factory memories, this window's placement and the set-up defaults.
        StoreMemory(kLastRunMemory);
        m_preSet.m_wp = WindowsPlacement()->Read();
        SaveSettings();
    }

    m_checkNr->setChecked(nr.bOn != 0);
    m_spinNrDepth->setValue(nr.nDepth);
    OnNrChanged();

    Cconfig& c = *m_pConfig;
    SavedSetup setup;
    LoadSetup(m_preSet, setup);
    c.m_nQuatroFreq = setup.m_nQuatroFreq;
    for (const SetupField& f : kSetupFlags) c.*f.pConfig = setup.*f.pSaved;

    c.m_nComPort = ChooseComPort(m_preSet.m_nComSaved, c.m_nComPort, [this](int n) {
        return Transmitter() != nullptr && IsRs232Port(Transmitter()->Ports(), n);
    });
    // PTT by CAT takes no COM port, whatever the probe found.
    c.m_bCatPtt = cat.bCat;
    c.m_catPtt = cat.settings;
    // The command line's --low-latency turns it on as the user would in "General setup".
    c.m_chkLowLatency = lowLatency != 0 || LowLatencyRequested() ? 1 : 0;
    if (c.m_bCatPtt != 0) c.m_nComPort = 0;
    c.m_rigLink = rigLink;
    // The command line's --rig follows that rig for this run, as "General setup" would; the
    // saved choice is kept aside and saved again at the end.
    if (const std::optional<CatPttSettings> rig = RigLinkRequested()) {
        m_rigSavedAside = RigChoice{c.m_catPtt, c.m_rigLink};
        c.m_catPtt = *rig;
        c.m_rigLink.bOn = 1;
    }
    // A port found only now is marked too, so the port list offers it.
    if (c.m_nComPort >= 1 && c.m_nComPort <= kComPorts) {
        c.m_bComPresent[static_cast<std::size_t>(c.m_nComPort - 1)] = 1;
    }

    const auto inCount = static_cast<std::size_t>(std::clamp(c.m_nDevInCount, 0, kMaxDevices));
    const auto outCount = static_cast<std::size_t>(std::clamp(c.m_nDevOutCount, 0, kMaxDevices));
    ChooseSoundCards(m_preSetSnd, m_sndNames, std::span(c.m_strDevIn).first(inCount),
                     std::span(c.m_strDevOut).first(outCount), c.m_nDevInSel, c.m_nDevOutSel);
}

void CKelvoDlg::SaveSettings() {
    if (m_settingsRoot.empty()) m_settingsRoot = CSettingsKey::UserRoot();
    m_preSet.m_nCurMemory = m_nCurMemory;
    // A store that cannot be written says so ("Could not save preferences to registry.") and
    // keeps its previous file whole.
    if (!m_pConfig) {
        CSettingsStore(m_settingsRoot, kInstance).Write(m_preSet, m_preSetSnd, m_sndNames);
        return;
    }
    const SavedCatPtt cat{m_pConfig->m_bCatPtt,
                          m_rigSavedAside ? m_rigSavedAside->rig : m_pConfig->m_catPtt};
    const RigLinkSettings& rigLink = m_rigSavedAside ? m_rigSavedAside->link : m_pConfig->m_rigLink;
    const SavedNoiseReduction nr = SavedNoiseReductionOfControls();
    const int32_t lowLatency = m_pConfig->m_chkLowLatency;
    CSettingsStore(m_settingsRoot, kInstance)
        .Write(m_preSet, m_preSetSnd, m_sndNames, &cat, &nr, &lowLatency, &rigLink);
}

SavedNoiseReduction CKelvoDlg::SavedNoiseReductionOfControls() const {
    return {m_checkNr->isChecked() ? 1 : 0, m_spinNrDepth->value()};
}

// ---- window placement ------------------------------------------------------------------------

void CKelvoDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (CWindowPlacement* placement = WindowsPlacement()) placement->TakeShown();
}

// ---- right clicks ----------------------------------------------------------------------------

void CKelvoDlg::contextMenuEvent(QContextMenuEvent* event) {
    // The control under the mouse, named by its number; from the keyboard (the menu key,
    // Shift+F10) the focused one, with the menu over it.
    const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
    QWidget* start = keyboard ? focusWidget() : childAt(event->pos());
    QPoint at = event->globalPos();
    if (keyboard && start != nullptr) at = start->mapToGlobal(start->rect().center());
    int id = 0;
    for (QWidget* w = start; w != nullptr && w != this; w = w->parentWidget()) {
        bool ok = false;
        const int n = w->objectName().toInt(&ok);
        if (ok) {
            id = n;
            break;
        }
    }
    event->accept();
    if (id != 0) OnContextMenu(id, at);
}

}  // namespace tessaly
