/*
 * Switches the whole application between its own look and a black scheme with white text and
 * yellow marks, and back. SetHighContrast saves the palette and style sheet in file-level
 * variables before it replaces them, and puts the saved ones back when switched off.
 * HighContrastPalette only builds a palette and changes nothing by itself.
 */
#include "platform/access/Contrast.h"

#include <QApplication>

namespace tessaly {
namespace {

// User-interface thread only.
bool g_bHighContrast = false;
// Read only when high contrast is switched off; each switch on overwrites it.
QPalette g_paletteBefore;  // the application's palette before the high-contrast one
QString g_strSheetBefore;  // and its style sheet

// The style draws the frames of boxes, edits and buttons in shades of the window's colour,
// which on black vanish: they are drawn white here, a checked box or button yellow.
constexpr const char* kHighContrastSheet =
    "QCheckBox::indicator { width: 0.8em; height: 0.8em; border: 2px solid white;"
    " background: black; }"
    "QCheckBox::indicator:checked { background: yellow; }"
    "QLineEdit, QAbstractSpinBox, QComboBox { border: 1px solid white; }"
    "QPushButton { border: 1px solid white; padding: 1px 4px; }"
    "QPushButton:checked { background: yellow; color: black; }"
    "QPushButton:disabled { border-color: #aaaaaa; }"
    "*:focus { outline: 2px solid yellow; }"
    "QPushButton:focus, QLineEdit:focus, QAbstractSpinBox:focus, QComboBox:focus"
    " { border: 2px solid yellow; }";

}  // namespace

QPalette HighContrastPalette() {
    QPalette pal;
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor yellow(255, 255, 0);
    const QColor grey(170, 170, 170);  // 9.0:1 on black: still readable when disabled
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, black);
        pal.setColor(group, QPalette::WindowText, white);
        pal.setColor(group, QPalette::Base, black);
        pal.setColor(group, QPalette::AlternateBase, QColor(30, 30, 30));
        pal.setColor(group, QPalette::Text, white);
        pal.setColor(group, QPalette::Button, black);
        pal.setColor(group, QPalette::ButtonText, white);
        pal.setColor(group, QPalette::BrightText, yellow);
        pal.setColor(group, QPalette::Highlight, yellow);
        // Yellow has a luminance of 0.2126 + 0.7152 = 0.9278, so black on it reaches 0.9778 / 0.05
        // = 19.6:1, where white would get about 1.07:1.
        pal.setColor(group, QPalette::HighlightedText, black);
        pal.setColor(group, QPalette::ToolTipBase, black);
        pal.setColor(group, QPalette::ToolTipText, white);
        pal.setColor(group, QPalette::PlaceholderText, grey);
        pal.setColor(group, QPalette::Link, QColor(0, 255, 255));
        pal.setColor(group, QPalette::Light, white);
        pal.setColor(group, QPalette::Midlight, grey);
        pal.setColor(group, QPalette::Mid, grey);
        pal.setColor(group, QPalette::Dark, white);
        pal.setColor(group, QPalette::Shadow, white);
    }
    // Has to follow the loop above, which gave the disabled group white text like the others.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
        pal.setColor(QPalette::Disabled, role, grey);
    }
    pal.setColor(QPalette::Disabled, QPalette::Highlight, grey);
    pal.setColor(QPalette::Disabled, QPalette::HighlightedText, black);
    return pal;
}

bool HighContrastOn() { return g_bHighContrast; }

void SetHighContrast(bool on) {
    // A second switch on would otherwise save the high-contrast palette as the one to go back to.
    // As the flag starts false, switching off first does nothing, so the unset saved palette is
    // not applied.
    if (on == g_bHighContrast) return;
    g_bHighContrast = on;
    auto* app = qobject_cast<QApplication*>(QApplication::instance());
    if (on) {
        g_paletteBefore = QApplication::palette();
        if (app != nullptr) g_strSheetBefore = app->styleSheet();
    }
    // Switching off drops palette changes made in the meantime, since the saved palette replaces
    // the whole of the current one.
    QApplication::setPalette(on ? HighContrastPalette() : g_paletteBefore);
    if (app != nullptr) {
        app->setStyleSheet(on ? QString::fromUtf8(kHighContrastSheet) : g_strSheetBefore);
    }
}

}  // namespace tessaly
