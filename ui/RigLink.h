// CRigLink: the program follows the rig. It asks the CAT link (platform/ptt/CatPtt.h) to read
// the rig's state at the rate "General setup" gives, looks at what was read as often on the
// user-interface thread, and carries out what the rules of ui/RigFollow.h decide through
// the dialog's own operations (IRigLinkTarget): a memory is recalled exactly as its button
// does, the pass band is set through its edit boxes, the transmit chain passes data modes
// unprocessed. It also gives the status line its part: the frequency and mode, what happened
// ("CW: M2"), "rig: no answer".
//
// A rig that stops answering gives one message box (and the status line says so) until it
// answers again; the CAT link meanwhile opens it afresh every few seconds by itself.
//
// User-interface thread only; the CAT link's worker does the talking.
#pragma once

#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "platform/ptt/CatPtt.h"
#include "ui/RigFollow.h"

namespace tessaly {

/// What the rig link does to the dialog.
class IRigLinkTarget {
  public:
    virtual ~IRigLinkTarget() = default;
    /// Recalls memory n (1..5) exactly as pressing its button does.
    virtual void RecallMemoryAsButton(int n) = 0;
    /// The pass band as its sliders hold it (unshifted).
    virtual PassBand CurrentPassBand() const = 0;
    /// Sets the pass band as typing its edges into their edit boxes does.
    virtual void SetPassBand(PassBand band) = 0;
    /// The transmit chain passes the input unprocessed (a data mode), or processes it again.
    virtual void SetTransmitData(bool data) = 0;
    /// The rig stopped answering: says so in a message box.
    virtual void ShowRigLinkLost(const std::string& text) = 0;
};

/// The text of the message box when the rig stops answering (the reason follows it).
inline constexpr const char* kRigLinkLost = "The rig does not answer (Hamlib)";

class CRigLink {
  public:
    /// The link follows through the CAT link that cat gives (made on first use).
    CRigLink(IRigLinkTarget& target, std::function<CCatPtt&()> cat);
    ~CRigLink();
    CRigLink(const CRigLink&) = delete;
    CRigLink& operator=(const CRigLink&) = delete;

    /// Takes the "General setup" choices: follows the rig when the link is on, stops otherwise.
    void Apply(const RigLinkSettings& settings, const CatPttSettings& rig);

    /// Looks at the rig's state now and acts on it (the timer's work; tests call it directly).
    void Tick();

    /// The status line's parts (rich text): the frequency and mode or "rig: no answer", and a
    /// note of what happened for a few seconds. Empty while the link is off.
    QStringList StatusParts() const;

    /// The transmit audio passes unprocessed now.
    bool DataMode() const { return m_bData; }

    /// The rig's state as last read.
    const RigState& State() const { return m_state; }

  private:
    IRigLinkTarget& m_target;
    std::function<CCatPtt&()> m_cat;
    CCatPtt* m_pCat = nullptr;  ///< the CAT link in use once following
    CRigFollower m_follower;
    CatPttSettings m_rig;
    bool m_bOn = false;
    bool m_bData = false;
    bool m_bInTick = false;  ///< a message box shown from Tick runs the timer meanwhile
    RigState m_state;
    std::string m_strNote;
    std::optional<CRigFollower::Clock::time_point> m_tNote;
    QTimer m_timer;
};

}  // namespace tessaly
