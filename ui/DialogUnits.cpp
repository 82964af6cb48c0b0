/*
 * Scales a layout given in font-relative units to pixels. The constructor derives two base sizes
 * from the font, Fit can enlarge them for controls whose captions need more room, as CaptionSize
 * measures it, and ToPixels applies them when PlaceWidget sets a widget's geometry. Calls to Fit
 * belong before the first placement, because rectangles already handed out do not grow with the
 * bases.
 */
#include "ui/DialogUnits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tessaly {

// Letters 338 pixels wide in total average 6.5 and give a horizontal base of 7.
CDialogUnits::CDialogUnits(const QFont& font) {
    QFontMetricsF metrics(font);
    static const QString kLetters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Rounded as the classic dialog manager does: (total / 26 + 1) / 2.
    m_dBaseX = std::max(1.0, std::floor((metrics.horizontalAdvance(kLetters) / 26.0 + 1.0) / 2.0));
    m_dBaseY = std::max(1.0, std::ceil(metrics.height()));
}

int CDialogUnits::X(int units) const {
    return static_cast<int>(std::lround(units * m_dBaseX / 4.0));
}

int CDialogUnits::Y(int units) const {
    return static_cast<int>(std::lround(units * m_dBaseY / 8.0));
}

QRect CDialogUnits::ToPixels(int x, int y, int cx, int cy) const {
    const int left = X(x);
    const int top = Y(y);
    // The edges are rounded, not the size, so neighbours meet without gap or overlap: with a base
    // of 7, units 2 to 3 run from pixel 4 to 5.
    return {left, top, X(x + cx) - left, Y(y + cy) - top};
}

void CDialogUnits::Fit(int cx, int cy, const QSize& needed) {
    if (cx > 0 && needed.width() > X(cx)) {
        // With a base of 8, 32 units make 64 pixels; a need of 80 raises the base to 81 * 4 / 32 =
        // 10.125. The maximum keeps an earlier, larger result.
        m_dBaseX = std::max(m_dBaseX, (needed.width() + 1) * 4.0 / cx);
    }
    if (cy > 0 && needed.height() > Y(cy)) {
        m_dBaseY = std::max(m_dBaseY, (needed.height() + 1) * 8.0 / cy);
    }
}

QSize CaptionSize(QWidget* widget) {
    const QFontMetrics metrics = widget->fontMetrics();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        // A height of 0 makes Fit leave the vertical base alone.
        return {metrics.horizontalAdvance(group->title()) + 16, 0};
    }
    if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        const int indicator =
            check->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, check);
        return {check->minimumSizeHint().width(), std::max(indicator, metrics.height())};
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        // The style's size hint would do, but push buttons hint at a fixed minimum width far
        // wider than their short captions.
        QString text = button->text();
        text.remove('&');
        return {metrics.horizontalAdvance(text) + 10, metrics.height() + 2};
    }
    if (auto* list = qobject_cast<QComboBox*>(widget)) {
        int widest = 0;
        for (int i = 0; i < list->count(); ++i) {
            widest = std::max(widest, metrics.horizontalAdvance(list->itemText(i)));
        }
        // Frame, margins and the drop-down arrow.
        const int arrow = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
        return {widest + arrow + 12, 0};
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return {metrics.horizontalAdvance(label->text()), metrics.height()};
    }
    return widget->sizeHint();
}

void PlaceWidget(QWidget* widget, const CDialogUnits& units, int x, int y, int cx, int cy,
                 int yOffset) {
    // yOffset is in pixels and is added after scaling.
    widget->setGeometry(units.ToPixels(x, y, cx, cy).translated(0, yOffset));
}

}  // namespace tessaly
