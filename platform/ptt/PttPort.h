// Keying the transmitter (push-to-talk): through the DTR and RTS lines of a serial port, or by
// a CAT command through Hamlib (CatPtt.h). Whichever keyed it, Close releases it, so every
// way back to receive serves both.
//
// Keying opens the port and raises DTR and RTS together with TIOCMBIS; releasing drops both
// with TIOCMBIC and closes the port. The only setting touched is the hang-up on close (HUPCL):
// it is switched on for as long as the port is keyed, so that the kernel drops DTR and RTS
// whenever the last descriptor goes, even when the process is killed with SIGKILL (termios
// settings stay with the port from whatever program used it last, so it may have been off).
// A port that had it off gets it back off when released. Speed, framing and flow control stay
// as they were.
//
// Linux has no exclusive open. A port another program holds is recognised by its exclusive
// mode (TIOCEXCL, read back with TIOCGEXCL) or by an advisory lock on the device (flock);
// while keyed, this program holds both, so other programs see the port as busy too.
//
// The transmitter must never stay keyed. Every release goes through this file: Close on the
// orderly paths, ReleasePttFromSignal wherever the process is about to end. The descriptor of
// the keyed port is kept in a lock-free atomic so that ReleasePttFromSignal can drop the lines
// from a signal handler, and InstallPttSignalRelease installs handlers that do so for every
// signal whose default action ends the process; closing the descriptor (also done by the
// kernel when the process dies) drops the lines again through the port's hang-up on close.
//
// A rig keyed by CAT is released from signal handlers only where that is safe (a rigctld, see
// CatPtt.h).
//
// Open, OpenCat and Close run on the user-interface thread; ReleasePttFromSignal runs anywhere.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tessaly {

class CCatPtt;
struct CatPttSettings;

class CPttPort {
  public:
    enum class Result { Ok, Missing, Busy, NoModemLines, Failed };

    CPttPort() = default;
    ~CPttPort();
    CPttPort(const CPttPort&) = delete;
    CPttPort& operator=(const CPttPort&) = delete;

    /// Opens the device and raises DTR and RTS. On any failure the port is left closed and
    /// its lines as they were found; `error` says why.
    Result Open(const std::filesystem::path& device, std::string* error = nullptr);

    /// Keys the rig by CAT command (waiting for it at most kCatAnswerMs). On failure nothing
    /// is keyed and `error` says why; a rig that answers only later is released then.
    bool OpenCat(const CatPttSettings& settings, std::string* error = nullptr);

    /// Connects to the rig for CAT keying ahead of time (see CCatPtt::Connect); waits at most
    /// waitMs. True when connected.
    bool PrepareCat(const CatPttSettings& settings, int waitMs = 0);

    /// Drops DTR and RTS and closes the port, or releases the rig keyed by CAT; nothing when
    /// neither is keyed. False, with the reason, when the rig did not confirm the release
    /// (it is still asked to, as soon as it answers).
    bool Close(std::string* error = nullptr);

    bool IsOpen() const { return m_fd >= 0 || m_bCatKeyed; }

    /// The CAT link, kept between transmissions once made; null before the first CAT key.
    CCatPtt* Cat() const { return m_pCat.get(); }

    /// The CAT link, made now if there is none yet: the rig link follows the rig on it, so PTT
    /// by CAT and the rig link share one connection and one worker.
    CCatPtt& CatLink();

  private:
    int m_fd = -1;
    bool m_bHupclAdded = false;  ///< HUPCL was off when keyed: put back off at release
    std::unique_ptr<CCatPtt> m_pCat;
    bool m_bCatKeyed = false;
};

/// Drops DTR and RTS of the keyed port, if any, and sends the release to a rigctld keyed by
/// CAT. Async-signal-safe: the one release that signal handlers may call.
void ReleasePttFromSignal() noexcept;

/// Installs handlers that release PTT and then let the signal take its course, and releases at
/// exit(). Signals that end the process by default (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1,
/// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE, SIGIO, SIGPWR, SIGSTKFLT
/// and the real-time signals) get it only while they still have their default action: one
/// that is ignored, or that the program or a library handles itself, is left alone. For the
/// crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) the handler
/// releases and then hands the signal to whatever handled it before (the default action, or a
/// sanitizer's report). Safe to call more than once; each call looks at the dispositions again.
void InstallPttSignalRelease();

}  // namespace tessaly
