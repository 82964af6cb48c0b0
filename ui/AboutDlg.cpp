/*
 * Builds the whole about box in its constructor. The version label and button exist before the
 * layout starts because their size hints go into the dialog units, and positions in pixels are
 * read from those units only after both fits.
 */
#include "ui/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "platform/system/Version.h"
#include "ui/AppIcon.h"
#include "ui/DialogUnits.h"
#include "ui/ResourceIds.h"

namespace tessaly {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(kAboutCaption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    auto* icon = new QLabel(this);
    auto* version =
        new QLabel(QString::fromUtf8(kAboutVersion) + QString::fromUtf8(kVersion), this);
    version->setObjectName(QString::number(IDC_ABOUT_VERSION));
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    CDialogUnits units(font());
    units.Fit(119, 8, version->sizeHint());
    units.Fit(50, 14, ok->minimumSizeHint());
    const int iconSize = std::max(32, units.Y(20));
    icon->setPixmap(AppIcon().pixmap(iconSize, iconSize));
    icon->setGeometry(units.X(11), units.Y(17), iconSize, iconSize);
    PlaceWidget(version, units, 41, 10, 119, 8);
    PlaceWidget(ok, units, 162, 30, 50, 14);
    // The icon has a pixel minimum, so it can outgrow the 55 units. At one pixel per unit it is 32
    // high, and 17 + 32 + 7 = 56 wins over 55.
    setFixedSize(units.X(217), std::max(units.Y(55), units.Y(17) + iconSize + units.Y(7)));
}

}  // namespace tessaly
