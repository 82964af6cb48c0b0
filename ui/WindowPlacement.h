// CWindowPlacement: where the main dialog and the display window stand.
//
// At the first start the display window takes the top of the desktop's work area (the screen
// less its panels), as wide as it, and the main dialog stands below it, so neither covers the
// other and no title bar lies off the screen. Afterwards the main dialog comes back where the
// settings block keeps it (its window placement record), and the display window where it was and
// at the size it had, kept in a file beside the settings; a window that replaces a closed
// display window takes the closed one's place. A place that no longer lies on a screen (a
// monitor that has gone) is not taken.
//
// User-interface thread only.
#pragma once

#include <QRect>
#include <filesystem>
#include <optional>

#include "ui/Presets.h"

class QWidget;

namespace tessaly {

class CWindowPlacement {
  public:
    /// Places `window` (the main dialog); the display window's place is kept beside the
    /// settings at settingsRoot.
    CWindowPlacement(QWidget& window, std::filesystem::path settingsRoot);

    /// Remembers the main window's frame while it is on the screen (the window manager moves
    /// a window without telling the widget it was moved on purpose).
    void TakeShown();
    /// The main window's placement as the settings keep it; an empty rectangle for a window
    /// that has never been shown or moved (the next start lets the window system place it).
    WindowPlacement Read();
    /// Moves the main window where a saved placement puts it, if that lies on a screen.
    void Restore(const WindowPlacement& wp);

    /// Places the display window (where it was left, else across the top of the work area)
    /// and, unless the settings placed it, the main window below it.
    void PlaceWindows(QWidget* display);
    /// Takes the display window's rectangle for the next one.
    void KeepDisplay(const QWidget* display);
    /// ... and writes it beside the settings.
    void SaveDisplay(const QWidget* display);
    /// The display window's client rectangle to use, once known.
    const std::optional<QRect>& DisplayRect() const { return m_rcDisplay; }

  private:
    QWidget& m_window;
    std::filesystem::path m_settingsRoot;
    std::optional<QRect> m_rcShownFrame;  ///< the frame where the main window was last seen
    std::optional<QRect> m_rcDisplay;     ///< the display window's client rectangle to use
};

}  // namespace tessaly
