// Colour contrast as the Web Content Accessibility Guidelines measure it: the ratio of the
// relative luminances of two colours, (L1 + 0.05) / (L2 + 0.05), from 1 (none) to 21 (black on
// white). Text needs 4.5 against its background to be read by most people with low vision.
#pragma once

#include <QColor>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace tessaly {

inline constexpr double kMinTextContrast = 4.5;

/// Relative luminance of an sRGB colour, 0 (black) to 1 (white).
inline double RelativeLuminance(const QColor& colour) {
    auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

inline double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// The first of the candidates that reads against background, else the one that reads best.
inline QColor ReadableColour(std::initializer_list<QColor> candidates, const QColor& background) {
    QColor best = *candidates.begin();
    for (const QColor& c : candidates) {
        if (ContrastRatio(c, background) >= kMinTextContrast) return c;
        if (ContrastRatio(c, background) > ContrastRatio(best, background)) best = c;
    }
    return best;
}

/// The program's high-contrast palette: white text on black, yellow selection, for operators
/// who need more than the desktop's colours give ("--high-contrast").
QPalette HighContrastPalette();

/// True while the application runs with the high-contrast palette.
bool HighContrastOn();
/// Puts the high-contrast palette on the application, or back the one it had before.
void SetHighContrast(bool on);

}  // namespace tessaly
