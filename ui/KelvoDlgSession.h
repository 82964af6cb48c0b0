// CKelvoSession: the main dialog's live parts for the time it runs, held in one object.
//
// Each part is a member whose constructor is its step of start-up and whose destructor is its
// step of shutdown. They are declared in the order start-up makes them, so teardown runs in
// reverse by itself:
//
//   host        the engine reports to the dialog; the dialog's hand-overs are accepted
//   placement   where the two windows stand (ui/WindowPlacement.h)
//   filters     the band filter and the phase shifter
//   setup       the "General setup" values (with the PTT port) and the speech processor's
//               settings, which the transmit chain reads
//   display     the display window (replaced whenever the user closes it)
//   mixer       the mixer line table of the input cards
//   transmitter the serial ports COM1..COM4, PTT and the CAT rig, and the mixer switching
//               (ui/Transmitter.h): every key and every release
//   switching   "&Tx", the message keys and the recording limit (ui/TransmitSwitching.h)
//   files       the file commands and the file chosen (ui/FileCommands.h)
//   cards       the device lists and the sound cards ("On/Off" opens them)
//   rig         the rig link: the program follows the rig through the CAT link
//   settings    the saved settings, loaded and applied, and saved again
//   worker      the processing thread
//
// Before any part goes, the way out returns to receive through the transmitter's release (PTT
// drops first: everything after it may wait) and marks the program as closing, so a thread
// waiting for the user-interface thread gives up. Then the worker stops; the settings are saved;
// the cards close and the file threads end; the transmitter, the mixer table, the display
// window, the setup values, the filters go; the engine lets go of the dialog last.
//
// A part whose thread does not end decides for itself what that means: the worker, abandoned
// after its bounded wait, keeps the filters and the speech processor's settings it runs on
// alive to the end of the process (and the engine keeps itself, see CWorkerThread); a play or
// record thread that outlives the cards' wait is the engine's, which stays alive at its own end
// while one runs; the CAT rig's thread, stuck on a rig that does not answer, is left running
// with the state it shares (platform/CatPtt.h); the display window's thread always ends, as it
// never waits for anyone.
//
// The parts live in std::optional so that OnInitDialog can make them one by one between the
// dialog's own steps; it makes them in their declared order. User-interface thread only.
#pragma once

#include <memory>
#include <optional>

#include "devices/MixerLines.h"
#include "engine/WorkerThread.h"
#include "ui/FileCommands.h"
#include "ui/RigLink.h"
#include "ui/TransmitSwitching.h"
#include "ui/Transmitter.h"
#include "ui/WindowPlacement.h"

namespace tessaly {

class CFilter;
class CKelvoDlg;
class CMikeConf;
class Cconfig;
class Speaker;

class CKelvoSession {
  public:
    /// Attaches the dialog to the engine (the host part) and keeps the windows' placement
    /// (beside the settings at settingsRoot).
    CKelvoSession(CKelvoDlg& dlg, Speaker& engine, std::filesystem::path settingsRoot);
    /// The way out: receive first, then the parts in reverse order.
    ~CKelvoSession();
    CKelvoSession(const CKelvoSession&) = delete;
    CKelvoSession& operator=(const CKelvoSession&) = delete;

    /// Makes the transmitter on the setup values and the mixer table (both made before it),
    /// which probes the serial ports at roots, and the transmit switching of the dialog's
    /// "&Tx" and message keys over it (the recording limit at recordLimitMs).
    void MakeTransmitter(SerialRoots roots, int recordLimitMs);
    /// Makes the file commands, which keep their last folder beside the settings at
    /// settingsRoot; dialogs null: Qt's own.
    void MakeFileCommands(std::filesystem::path settingsRoot, IFileDialogs* dialogs);

    /// The engine's host is the dialog for the session's life; the engine's threads may hand
    /// work to the user-interface thread meanwhile.
    class CHost {
      public:
        CHost(CKelvoDlg& dlg, Speaker& engine);
        ~CHost();
        CHost(const CHost&) = delete;
        CHost& operator=(const CHost&) = delete;

      private:
        Speaker& m_engine;
    };

