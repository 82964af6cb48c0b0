// The main dialog's status line, under its controls and always visible: whether the sound cards
// are on, receive or (in red) transmit, a recording with its elapsed time and file or a playback
// with its file, the latency and dropout figures the engine reports, and a short note when a
// sound device has failed. It is read from the dialog's own state four times a second on the
// user-interface thread; nothing in the audio path waits for it.
#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <algorithm>
#include <limits>

#include "engine/Speaker.h"
#include "platform/access/Contrast.h"
#include "ui/KelvoDlg.h"
#include "ui/RigLink.h"
#include "ui/StatusLine.h"

namespace tessaly {
namespace {

constexpr int kStatusRefreshMs = 250;

// TX, REC and failures stand out in red, bold: a red that reads against the window's colour
// (a lighter one on a dark or high-contrast palette).
QString Red(const QString& text) {
    const QColor red = ReadableColour({QColor(0xc0, 0, 0), QColor(0xff, 0x70, 0x70)},
                                      QApplication::palette().color(QPalette::Window));
    return QString("<span style=\"color:%1;font-weight:bold\">%2</span>").arg(red.name(), text);
}

}  // namespace

int CKelvoDlg::CreateStatusLine(const QRect& area) {
    m_pStatusLine = new CStatusLine(this);
    m_pStatusLine->setFrameShape(QFrame::StyledPanel);
    m_pStatusLine->setFrameShadow(QFrame::Sunken);
    m_pStatusLine->setToolTip(
        "Sound on or off, receive or transmit, recording or playing, and "
        "what the sound devices report");
    const int height = fontMetrics().height() + 8;
    m_pStatusLine->setGeometry(area.x() + 2, area.y(), area.width() - 4, height);
    m_timerStatus.setInterval(kStatusRefreshMs);
    connect(&m_timerStatus, &QTimer::timeout, this, &CKelvoDlg::UpdateStatusLine);
    m_timerStatus.start();
    // Sound on or off and receive or transmit are shown (and spoken) the moment they change,
    // not at the next refresh: a quick TX and back is never missed.
    for (QPushButton* button : {m_check1044, m_check1045}) {
        connect(button, &QPushButton::toggled, this, &CKelvoDlg::UpdateStatusLine);
    }
    UpdateStatusLine();
    return height + 2;
}

CKelvoDlg::EngineStatus CKelvoDlg::ReadEngineStatus() const {
    if (m_engineStatusSource) return m_engineStatusSource();
    EngineStatus status;
    if (g_pSpeaker == nullptr) return status;
    // The live audio's figures while the cards are on.
    if (m_check1044->isChecked()) {
        const LiveAudioStats stats = g_pSpeaker->LiveStats();
        if (stats.nLatencyMs > 0) status.nLatencyMs = stats.nLatencyMs;
        status.nDropouts = static_cast<int>(
            std::min<uint64_t>(stats.nOutputDropouts, std::numeric_limits<int>::max()));
    }
    // A failure stays noted until the cards are switched on again; the line keeps it short
    // ("Sound input device failed"), the message box gave the whole text.
    const std::string failure = g_pSpeaker->DeviceFailure();
    if (!failure.empty()) {
        status.strDeviceNote = QString::fromStdString(failure.substr(0, failure.find(':')));
    }
    return status;
}

QString CKelvoDlg::StatusText() const {
    QStringList parts;
    parts << (m_check1044->isChecked() ? "Sound on" : "Sound off");
    // In a data mode of the rig, transmit passes the input unprocessed: "TX data".
    const CRigLink* rig = RigLink();
    const bool data = rig != nullptr && rig->DataMode();
    if (m_check1045->isChecked()) {
        parts << Red(data ? "TX data" : "TX");
    } else {
        parts << "RX";
        if (data) parts << "TX data";
    }
    if (rig != nullptr) parts << rig->StatusParts();

    // The file in use: a message key's number while one is busy, else the chosen file.
    QString name = FileName().toHtmlEscaped();
    const std::array<CProgramCheck*, 3> keys = MessageKeyButtons();
    for (std::size_t n = 0; n < keys.size(); ++n) {
        if (keys[n]->isChecked()) name = QString("P%1").arg(n + 1);
    }
    const int transport = m_nTransport.load();
    if (transport == kTransportRecording) {
        long long seconds = 0;
        if (m_recordSince) {
            seconds = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now() - *m_recordSince)
                          .count();
        }
        parts << QString("%1 %2:%3 %4")
                     .arg(Red("REC"))
                     .arg(seconds / 60)
                     .arg(seconds % 60, 2, 10, QChar('0'))
                     .arg(name)
                     .trimmed();
    } else if (transport == kTransportPlaying) {
        parts << QString("PLAY %1").arg(name).trimmed();
    }

    const EngineStatus engine = ReadEngineStatus();
    if (engine.nLatencyMs >= 0) parts << QString("latency %1 ms").arg(engine.nLatencyMs);
    if (engine.nDropouts >= 0) parts << QString("dropouts %1").arg(engine.nDropouts);
    if (!engine.strDeviceNote.isEmpty()) parts << Red(engine.strDeviceNote.toHtmlEscaped());
    return parts.join("&nbsp;&nbsp;|&nbsp;&nbsp;");
}

void CKelvoDlg::UpdateStatusLine() {
    if (m_pStatusLine == nullptr) return;
    if (m_nTransport.load() == kTransportRecording) {
        if (!m_recordSince) m_recordSince = std::chrono::steady_clock::now();
    } else {
        m_recordSince.reset();
    }
    m_pStatusLine->SetStatus(StatusText());
}

}  // namespace tessaly
