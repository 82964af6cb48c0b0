// CAboutDlg: the about box, a small modal dialog with the icon, the version text and "OK".
#pragma once

#include <QDialog>

namespace tessaly {

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace tessaly
