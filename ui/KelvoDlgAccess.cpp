// The main dialog for operators who do not see the screen or use no mouse: the controls'
// names and Tab order (ui/AccessibleNames.h), F2, which speaks the display's peak and the
// status line wherever the focus is, F6, which goes between the dialog and the display
// window, and the band filter's settings in words for the display window's description.
#include <QShortcut>

#include "display/Graph.h"
#include "dsp/Filter.h"
#include "ui/AccessibleNames.h"
#include "ui/KelvoDlg.h"
#include "ui/StatusLine.h"

namespace tessaly {

void CKelvoDlg::SetUpAccessibility() {
    SetMainAccessibility(*this);
    auto* speak = new QShortcut(QKeySequence(Qt::Key_F2), this);
    speak->setContext(Qt::ApplicationShortcut);
    connect(speak, &QShortcut::activated, this,
            [this] { m_pStatusLine->Announce(SpokenSummary()); });
    // F6 goes between the main dialog and the display window, as it goes between the panes of
    // other programs.
    auto* other = new QShortcut(QKeySequence(Qt::Key_F6), this);
    other->setContext(Qt::ApplicationShortcut);
    connect(other, &QShortcut::activated, this, [this] {
        QWidget* target = this;
        if (isActiveWindow() && m_pGraph != nullptr) target = m_pGraph;
        target->show();
        target->raise();
        target->activateWindow();
    });
}

QString CKelvoDlg::SpokenSummary() const {
    const QString display = m_pGraph != nullptr ? m_pGraph->AccessibleSummary() : QString();
    const QString status = m_pStatusLine != nullptr ? m_pStatusLine->PlainText() : QString();
    return display.isEmpty() ? status : display + ". " + status;
}

QString CKelvoDlg::FilterDescription() const {
    if (m_pBandFilter == nullptr) return {};
    const CFilter& f = *m_pBandFilter;
    const QString pass =
        f.m_bPass != 0 ? QStringLiteral("pass %1 to %2 Hz").arg(f.m_nPassLow).arg(f.m_nPassHigh)
                       : QStringLiteral("pass off");
    QString stop = QStringLiteral("stop off");
    if (f.m_bStop != 0) {
        stop = QStringLiteral("stop %1 Hz, %2 Hz wide").arg(f.m_nStopFreq).arg(f.m_nStopWidth);
        if (m_check1072->isChecked()) stop += QStringLiteral(", AFC");
    }
    return pass + "; " + stop;
}

}  // namespace tessaly
