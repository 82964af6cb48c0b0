// The main dialog's live parts: what each one does as start-up makes it and as shutdown takes it
// away again (ui/KelvoDlgSession.h has the order and why it holds).
#include "ui/KelvoDlgSession.h"

#include <QCheckBox>

#include "devices/SoundCards.h"
#include "devices/WaveDevices.h"
#include "display/Graph.h"
#include "dsp/Filter.h"
#include "dsp/MikeConf.h"
#include "engine/Speaker.h"
#include "platform/threads/UiCall.h"
#include "ui/Config.h"
#include "ui/KelvoDlg.h"

namespace tessaly {
namespace {

// How long the cards' closing waits at most for a play or record thread to end.
constexpr int kFileThreadStopMs = 2000;

}  // namespace

CKelvoSession::CKelvoSession(CKelvoDlg& dlg, Speaker& engine, std::filesystem::path settingsRoot)
    : m_host(dlg, engine),
      m_placement(dlg, std::move(settingsRoot)),
      m_dlg(dlg),
      m_engine(engine) {}

CKelvoSession::~CKelvoSession() {
    // The transmitter drops and the mixer returns to receive before anything that can wait:
    // the worker's stop, a settings box, the cards' closing, the file threads.
    m_dlg.ReturnToReceive();
    // Threads that wait for the user-interface thread give up from now on.
    SetUiClosing(true);
    // The parts go now, in reverse order.
}

// ---- host ------------------------------------------------------------------------------------

CKelvoSession::CHost::CHost(CKelvoDlg& dlg, Speaker& engine) : m_engine(engine) {
    SetUiClosing(false);
    m_engine.SetHost(&dlg);
}

// From here the engine's file threads see an idle transport and report to nobody.
CKelvoSession::CHost::~CHost() { m_engine.SetHost(nullptr); }

// ---- filters ---------------------------------------------------------------------------------

CKelvoSession::CFilters::CFilters(CKelvoDlg& dlg)
    : m_dlg(dlg),
      m_pBand(std::make_unique<CFilter>()),
      m_pShifter(std::make_unique<CFilter>(CFilter::Kind::PhaseShifter)) {
    m_dlg.m_pBandFilter = m_pBand.get();
    m_dlg.m_pShifter = m_pShifter.get();
}

CKelvoSession::CFilters::~CFilters() {
    m_dlg.m_pBandFilter = nullptr;
    m_dlg.m_pShifter = nullptr;
    if (m_bKept) {
        (void)m_pBand.release();
        (void)m_pShifter.release();
    }
}

// ---- "General setup" values and the speech processor's settings -------------------------------

CKelvoSession::CSetup::CSetup(CKelvoDlg& dlg, Speaker& engine)
    : m_dlg(dlg),
      m_engine(engine),
      m_pConfig(std::make_unique<Cconfig>()),
      m_pMikeConf(std::make_unique<CMikeConf>()) {
    m_dlg.m_pConfig = m_pConfig.get();
    m_dlg.m_pMikeConf = m_pMikeConf.get();
    // The transmit chain takes the speech processor's settings from this object from now on;
    // the worker thread does not run yet.
    m_engine.SetMikeConf(m_pMikeConf.get());
}

CKelvoSession::CSetup::~CSetup() {
    m_dlg.m_pConfig = nullptr;
    m_dlg.m_pMikeConf = nullptr;
    if (m_bKeptMikeConf) {
        (void)m_pMikeConf.release();
    } else {
        m_engine.SetMikeConf(nullptr);
    }
}

// ---- display window --------------------------------------------------------------------------

CKelvoSession::CDisplay::CDisplay(CKelvoDlg& dlg) : m_dlg(dlg) { m_dlg.CreateGraph(); }

CKelvoSession::CDisplay::~CDisplay() {
    // No window replaces this one. The engine lets go of it first (under the engine's display
    // lock, so no block is being handed to it), and the window's own thread has ended when it
    // is gone.
    m_dlg.m_bClosing = true;
    if (m_dlg.m_pGraph != nullptr) m_dlg.DestroyGraph();
}

// ---- mixer -----------------------------------------------------------------------------------

CKelvoSession::CMixer::CMixer(CKelvoDlg& dlg) : m_dlg(dlg) { m_dlg.RebuildMixerTable(m_lines); }

CKelvoSession::CMixer::~CMixer() {
    m_lines.Clear();
    m_lines.UseService(nullptr);
}

// ---- transmitter -----------------------------------------------------------------------------

void CKelvoSession::MakeTransmitter(SerialRoots roots, int recordLimitMs) {
    CKelvoDlg& dlg = m_dlg;
    m_transmitter.emplace(CTransmitter::Parts{.setup = *dlg.m_pConfig,
                                              .mixer = m_mixer->Lines(),
                                              .engine = m_engine,
                                              .inputCard = [&dlg] { return dlg.m_nDevIn; }},
                          std::move(roots));
    m_switching.emplace(
        CTransmitSwitching::Parts{.tx = *dlg.m_check1045,
                                  .onOff = *dlg.m_check1044,
                                  .keys = dlg.MessageKeyButtons(),
                                  .transmitter = *m_transmitter,
                                  .setup = *dlg.m_pConfig,
                                  .engine = m_engine,
                                  .transport = [&dlg] { return dlg.GetTransport(); }},
        recordLimitMs);
}

// ---- file commands ---------------------------------------------------------------------------

void CKelvoSession::MakeFileCommands(std::filesystem::path settingsRoot, IFileDialogs* dialogs) {
    CKelvoDlg& dlg = m_dlg;
    m_files.emplace(CFileCommands::Parts{.window = dlg,
                                         .engine = m_engine,
                                         .switching = *m_switching,
                                         .transport = [&dlg] { return dlg.GetTransport(); },
                                         .settingsRoot = std::move(settingsRoot),
                                         .dialogs = dialogs});
}

// ---- device lists and sound cards ------------------------------------------------------------

CKelvoSession::CSoundCards::CSoundCards(CKelvoDlg& dlg, Speaker& engine)
    : m_dlg(dlg), m_engine(engine) {
    m_dlg.ScanDevices();
    m_dlg.m_nDevIn = m_dlg.m_pConfig->m_nDevInSel;
    m_dlg.m_nDevOut = m_dlg.m_pConfig->m_nDevOutSel;
}

CKelvoSession::CSoundCards::~CSoundCards() {
    // "On/Off" off: the transport goes idle and both cards close. Without a card there is
    // nothing to close, and the "no card" message would only confuse at exit.
    m_dlg.m_check1044->setChecked(false);
    if (m_dlg.m_nDevIn >= 0 && m_dlg.m_nDevOut >= 0) {
        m_dlg.OnBnClicked1044();
    } else {
        m_engine.StopTransport();
    }
    // A play or record thread ends on the idle transport within a poll or two; a recording's
    // file is finished before the program goes on (its report to the dialog gives up, as the
    // program is closing). One that does not end in time stays the engine's, which is then kept
    // alive at its own end.
    (void)m_engine.WaitFileThreads(kFileThreadStopMs);
    FreeWaveDeviceNames();
}

// ---- saved settings --------------------------------------------------------------------------

CKelvoSession::CSettings::CSettings(CKelvoDlg& dlg) : m_dlg(dlg) {
    m_dlg.LoadSettings();
    m_dlg.ApplyGeneralSetup();
    m_dlg.RecallMemory(kLastRunMemory);
    CWindowPlacement& placement = *m_dlg.WindowsPlacement();
    placement.Restore(m_dlg.m_preSet.m_wp);
    placement.PlaceWindows(m_dlg.m_pGraph);
}

CKelvoSession::CSettings::~CSettings() {
    m_dlg.StoreMemory(kLastRunMemory);
    CWindowPlacement& placement = *m_dlg.WindowsPlacement();
    m_dlg.m_preSet.m_wp = placement.Read();
    m_dlg.SaveSettings();
    placement.SaveDisplay(m_dlg.m_pGraph);
}

// ---- processing thread -----------------------------------------------------------------------

CKelvoSession::CWorker::CWorker(CFilters& filters, CSetup& setup, Speaker& engine)
    : m_filters(filters), m_setup(setup), m_thread(engine, filters.Band(), filters.Shifter()) {}

CKelvoSession::CWorker::~CWorker() {
    // A thread that does not end within its wait is abandoned, never killed (the engine is
    // told to stay alive to the end): what it runs on stays too.
    if (!m_thread.Stop(kWorkerStopMs)) {
        m_filters.KeepToTheEnd();
        m_setup.KeepSpeechSettings();
    }
}

}  // namespace tessaly
