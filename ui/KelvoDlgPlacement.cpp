// Where the two windows stand. At the first start the display window takes the top of the
// desktop's work area (the screen less its panels), as wide as it, and the main dialog stands
// below it, so neither covers the other and no title bar lies off the screen. Afterwards the
// main dialog comes back where the settings keep it (KelvoDlgMemories.cpp), and the display
// window where it was and at the size it had, kept in a file beside the settings; a window that
// replaces a closed display window takes the closed one's place.
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "display/Graph.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/SettingsStore.h"
#include "ui/KelvoDlg.h"

namespace tessaly {
namespace {

// Room left for the window manager's frames before the windows are shown and their frames can
// be measured: a title bar and a border, taken generously.
constexpr int kTitleRoom = 32;
constexpr int kBorderRoom = 6;
constexpr int kMinDisplayHeight = 120;

std::filesystem::path DisplayPlacementFile(const std::filesystem::path& settingsRoot) {
    return SettingsFolder(settingsRoot) / "display-window";
}

// True when the rectangle's title area lies on a screen there is now.
bool OnAScreen(const QRect& client) {
    const QPoint title(client.left() + std::min(client.width() / 2, 40), client.top() - 8);
    return QGuiApplication::screenAt(title) != nullptr ||
           QGuiApplication::screenAt(client.topLeft()) != nullptr;
}

}  // namespace

void CKelvoDlg::KeepDisplayPlacement() {
    if (m_pGraph == nullptr) return;
    const QRect client = m_pGraph->geometry();
    if (client.width() > 0 && client.height() > 0) m_rcDisplay = client;
}

void CKelvoDlg::SaveDisplayPlacement() {
    KeepDisplayPlacement();
    if (!m_rcDisplay) return;
    if (m_settingsRoot.empty()) m_settingsRoot = CSettingsKey::UserRoot();
    std::ostringstream text;
    text << m_rcDisplay->x() << ' ' << m_rcDisplay->y() << ' ' << m_rcDisplay->width() << ' '
         << m_rcDisplay->height() << '\n';
    const std::string bytes = text.str();
    WriteFileAtomically(DisplayPlacementFile(m_settingsRoot), std::as_bytes(std::span(bytes)));
}

void CKelvoDlg::PlaceWindows() {
    if (m_settingsRoot.empty()) m_settingsRoot = CSettingsKey::UserRoot();
    // The display window as it was left, when that still lies on a screen.
    std::string kept;
    if (ReadSmallFile(DisplayPlacementFile(m_settingsRoot), 256, kept)) {
        std::istringstream in(kept);
        int x = 0, y = 0, w = 0, h = 0;
        if (in >> x >> y >> w >> h && w > 0 && h > 0 && OnAScreen(QRect(x, y, w, h))) {
            m_rcDisplay = QRect(x, y, w, h);
        }
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    if (!m_rcDisplay) {
        // First start: across the top of the work area, as high as its width calls for (a third)
        // but leaving room for the main dialog and both frames below it.
        const int width = std::max(area.width() - 2 * kBorderRoom, 1);
        const int natural = static_cast<int>(width / std::numbers::pi + 25);
        const int room = area.height() - 2 * (kTitleRoom + kBorderRoom) - height();
        const int h = std::max(std::min(natural, room), kMinDisplayHeight);
        m_rcDisplay = QRect(area.left() + kBorderRoom, area.top() + kTitleRoom, width, h);
    }
    if (m_pGraph != nullptr) m_pGraph->setGeometry(*m_rcDisplay);
    // The main dialog, unless the settings brought it back to a place of its own: below the
    // display window, in the middle, inside the work area.
    if (!testAttribute(Qt::WA_Moved)) {
        const int frameWidth = width() + 2 * kBorderRoom;
        const int x = area.left() + std::max((area.width() - frameWidth) / 2, 0);
        int y = m_rcDisplay->bottom() + 1 + kBorderRoom;
        y = std::min(y, area.bottom() + 1 - (height() + kTitleRoom + kBorderRoom));
        move(x, std::max(y, area.top()));
    }
}

}  // namespace tessaly