    class CFilters {
      public:
        explicit CFilters(CKelvoDlg& dlg);
        ~CFilters();
        CFilters(const CFilters&) = delete;
        CFilters& operator=(const CFilters&) = delete;
        CFilter& Band() { return *m_pBand; }
        CFilter& Shifter() { return *m_pShifter; }
        /// A thread still runs on the filters: they are not freed.
        void KeepToTheEnd() { m_bKept = true; }

      private:
        CKelvoDlg& m_dlg;
        std::unique_ptr<CFilter> m_pBand;
        std::unique_ptr<CFilter> m_pShifter;
        bool m_bKept = false;
    };

    class CSetup {
      public:
        CSetup(CKelvoDlg& dlg, Speaker& engine);
        ~CSetup();
        CSetup(const CSetup&) = delete;
        CSetup& operator=(const CSetup&) = delete;
        /// A thread still runs the transmit chain: the speech processor's settings stay, and
        /// the engine keeps reading them.
        void KeepSpeechSettings() { m_bKeptMikeConf = true; }

      private:
        CKelvoDlg& m_dlg;
        Speaker& m_engine;
        std::unique_ptr<Cconfig> m_pConfig;
        std::unique_ptr<CMikeConf> m_pMikeConf;
        bool m_bKeptMikeConf = false;
    };

    class CDisplay {
      public:
        explicit CDisplay(CKelvoDlg& dlg);
        ~CDisplay();
        CDisplay(const CDisplay&) = delete;
        CDisplay& operator=(const CDisplay&) = delete;

      private:
        CKelvoDlg& m_dlg;
    };

    class CMixer {
      public:
        explicit CMixer(CKelvoDlg& dlg);
        ~CMixer();
        CMixer(const CMixer&) = delete;
        CMixer& operator=(const CMixer&) = delete;
        CMixerLines& Lines() { return m_lines; }

      private:
        CKelvoDlg& m_dlg;
        CMixerLines m_lines;
    };

    class CSoundCards {
      public:
        CSoundCards(CKelvoDlg& dlg, Speaker& engine);
        ~CSoundCards();
        CSoundCards(const CSoundCards&) = delete;
        CSoundCards& operator=(const CSoundCards&) = delete;

      private:
        CKelvoDlg& m_dlg;
        Speaker& m_engine;
    };

    /// The rig link, carrying out what following the rig decides through the dialog's own
    /// operations (ui/KelvoDlgRig.cpp).
    class CRig : public IRigLinkTarget {
      public:
        explicit CRig(CKelvoDlg& dlg);
        ~CRig() override;
        CRig(const CRig&) = delete;
        CRig& operator=(const CRig&) = delete;

        void RecallMemoryAsButton(int n) override;
        PassBand CurrentPassBand() const override;
        void SetPassBand(PassBand band) override;
        void SetTransmitData(bool data) override;
        void ShowRigLinkLost(const std::string& text) override;
        CRigLink& Link() { return m_link; }

      private:
        CKelvoDlg& m_dlg;
        CRigLink m_link;
    };

    class CSettings {
      public:
        explicit CSettings(CKelvoDlg& dlg);
        ~CSettings();
        CSettings(const CSettings&) = delete;
        CSettings& operator=(const CSettings&) = delete;

      private:
        CKelvoDlg& m_dlg;
    };

    class CWorker {
      public:
        CWorker(CFilters& filters, CSetup& setup, Speaker& engine);
        ~CWorker();
        CWorker(const CWorker&) = delete;
        CWorker& operator=(const CWorker&) = delete;

      private:
        CFilters& m_filters;
        CSetup& m_setup;
        CWorkerThread m_thread;
    };

    // In start-up order.
    CHost m_host;
    CWindowPlacement m_placement;
    std::optional<CFilters> m_filters;
    std::optional<CSetup> m_setup;
    std::optional<CDisplay> m_display;
    std::optional<CMixer> m_mixer;
    std::optional<CTransmitter> m_transmitter;
    std::optional<CTransmitSwitching> m_switching;
    std::optional<CFileCommands> m_files;
    std::optional<CSoundCards> m_cards;
    std::optional<CRig> m_rig;
    std::optional<CSettings> m_settings;
    std::optional<CWorker> m_worker;

    /// The engine the dialog works with.
    Speaker& Engine() { return m_engine; }

  private:
    CKelvoDlg& m_dlg;
    Speaker& m_engine;
};

}  // namespace tessaly
