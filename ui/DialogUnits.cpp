#include "ui/DialogUnits.h"

#include <QFontMetricsF>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tessaly {

CDialogUnits::CDialogUnits(const QFont& font) {
    QFontMetricsF metrics(font);
    static const QString kLetters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Rounded as the classic dialog manager does: (total / 26 + 1) / 2.
    m_baseX = std::max(1.0, std::floor((metrics.horizontalAdvance(kLetters) / 26.0 + 1.0) / 2.0));
    m_baseY = std::max(1.0, std::ceil(metrics.height()));
}

int CDialogUnits::X(int units) const {
    return static_cast<int>(std::lround(units * m_baseX / 4.0));
}

int CDialogUnits::Y(int units) const {
    return static_cast<int>(std::lround(units * m_baseY / 8.0));
}

QRect CDialogUnits::ToPixels(int x, int y, int cx, int cy) const {
    const int left = X(x);
    const int top = Y(y);
    return {left, top, X(x + cx) - left, Y(y + cy) - top};
}

void CDialogUnits::Fit(int cx, int cy, const QSize& needed) {
    if (cx > 0 && needed.width() > X(cx)) m_baseX = std::max(m_baseX, (needed.width() + 1) * 4.0 / cx);
    if (cy > 0 && needed.height() > Y(cy))
        m_baseY = std::max(m_baseY, (needed.height() + 1) * 8.0 / cy);
}

void PlaceWidget(QWidget* widget, const CDialogUnits& units, int x, int y, int cx, int cy,
                 int yOffset) {
    widget->setGeometry(units.ToPixels(x, y, cx, cy).translated(0, yOffset));
}

}  // namespace tessaly
