// CHelpDlg: the short manual bundled with the program, in a window of its own that stays open
// beside the main dialog (not modal).
#pragma once

#include <QDialog>

class QTextBrowser;

namespace tessaly {

class CHelpDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CHelpDlg(QWidget* parent = nullptr);
    /// The manual's text as the window shows it.
    QString Text() const;

  private:
    QTextBrowser* m_pBrowser = nullptr;
};

/// The address of the bundled manual page.
inline constexpr const char* kManualUrl = "qrc:/tessaly/manual.html";
inline constexpr const char* kManualCaption = "Tessaly manual";

}  // namespace tessaly
