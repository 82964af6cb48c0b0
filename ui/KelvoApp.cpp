#include "ui/KelvoApp.h"

#include <QApplication>
#include <QTimer>

#include "dsp/Filter.h"
#include "dsp/MikeConf.h"
#include "engine/WorkerThread.h"
#include "platform/SingleInstance.h"
#include "ui/CloseSignals.h"
#include "ui/GraphFeed.h"
#include "ui/KelvoDlg.h"
#include "ui/ResourceIds.h"

namespace tessaly {

CKelvoDlg* g_pMainDlg = nullptr;

namespace {

// Closes the main window as its close box does. A box or file dialog open over it is dismissed
// first, so the close never runs underneath a handler that is still waiting for its answer.
void CloseOrderly(CKelvoDlg& dialog) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != &dialog) {
        if (auto* box = qobject_cast<QDialog*>(modal)) {
            box->reject();
        } else {
            modal->close();
        }
        QTimer::singleShot(0, &dialog, [&dialog] { CloseOrderly(dialog); });
        return;
    }
    dialog.OnClose();
}

}  // namespace

CKelvoApp::CKelvoApp(QString lockDirectory) : m_strLockDirectory(std::move(lockDirectory)) {}

bool CKelvoApp::InitInstance() {
    CSingleInstance instance(QString::fromUtf8(kAppName), m_strLockDirectory);
    // Another copy runs: it has been asked to come forward; this one ends without a window.
    if (!instance.Acquire()) return false;

    {
        CKelvoDlg dialog;
        g_pMainDlg = &dialog;
        QObject::connect(&instance, &CSingleInstance::RaiseRequested, &dialog,
                         [&dialog] { CSingleInstance::RaiseWindow(&dialog); });
        // SIGTERM, SIGINT and SIGHUP close the window the orderly way.
        CCloseSignals::Instance().SetHandler([&dialog] { CloseOrderly(dialog); });
        dialog.DoModal();
        CCloseSignals::Instance().SetHandler(nullptr);
        dialog.DestroyWindow();
    }
    g_pMainDlg = nullptr;
    return false;
}

}  // namespace tessaly
