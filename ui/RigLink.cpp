#include "ui/RigLink.h"

#include <QStringList>
#include <algorithm>

namespace tessaly {

CRigLink::CRigLink(IRigLinkTarget& target, std::function<CCatPtt&()> cat)
    : m_target(target), m_cat(std::move(cat)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
}

CRigLink::~CRigLink() {
    m_timer.stop();
    if (m_pCat != nullptr) m_pCat->Follow({}, 0);
}

void CRigLink::Apply(const RigLinkSettings& settings, const CatPttSettings& rig) {
    const bool on = settings.bOn != 0;
    if (on != m_bOn || !(rig == m_rig)) m_follower.Reset();
    m_follower.SetSettings(settings);
    m_bOn = on;
    m_rig = rig;
    if (on) {
        const int everyMs = 1000 / std::clamp(settings.nPollsPerSecond, kRigPollsMin, kRigPollsMax);
        m_pCat = &m_cat();
        m_pCat->Follow(rig, everyMs);
        // Looked at as often as the rig is asked: each look finds a new reading, and a recall
        // held back by the throttle waits at most one interval more.
        m_timer.start(everyMs);
    } else {
        if (m_pCat != nullptr) m_pCat->Follow({}, 0);
        m_timer.stop();
        m_state = {};
        m_strNote.clear();
    }
    Tick();
}

void CRigLink::Tick() {
    if (m_bInTick) return;
    m_bInTick = true;
    const auto now = CRigFollower::Clock::now();
    m_state = m_bOn && m_pCat != nullptr ? m_pCat->ReadRigState() : RigState{};
    const RigFollowStep step = m_follower.Take(m_state, now);
    if (step.nRecall) m_target.RecallMemoryAsButton(*step.nRecall);
    if (const std::optional<PassBand> band = m_follower.Band(m_target.CurrentPassBand())) {
        m_target.SetPassBand(*band);
    }
    if (!step.strNote.empty()) {
        m_strNote = step.strNote;
        m_tNote = now;
    }
    if (const bool data = m_follower.DataMode(); data != m_bData) {
        m_bData = data;
        m_target.SetTransmitData(data);
    }
    if (step.bLinkLost) {
        // Shown once this look is over: the box's own event loop runs the timer meanwhile, and
        // the link goes on reading the rig (and the status line saying so) beneath it.
        const std::string text = std::string(kRigLinkLost) + ":\n" + m_state.strError +
                                 "\nTessaly asks again every few seconds.";
        QTimer::singleShot(0, &m_timer, [this, text] { m_target.ShowRigLinkLost(text); });
    }
    m_bInTick = false;
}

QStringList CRigLink::StatusParts() const {
    QStringList parts;
    if (!m_bOn) return parts;
    switch (m_state.link) {
        case RigState::Link::Answering:
            parts << QString::fromStdString(FormatRigFrequency(m_state.dFreqHz) + " " +
                                            m_state.strMode)
                         .toHtmlEscaped();
            break;
        case RigState::Link::NoAnswer:
            parts << "rig: no answer";
            break;
        case RigState::Link::Connecting:
        case RigState::Link::Off:
            parts << "rig: connecting";
            break;
    }
    if (m_tNote && CRigFollower::Clock::now() - *m_tNote < kRigNoteShown) {
        parts << QString::fromStdString(m_strNote).toHtmlEscaped();
    }
    return parts;
}

}  // namespace tessaly
