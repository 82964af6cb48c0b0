// The rig link's part of "General setup": "Follow the rig", the polls a second, the CW pitch used
// when the rig tells none, and a row per mode group with the memory its modes recall ("none"
// or "M1".."M5") and whether the pass band follows the rig.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

#include "ui/ConfigDlg.h"

namespace tessaly {
namespace {

// The mode groups in RigModeGroup's order, with the modes each one takes for the tooltips.
struct GroupText {
    const char* pszName;
    const char* pszModes;
};
// An entry too many fails to compile, but one too few leaves null names behind, so this table must
// grow together with kRigModeGroups.
constexpr std::array<GroupText, kRigModeGroups> kGroups{{
    {"CW", "CW, CWR"},
    {"SSB", "USB, LSB"},
    {"AM", "AM and synchronous AM"},
    {"FM", "FM, WFM"},
    {"data", "PKTUSB, PKTLSB, PKTFM, RTTY, RTTYR and other data modes"},
    {"other", "every other mode"},
}};

constexpr int kRowY = 134;     // "Follow the rig", polls, pitch
constexpr int kTableY = 148;   // group names and memories
constexpr int kFollowY = 163;  // the pass-band check boxes
constexpr int kColumnX = 8;
constexpr int kColumnWidth = 56;

}  // namespace

// Must run before the other rig methods, since they use the pointers set here without a null
// check. The dialog is the Qt parent of these widgets and deletes them.
void CconfigDlg::CreateRigControls() {
    m_checkRigLink = new QCheckBox("Follow the rig", this);
    m_checkRigLink->setObjectName(QString::number(IDC_SETUP_RIGLINK));
    m_checkRigLink->setAccessibleName("Follow the rig (Hamlib)");
    // toggled fires for a click and for a setChecked that changes the state, so FillRigControls
    // gets here too. By then the controls below must exist, because EnableRigControls touches them
    // all.
    connect(m_checkRigLink, &QCheckBox::toggled, this, [this] {
        EnableCatControls();
        EnableRigControls();
    });
    m_spinRigPolls = new QSpinBox(this);
    m_spinRigPolls->setObjectName(QString::number(IDC_SETUP_RIGPOLLS));
    m_spinRigPolls->setRange(kRigPollsMin, kRigPollsMax);
    m_spinRigPolls->setAccessibleName("Rig polls a second");
    m_spinRigPitch = new QSpinBox(this);
    m_spinRigPitch->setObjectName(QString::number(IDC_SETUP_RIGPITCH));
    // The range has to come before any value: a spin box starts with 0 to 99 and would cut a pitch
    // of 600 to 99.
    m_spinRigPitch->setRange(kRigPitchMin, kRigPitchMax);
    m_spinRigPitch->setSingleStep(10);
    m_spinRigPitch->setAccessibleName("CW pitch in hertz when the rig tells none");
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
        const QString name = QString::fromUtf8(kGroups[g].pszName);
        auto* memory = new QComboBox(this);
        memory->setObjectName(QString::number(IDC_SETUP_RIGMEM + static_cast<int>(g)));
        // The list index is the stored number itself, 0 for "none" and 3 for "M3", so the order of
        // the items must stay.
        memory->addItems({"none", "M1", "M2", "M3", "M4", "M5"});
        memory->setAccessibleName("Memory recalled in " + name + " modes");
        m_comboRigMemory[g] = memory;
        auto* follow = new QCheckBox("pass band", this);
        follow->setObjectName(QString::number(IDC_SETUP_RIGFOLLOW + static_cast<int>(g)));
        follow->setAccessibleName("Pass band follows the rig in " + name + " modes");
        m_checkRigFollow[g] = follow;
    }
}

// Makes new labels at each call, so a second call would leave a second set in the dialog.
std::vector<CconfigDlg::Placement> CconfigDlg::RigPlacements() {
    auto label = [this](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        return l;
    };
    // The offsets around kRowY line up the middles of controls of different heights: a spin box
    // spans 133 to 145, a label 135 to 144 and the check box 134 to 144.
    std::vector<Placement> placements{
        {m_checkRigLink, 8, kRowY, 64, 10, true},
        {label("polls/s", m_spinRigPolls), 80, kRowY + 1, 26, 9, true},
        {m_spinRigPolls, 107, kRowY - 1, 28, 12, false},
        {label("CW pitch", m_spinRigPitch), 145, kRowY + 1, 32, 9, true},
        {m_spinRigPitch, 178, kRowY - 1, 36, 12, false},
        {label("Hz", m_spinRigPitch), 216, kRowY + 1, 10, 9, true},
    };
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
        const int x = kColumnX + static_cast<int>(g) * kColumnWidth;
        QLabel* name = label(QString::fromUtf8(kGroups[g].pszName), m_comboRigMemory[g]);
        name->setToolTip(QString("%1: %2").arg(kGroups[g].pszName, kGroups[g].pszModes));
        placements.push_back({name, x, kTableY + 2, 20, 9, true});
        placements.push_back({m_comboRigMemory[g], x + 20, kTableY, 32, 12, true});
        placements.push_back({m_checkRigFollow[g], x, kFollowY, 52, 10, true});
    }
    return placements;
}

void CconfigDlg::FillRigControls() {
    const RigLinkSettings& link = m_config.m_rigLink;
    m_checkRigLink->setChecked(link.bOn != 0);
    m_spinRigPolls->setValue(link.nPollsPerSecond);
    m_spinRigPitch->setValue(link.nCwPitchHz);
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
        // Keeps the index inside the six items: a stored 9 is shown as "M5", a negative number as
        // "none".
        m_comboRigMemory[g]->setCurrentIndex(std::clamp(link.nMemory[g], 0, 5));
        m_checkRigFollow[g]->setChecked(link.bFollow[g] != 0);
    }
    // setChecked raises toggled only when the state changes, so without these two calls a box that
    // already had the right state would leave the other controls' enabling as it was.
    EnableCatControls();
    EnableRigControls();
}

// Changes only what can be operated. The values stay, and TakeRigControls stores them even while
// the link is off.
void CconfigDlg::EnableRigControls() {
    const bool on = m_checkRigLink->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_spinRigPolls, m_spinRigPitch}) {
        w->setEnabled(on);
    }
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
        m_comboRigMemory[g]->setEnabled(on);
        m_checkRigFollow[g]->setEnabled(on);
    }
}

void CconfigDlg::TakeRigControls() {
    RigLinkSettings& link = m_config.m_rigLink;
    link.bOn = m_checkRigLink->isChecked() ? 1 : 0;
    link.nPollsPerSecond = m_spinRigPolls->value();
    link.nCwPitchHz = m_spinRigPitch->value();
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
        // currentIndex() is -1 when nothing is selected, which is stored as 0, "none".
        link.nMemory[g] = std::max(m_comboRigMemory[g]->currentIndex(), 0);
        link.bFollow[g] = m_checkRigFollow[g]->isChecked() ? 1 : 0;
    }
}

}  // namespace tessaly
