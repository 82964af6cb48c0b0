// Dialog units to pixels. A dialog's layout is given in units of its font: a horizontal unit is
// a quarter of the font's average character width, a vertical unit an eighth of its height, so
// the same layout grows with a larger font. On top of that, the main dialog may widen or heighten
// every unit by one common factor so that no caption is clipped by the local style's larger
// check boxes or margins (see CDialogUnits::Fit).
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

namespace tessaly {

class CDialogUnits {
  public:
    /// Base units from the font's metrics (average width of the 52 Latin letters, line height).
    explicit CDialogUnits(const QFont& font);

    /// x, y, width, height in dialog units to a pixel rectangle.
    QRect ToPixels(int x, int y, int cx, int cy) const;
    int X(int units) const;
    int Y(int units) const;

    /// Multiplies the units so that a widget placed at (cx, cy) units gets at least the given
    /// pixel size; used to grow the whole layout until every caption fits.
    void Fit(int cx, int cy, const QSize& needed);

  private:
    double m_dBaseX;  // pixels per four horizontal units
    double m_dBaseY;  // pixels per eight vertical units
};

/// The room a control's caption needs in the local style: a group box's title, a check box with
/// its indicator, a push button's text (without the '&' of its shortcut), a list's longest item
/// with the drop-down arrow, a label's text; other widgets their size hint.
QSize CaptionSize(QWidget* widget);

/// Places a widget at a rectangle given in dialog units.
void PlaceWidget(QWidget* widget, const CDialogUnits& units, int x, int y, int cx, int cy,
                 int yOffset = 0);

}  // namespace tessaly
