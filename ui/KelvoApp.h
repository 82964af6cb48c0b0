// CKelvoApp: the application object. It lets only one copy run (a later start raises the
// running copy's window and ends), then runs the main dialog until it closes.
//
// A close signal (SIGTERM, SIGINT, SIGHUP: logout, shutdown, ^C) closes the dialog the orderly
// way, but never waits for a click: from then on every message goes to standard error, and a
// box already showing is dismissed. A close signal during start-up is kept until start-up has
// finished.
#pragma once

#include <QString>
#include <functional>

namespace tessaly {

class CKelvoDlg;

/// The main dialog while it exists: set before it runs, cleared after it has been destroyed.
extern CKelvoDlg* g_pMainDlg;

class CKelvoApp {
  public:
    /// lockDirectory: where the single-instance lock lives (empty: the user's runtime directory).
    explicit CKelvoApp(QString lockDirectory = {});

    /// Runs the program: the single-instance check, then the main dialog to its end. Returns
    /// false in every case, as the application ends when it returns.
    bool InitInstance();

    /// Runs on the main dialog after it is built and before it starts (tests point it at their
    /// own settings and ports).
    void SetDialogSetUp(std::function<void(CKelvoDlg&)> setUp) { m_dialogSetUp = std::move(setUp); }

  private:
    QString m_strLockDirectory;
    std::function<void(CKelvoDlg&)> m_dialogSetUp;
};

}  // namespace tessaly
