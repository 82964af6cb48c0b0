#include "ui/KelvoApp.h"

#include <QApplication>
#include <QTimer>

#include "dsp/Filter.h"
#include "dsp/MikeConf.h"
#include "platform/system/SingleInstance.h"
#include "platform/threads/MessageBox.h"
#include "ui/CloseSignals.h"
#include "ui/GraphFeed.h"
#include "ui/KelvoDlg.h"
#include "ui/ResourceIds.h"

namespace tessaly {

CKelvoDlg* g_pMainDlg = nullptr;

namespace {

// Dismisses a box or dialog open over the program, so no handler is left waiting for its answer.
// Returns whether there was one.
bool DismissModal(const QWidget* except) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == except) return false;
    if (auto* box = qobject_cast<QDialog*>(modal)) {
        box->reject();
    } else {
        modal->close();
    }
    return true;
}

// Closes the main window as its close box does, once every box or dialog over it has gone.
void CloseOrderly(CKelvoDlg& dialog) {
    if (DismissModal(&dialog)) {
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

    CMessageToStderr toStderr(QCoreApplication::applicationName().toStdString());
    {
        CKelvoDlg dialog;
        if (m_dialogSetUp) m_dialogSetUp(dialog);
        g_pMainDlg = &dialog;
        QObject::connect(&instance, &CSingleInstance::RaiseRequested, &dialog,
                         [&dialog] { CSingleInstance::RaiseWindow(&dialog); });
        bool started = false;
        bool closeWanted = false;
        // SIGTERM, SIGINT and SIGHUP close the window the orderly way, with nobody expected at
        // the screen: no box waits for a click from now on.
        CCloseSignals::Instance().SetHandler([&] {
            toStderr.Install();
            if (started) {
                CloseOrderly(dialog);
            } else {
                // A box of the start-up goes; the close follows once start-up has finished.
                DismissModal(&dialog);
                closeWanted = true;
            }
        });
        dialog.OnInitDialog();
        started = true;
        if (closeWanted) {
            dialog.OnClose();
        } else {
            dialog.DoModal();
        }
        CCloseSignals::Instance().SetHandler(nullptr);
        dialog.DestroyWindow();
    }
    g_pMainDlg = nullptr;
    return false;
}

}  // namespace tessaly
