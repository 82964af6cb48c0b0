#include "ui/HelpDlg.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

// The manual is a resource of this static library: it is registered by hand, as the linker would
// otherwise leave its registration out.
static void InitManualResource() { Q_INIT_RESOURCE(manual); }

namespace tessaly {

CHelpDlg::CHelpDlg(QWidget* parent) : QDialog(parent) {
    InitManualResource();
    setWindowTitle(QString::fromUtf8(kManualCaption));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_pBrowser = new QTextBrowser(this);
    m_pBrowser->setOpenExternalLinks(true);
    m_pBrowser->setSource(QUrl(QString::fromUtf8(kManualUrl)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pBrowser);
    resize(560, 620);
}

QString CHelpDlg::Text() const { return m_pBrowser->toPlainText(); }

}  // namespace tessaly
