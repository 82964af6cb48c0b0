// What screen readers call the controls of the main dialog and of "General setup", and the
// order the Tab key visits them in. The captions stay as the dialogs show them; a control whose
// caption says little by itself (or that has none: the edits, sliders and arrows) gets a name
// that says what it is, with its unit, and its tooltip is read as its description.
#pragma once

class QWidget;

namespace tessaly {

/// Names the main dialog's controls (found by their numbers) and sets its Tab order: the left
/// part (pass band, memories, band-stop, NR) row by row, then the right part (message keys,
/// shift, display options, "&Tx", "On/Off") row by row, then the status line.
void SetMainAccessibility(QWidget& dialog);

/// Names the controls of "General setup" and sets its Tab order in reading order.
void SetSetupAccessibility(QWidget& setup);

}  // namespace tessaly
