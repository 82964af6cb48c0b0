#include "ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "platform/system/AtomicFile.h"
#include "platform/system/SettingsStore.h"
#include "ui/Settings.h"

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

CWindowPlacement::CWindowPlacement(QWidget& window, std::filesystem::path settingsRoot)
    : m_window(window), m_settingsRoot(std::move(settingsRoot)) {}

void CWindowPlacement::TakeShown() {
    if (m_window.isVisible() && !m_window.isMinimized()) m_rcShownFrame = m_window.frameGeometry();
}

WindowPlacement CWindowPlacement::Read() {
    TakeShown();
    QRect frame;
    if (m_rcShownFrame) {
        frame = *m_rcShownFrame;
    } else if (m_window.testAttribute(Qt::WA_Moved)) {
        // Placed by the program but never shown.
        frame = m_window.frameGeometry();
    } else {
        // A window that has never been shown or moved has no position of its own yet: its
        // rectangle is left empty, and the next start lets the window system place it.
        return WindowPlacement::FromGeometry(0, 0, 0, 0);
    }
    return WindowPlacement::FromGeometry(frame.x(), frame.y(), frame.width(), frame.height(),
                                         m_window.isMinimized(), false);
}

void CWindowPlacement::Restore(const WindowPlacement& wp) {
    const int64_t width = int64_t{wp.right} - wp.left;
    const int64_t height = int64_t{wp.bottom} - wp.top;
    if (width <= 0 || height <= 0) return;
    // Only where the window's title bar would lie on a screen there is now: a monitor that has
    // gone must not take the window with it. The window keeps its own fixed size.
    const QPoint title(static_cast<int>(wp.left + std::min<int64_t>(width / 2, 40)),
                       static_cast<int>(wp.top + std::min<int64_t>(height / 2, 8)));
    if (QGuiApplication::screenAt(title) == nullptr) return;
    m_window.move(wp.left, wp.top);
}

void CWindowPlacement::KeepDisplay(const QWidget* display) {
    if (display == nullptr) return;
    const QRect client = display->geometry();
    if (client.width() > 0 && client.height() > 0) m_rcDisplay = client;
}

void CWindowPlacement::SaveDisplay(const QWidget* display) {
    KeepDisplay(display);
    if (!m_rcDisplay) return;
    std::ostringstream text;
    text << m_rcDisplay->x() << ' ' << m_rcDisplay->y() << ' ' << m_rcDisplay->width() << ' '
         << m_rcDisplay->height() << '\n';
    const std::string bytes = text.str();
    WriteFileAtomically(DisplayPlacementFile(m_settingsRoot), std::as_bytes(std::span(bytes)));
}

void CWindowPlacement::PlaceWindows(QWidget* display) {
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
        const int room = area.height() - 2 * (kTitleRoom + kBorderRoom) - m_window.height();
        const int h = std::max(std::min(natural, room), kMinDisplayHeight);
        m_rcDisplay = QRect(area.left() + kBorderRoom, area.top() + kTitleRoom, width, h);
    }
    if (display != nullptr) display->setGeometry(*m_rcDisplay);
    // The main dialog, unless the settings brought it back to a place of its own: below the
    // display window, in the middle, inside the work area.
    if (!m_window.testAttribute(Qt::WA_Moved)) {
        const int frameWidth = m_window.width() + 2 * kBorderRoom;
        const int x = area.left() + std::max((area.width() - frameWidth) / 2, 0);
        int y = m_rcDisplay->bottom() + 1 + kBorderRoom;
        y = std::min(y, area.bottom() + 1 - (m_window.height() + kTitleRoom + kBorderRoom));
        m_window.move(x, std::max(y, area.top()));
    }
}

}  // namespace tessaly
