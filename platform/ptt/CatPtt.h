// Keying the transmitter by a CAT command through Hamlib: the radio's own "transmit" command
// over its USB or serial CAT port, or through a running rigctld (Hamlib's network rig, model 2,
// with the port written as host:port).
//
// Hamlib calls can block for as long as the rig takes to answer, or for ever on a network peer
// that went silent, and they must never hold up the user-interface thread. So the rig lives on
// a worker thread of its own: the user-interface thread posts "key" and "release" and waits for
// the answer at most kCatAnswerMs. A request that is not answered in time stays queued and is
// carried out in order; a key that was not confirmed in time is followed at once by a release,
// so a rig that answers late never stays keyed. The rig stays connected between transmissions
// (opening takes a round of queries; Connect does it ahead of the first transmission) and is
// opened afresh after any failure.
//
// Whatever ends the program while keyed (SIGKILL, a crash, the out-of-memory killer), the guard
// process of StderrGuard.h releases the rig: before keying, the worker leaves the rig's settings
// with it as the program's last will (withdrawn once a release is confirmed), and the guard,
// which outlives the program, carries it out with ReleaseCatPttAfterExit: "T 0" to a rigctld,
// PTT off through Hamlib to a rig on its own CAT port.
//
// Signals: no Hamlib call is safe in a signal handler. For a rigctld, the worker opens a second,
// plain connection to it while the transmitter is keyed, and ReleaseCatPttFromSignal writes the
// release command "T 0" to that socket (send() is async-signal-safe); rigctld carries it out
// after the process has gone. A rig on a serial CAT port directly has no such way out: after a
// crash or kill it keeps transmitting until its own transmit time-out or the operator ends it.
//
// The same worker follows the rig when asked to (Follow): every interval it asks one round of
// questions (frequency, mode with passband, and in CW modes the CW pitch) and publishes the
// answers as one RigState, which ReadRigState copies out under the state's own lock. It asks
// nothing while the rig is keyed or its release is owed, nor while the polls are held (a
// transmission keyed by other means), so a rigctld shared with a logger sees one round per
// interval and none around a transmission. A rig that stops answering is opened afresh every
// few seconds; rigctld's habit of resetting a connection it accepts right after another
// client's close is met with one more try a moment later. PTT by CAT and the rig link to the
// same rig share the one connection.
//
// Threads: CCatPtt's operations on the user-interface thread; the rig on the worker thread;
// ReleaseCatPttFromSignal anywhere.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ptt/RigState.h"

namespace tessaly {

/// Hamlib's model number of its network rig (a rigctld reached as host:port).
inline constexpr int kRigModelNetRigctl = 2;
/// Hamlib's dummy rig, which keys in software only.
inline constexpr int kRigModelDummy = 1;
/// Longest the user-interface thread waits for the rig's answer.
inline constexpr int kCatAnswerMs = 1000;
/// rigctld's own default TCP port, taken when the port names a host only.
inline constexpr int kRigctldDefaultPort = 4532;
/// How often a rig that does not answer is asked again.
inline constexpr int kRigRetryMs = 3000;

/// Which rig and how it is reached.
struct CatPttSettings {
    int nRigModel = kRigModelNetRigctl;
    std::string strPort = "localhost:4532";  ///< serial device, or host:port for a rigctld
    int nBaud = 0;                           ///< serial speed; 0: the rig's own default
    friend bool operator==(const CatPttSettings&, const CatPttSettings&) = default;
};

/// One rig model of Hamlib's list.
struct RigModelInfo {
    int nModel = 0;
    std::string strMaker;
    std::string strModel;
    std::string strStatus;  ///< "Stable", "Beta", ...
};

/// Every rig model Hamlib knows, by maker and model name. Read once, then kept.
const std::vector<RigModelInfo>& ListRigModels();

/// "Maker Model" of a model number, or "Hamlib rig <n>" when Hamlib does not know it.
std::string RigModelName(int nModel);

/// The CAT link to one rig, run on a worker thread of its own.
class CCatPtt {
  public:
    CCatPtt();
    /// Asks the worker to release and stop; waits a bounded time, then leaves it to finish
    /// by itself.
    ~CCatPtt();
    CCatPtt(const CCatPtt&) = delete;
    CCatPtt& operator=(const CCatPtt&) = delete;

    /// Opens the link to the rig ahead of the first transmission (opening asks the rig a
    /// round of questions), waiting at most waitMs for it (0: not at all). True when it is open.
    bool Connect(const CatPttSettings& settings, int waitMs = 0);

    /// Keys the rig (opening it with these settings first when needed). False, with the
    /// reason in `error`, when the rig refuses or does not answer within kCatAnswerMs; the
    /// transmitter is then released as soon as the rig answers at all.
    bool Key(const CatPttSettings& settings, std::string* error = nullptr);

    /// Releases the rig. False, with the reason, when the rig did not confirm it within
    /// kCatAnswerMs (the release is still carried out when the rig answers).
    bool Release(std::string* error = nullptr);

    /// The rig's own PTT state as it reports it, or nothing when it does not answer (used to
    /// check the link).
    std::optional<bool> ReadPtt();

    /// Follows the rig of these settings: a round of questions every everyMs from now on
    /// (everyMs <= 0: stops following, and the state reads Link::Off).
    void Follow(const CatPttSettings& settings, int everyMs);

    /// Holds the polls (while a transmission keyed by other means than this link is on the
    /// air) or lets them go on. Taken in order with the requests before and after it.
    void HoldPolls(bool hold);

    /// The rig's state as the worker last published it.
    RigState ReadRigState() const;

  private:
    struct State;
    // Uses the rig's state of its own, in the guard process.
    friend std::string ReleaseCatPttAfterExit(const std::string& will);
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

/// Sends the release command on the emergency connection to rigctld, if one is open while
/// keyed. Async-signal-safe.
void ReleaseCatPttFromSignal() noexcept;

/// The last will that releases the rig of these settings.
std::string WillOf(const CatPttSettings& settings);
/// Carries out such a will in the guard process after the program has ended: releases the rig
/// and says how that went (a line for standard error). Anything else than such a will is
/// ignored (empty answer). A LastWillAction.
std::string ReleaseCatPttAfterExit(const std::string& will);

}  // namespace tessaly
