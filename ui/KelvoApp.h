// CKelvoApp: the application object. It lets only one copy run (a later start raises the
// running copy's window and ends), then runs the main dialog modally until it closes.
#pragma once

#include <QString>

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

  private:
    QString m_strLockDirectory;
};

}  // namespace tessaly
