// Numbers of the main dialog's controls, menu commands, user messages and timers, and the
// fixed texts of the application. Controls are named by these numbers throughout the code
// (slider 1002, edit 1063), so a handler's name says which control it serves.
#pragma once

#include "dsp/Rates.h"

namespace tessaly {

// Main dialog controls.
enum ControlId : int {
    IDC_PASSHIGH_EDIT = 1062,  ///< edit 1062, upper pass-band edge
    IDC_PASSHIGH_SLIDER = 1007,
    IDC_PASSLOW_EDIT = 1063,  ///< edit 1063, lower pass-band edge
    IDC_PASSLOW_SLIDER = 1002,
    IDC_DEBUG = 1126,
    IDC_M1 = 1077,
    IDC_M2 = 1076,
    IDC_M3 = 1078,
    IDC_M4 = 1079,
    IDC_M5 = 1080,
    IDC_RESET = 1064,
    IDC_STOPFREQ_EDIT = 1069,
    IDC_STOPFREQ_SLIDER = 1059,
    IDC_STOPWIDTH_SPIN = 1070,
    IDC_STOPWIDTH_EDIT = 1068,
    IDC_AFC = 1072,
    IDC_MAX = 1071,
    IDC_SNR = 1116,
    IDC_STOP = 1066,
    IDC_PASS = 1065,
    IDC_P1 = 1110,
    IDC_P2 = 1111,
    IDC_P3 = 1112,
    IDC_LOOP = 1092,
    IDC_DISPLAY = 1113,
    IDC_LOG = 1073,
    IDC_AVRG = 1067,
    IDC_SHIFT_EDIT = 1081,
    IDC_SHIFT_SLIDER = 1060,
    IDC_NEGATE = 1047,
    IDC_SHIFT = 1046,
    IDC_NOTCHER = 1091,
    IDC_MUTE = 1090,
    IDC_OUTPUT = 1075,
    IDC_TX = 1045,
    IDC_ONOFF = 1044,
    IDC_ABOUT_VERSION = 1125,
    // Controls this program adds to the main dialog.
    IDC_NR = 1140,        ///< "NR": noise reduction on receive
    IDC_NR_DEPTH = 1141,  ///< its depth in dB
};

// Menu 142 commands.
enum CommandId : int {
    ID_FILE_SELECT = 57601,
    ID_FILE_PLAY = 32815,
    ID_FILE_RECORD = 32792,
    ID_FILE_SAVEAS = 32796,
    ID_FILE_EXIT = 32795,
    ID_CONTROL_PLAY = 32812,
    ID_CONTROL_RECORD = 32813,
    ID_CONTROL_SNAPSHOT = 32816,
    ID_GENERAL_SETUP = 32814,
    ID_VOICE_PROCESSOR = 32817,
    ID_HELP_ABOUT = 32791,
    // Commands this program adds to the menu.
    ID_HELP_MANUAL = 32818,  ///< "&Manual", the bundled manual
    ID_FILE_STOP = 32819,    ///< "S&top": ends a recording or a playback
    IDM_ABOUTBOX = 16,
};

// Popup menu 147 ("Memory") over M1..M5 and popup menu 148 over P1..P3.
enum PopupCommandId : int {
    ID_MEMORY_IGNORE = 32807,
    ID_MEMORY_SAVE = 32808,
    ID_KEY_RECORD = 32809,
    ID_KEY_STOP = 32810,
    ID_KEY_NOP = 32811,
};

// User messages between the engine, the display window and the main dialog. In this program
// they are direct calls made on the user-interface thread; the numbers name them.
constexpr int WM_USER = 0x400;
constexpr int WM_APP_NEWDISPLAY = WM_USER + 104;
constexpr int WM_APP_AFCPEAK = WM_USER + 105;
constexpr int WM_APP_AFCFREQ = WM_USER + 106;
constexpr int WM_APP_GRAPHREFRESH = WM_USER + 106;
constexpr int WM_APP_PLAYDONE = WM_USER + 108;

/// Timer 1 of the main dialog: a recording stops after 15 minutes.
constexpr int TIMER_RECORD_LIMIT = 1;
constexpr int kRecordLimitMs = 900000;

// Fixed texts.
inline constexpr const char* kAppName = "Tessaly";
inline constexpr const char* kDialogCaption = "Quillon Tessaly";
inline constexpr const char* kFileCaption = "Belmor Tessaly";  // string 32798
inline constexpr const char* kCaptionSeparator = " :  ";
inline constexpr const char* kAboutMenuText = "&About kelvo...";  // string 101
inline constexpr const char* kAboutCaption = "About Tessaly";
/// The about box's text before the version the build carries (platform/system/Version.h).
inline constexpr const char* kAboutVersion = "Tessaly - Version ";
inline constexpr const char* kScopeCaption = "Spectrum scope";

/// The top of the pass-band ranges (kBandTop, half the capture rate).
constexpr int kNyquist = kBandTop;

}  // namespace tessaly
