#include "platform/access/Contrast.h"

#include <QApplication>

namespace tessaly {
namespace {

bool g_bHighContrast = false;  // user-interface thread only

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
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
        pal.setColor(QPalette::Disabled, role, grey);
    }
    pal.setColor(QPalette::Disabled, QPalette::Highlight, grey);
    pal.setColor(QPalette::Disabled, QPalette::HighlightedText, black);
    return pal;
}

bool HighContrastOn() { return g_bHighContrast; }

void SetHighContrast() {
    g_bHighContrast = true;
    QApplication::setPalette(HighContrastPalette());
}

}  // namespace tessaly
