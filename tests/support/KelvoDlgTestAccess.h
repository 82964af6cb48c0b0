// CKelvoDlgTestAccess: the tests' and benches' one look at the dialog's controls, which the
// dialog keeps to itself; they click, type and read them as a user would.
#pragma once

#include "ui/KelvoDlg.h"

namespace tessaly::test {

/// What the tests reach inside the dialog.
class CKelvoDlgTestAccess {
  public:
    /// The dialog's controls by their numbers.
    static const KelvoDlgControls& Controls(const CKelvoDlg& dlg) { return dlg; }
};

inline const KelvoDlgControls& ControlsOf(const CKelvoDlg& dlg) {
    return CKelvoDlgTestAccess::Controls(dlg);
}

}  // namespace tessaly::test
