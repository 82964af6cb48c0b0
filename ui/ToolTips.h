// One-line tooltips: what each control of the main dialog, of "General setup" and of the two
// popup menus does, in the operator's words. Controls are found by their numbers.
#pragma once

#include <QString>

class QWidget;

namespace tessaly {

/// Gives every numbered control of the main dialog its tooltip.
void SetMainToolTips(QWidget& dialog);
/// Gives every numbered control of "General setup" its tooltip.
void SetSetupToolTips(QWidget& setup);
/// The tooltip of a popup menu command (memory and message-key popups); empty when none.
QString PopupToolTip(int command);

/// The keys of the "On/Off" button and of the "Manual" command.
inline constexpr const char* kOnOffKey = "Ctrl+O";
inline constexpr const char* kManualKey = "F1";

}  // namespace tessaly
