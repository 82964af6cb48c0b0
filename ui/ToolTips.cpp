/*
 * Holds the tool-tip texts of the main dialog and of "General setup" in constant tables keyed by
 * control id, and puts them on the widgets. The two dialog entry points hand their table to one
 * shared helper, which finds each widget by an object name that is its id in decimal. Popup menu
 * commands take another path: their texts are not put on anything here but are returned on
 * request, one command at a time. Nothing is remembered between calls, so the dialog's widgets
 * have to exist and carry their names before the tips are applied.
 */
#include "ui/ToolTips.h"

#include <QWidget>
#include <utility>

#include "ui/ConfigDlg.h"
#include "ui/ResourceIds.h"

namespace tessaly {
namespace {

// One row of a dialog's table. Both members are plain values, so the tables can be constexpr and
// need no set-up at program start.
struct Tip {
    // The control's id, which is also the widget's object name once written in decimal: a row with
    // id 1042 reaches the widget named "1042". Some rows of the set-up table add 0 to 5 to a base
    // id, so those ids have to stay consecutive and in the order of the rows' texts.
    int nId;
    // Points to a string literal, which lives as long as the program, so the row owns nothing. It
    // is read as UTF-8, so a character outside ASCII has to be stored in that encoding.
    const char* pszText;
};

// The main dialog, in the order of its layout.
constexpr Tip kMainTips[] = {
    {IDC_PASSHIGH_EDIT, "Upper edge of the pass band in Hz, 0 to 4000"},
    {IDC_PASSHIGH_SLIDER, "Upper edge of the pass band"},
    {IDC_PASSLOW_EDIT, "Lower edge of the pass band in Hz, 0 to 4000"},
    {IDC_PASSLOW_SLIDER, "Lower edge of the pass band"},
    {IDC_DEBUG, "Shows how many audio buffers wait in each queue of the engine"},
    {IDC_M1,
     "Recalls memory 1; right click, the menu key or Shift+F10 to save the present filter settings "
     "in it"},
    {IDC_M2,
     "Recalls memory 2; right click, the menu key or Shift+F10 to save the present filter settings "
     "in it"},
    {IDC_M3,
     "Recalls memory 3; right click, the menu key or Shift+F10 to save the present filter settings "
     "in it"},
    {IDC_M4,
     "Recalls memory 4; right click, the menu key or Shift+F10 to save the present filter settings "
     "in it"},
    {IDC_M5,
     "Recalls memory 5; right click, the menu key or Shift+F10 to save the present filter settings "
     "in it"},
    {IDC_RESET, "Puts the pass band, band-stop, shift and display settings back to their defaults"},
    {IDC_STOPFREQ_EDIT, "Centre of the band-stop in Hz, 500 to 3500"},
    {IDC_STOPFREQ_SLIDER, "Centre of the band-stop; a click on the spectrum sets it too"},
    {IDC_STOPWIDTH_SPIN, "Width of the band-stop"},
    {IDC_STOPWIDTH_EDIT, "Width of the band-stop in Hz, 0 to 4000"},
    {IDC_AFC, "AFC: the band-stop follows the strongest signal of the received audio"},
    {IDC_MAX, "Puts the band-stop on the strongest peak the display shows"},
    {IDC_SNR, "S/N: shapes the high frequencies to improve the signal-to-noise ratio"},
    {IDC_STOP, "Switches the band-stop (notch) on"},
    {IDC_PASS, "Switches the band-pass filter on"},
    {IDC_P1,
     "Message key 1: plays its recording; right click, the menu key or Shift+F10 to record it or "
     "stop it"},
    {IDC_P2,
     "Message key 2: plays its recording; right click, the menu key or Shift+F10 to record it or "
     "stop it"},
    {IDC_P3,
     "Message key 3: plays its recording; right click, the menu key or Shift+F10 to record it or "
     "stop it"},
    {IDC_LOOP, "Plays the file over and over until stopped"},
    {IDC_DISPLAY, "What the display window shows: spectrum, waterfall, four filters, or nothing"},
    {IDC_LOG, "Logarithmic (dB) scale on the display"},
    {IDC_AVRG, "Averages successive spectra on the display"},
    {IDC_SHIFT_EDIT, "Frequency shift in Hz (negative shifts with the slider or <>)"},
    {IDC_SHIFT_SLIDER, "Frequency shift, -500 to 500 Hz; shifts under 40 Hz are off"},
    {IDC_NEGATE, "Reverses the direction of the frequency shift"},
    {IDC_SHIFT, "Switches the frequency shift on"},
    {IDC_NOTCHER, "Automatic notcher: closes the frequencies where the level falls sharply"},
    {IDC_MUTE, "Silences the output"},
    {IDC_OUTPUT, "The display shows the processed output; unchecked, the unprocessed input"},
    {IDC_TX, "Transmit: keys PTT, records the microphone and runs the speech processor"},
    {IDC_ONOFF, "Opens or closes the sound cards (Ctrl+O)"},
    {IDC_NR,
     "NR: lowers the band noise on receive, keeping speech and CW (adds 16 ms, 8 ms with Low "
     "latency)"},
    {IDC_NR_DEPTH, "How far NR lowers the noise where no signal is, 6 to 20 dB"},
};

// "General setup".
constexpr Tip kSetupTips[] = {
    {IDC_SETUP_PORT, "Serial port whose DTR and RTS key the transmitter, or CAT (Hamlib)"},
    {IDC_SETUP_CATRIG,
     "Rig model for CAT PTT and the rig link; typing part of its name narrows it"},
    {IDC_SETUP_CATPORT, "The rig's CAT serial port, or host:port of a running rigctld"},
    {IDC_SETUP_CATBAUD, "Serial speed of the rig's CAT port; Rig default keeps Hamlib's own"},
    {IDC_SETUP_AVG_EDIT, "# smpl to average: how many spectra the display averages, 1 to 50"},
    {IDC_SETUP_AVG_SPIN, "# smpl to average: how many spectra the display averages, 1 to 50"},
    {IDC_SETUP_WINDOW, "Window applied to the audio before the display's transform"},
    {IDC_SETUP_TXONPN, "The message keys P1 to P3 switch to transmit while they play"},
    {IDC_SETUP_SPEECH, "Runs the speech processor (gate, compressor, band limit) on transmit"},
    {IDC_SETUP_SHIFTFLT, "The pass band and band-stop move with the frequency shift"},
    {IDC_SETUP_DECONV, "deconv: divides the received spectrum by the noise snapshot of the start"},
    {IDC_SETUP_LOWLAT,
     "Low latency: the same filters on 8 ms pieces, for CW break-in: a third of the delay"},
    {IDC_SETUP_RIGLINK,
     "Tessaly follows the rig named above: its mode recalls a memory, data modes skip processing"},
    {IDC_SETUP_RIGPOLLS, "How often a second the rig is asked its frequency and mode"},
    {IDC_SETUP_RIGPITCH, "The CW pitch the pass band centres on when the rig tells none"},
    {IDC_SETUP_RIGMEM + 0, "The memory recalled when the rig goes to CW or CWR"},
    {IDC_SETUP_RIGMEM + 1, "The memory recalled when the rig goes to USB or LSB"},
    {IDC_SETUP_RIGMEM + 2, "The memory recalled when the rig goes to AM"},
    {IDC_SETUP_RIGMEM + 3, "The memory recalled when the rig goes to FM"},
    {IDC_SETUP_RIGMEM + 4,
     "The memory recalled when the rig goes to a data mode (PKTUSB, RTTY, ...)"},
    {IDC_SETUP_RIGMEM + 5, "The memory recalled when the rig goes to any other mode"},
    {IDC_SETUP_RIGFOLLOW + 0,
     "In CW the pass band centres on the rig's CW pitch, as wide as its filter"},
    {IDC_SETUP_RIGFOLLOW + 1,
     "In SSB the pass band's high edge is its low edge plus the rig's width"},
    {IDC_SETUP_RIGFOLLOW + 2,
     "In AM the pass band's high edge is its low edge plus half the rig's width"},
    {IDC_SETUP_RIGFOLLOW + 3,
     "In FM the pass band's high edge is its low edge plus the rig's width"},
    {IDC_SETUP_RIGFOLLOW + 4,
     "In data modes the pass band's high edge is its low edge plus the rig's width"},
    {IDC_SETUP_RIGFOLLOW + 5,
     "In other modes the pass band's high edge is its low edge plus the rig's width"},
    {IDC_SETUP_DEVIN, "Sound card the receiver's audio or the microphone comes from"},
    {IDC_SETUP_DEVOUT, "Sound card the processed audio goes to"},
    {IDC_SETUP_SCROLL, "The waterfall scrolls instead of sweeping"},
    {IDC_SETUP_HORIZ, "The waterfall runs sideways: one column per spectrum"},
    {IDC_SETUP_F4_EDIT, "F4 of the four-filter display in Hz, 1 to 3000"},
    {IDC_SETUP_F4_SPIN, "F4 of the four-filter display in Hz, 1 to 3000"},
    {IDC_SETUP_F3_EDIT, "F3 of the four-filter display in Hz, 1 to 3000"},
    {IDC_SETUP_F3_SPIN, "F3 of the four-filter display in Hz, 1 to 3000"},
    {IDC_SETUP_F2_EDIT, "F2 of the four-filter display in Hz, 1 to 3000"},
    {IDC_SETUP_F2_SPIN, "F2 of the four-filter display in Hz, 1 to 3000"},
    {IDC_SETUP_F1_EDIT, "F1 of the four-filter display in Hz, 1 to 3000"},
    {IDC_SETUP_F1_SPIN, "F1 of the four-filter display in Hz, 1 to 3000"},
    {IDC_SETUP_DTMF, "The four-filter display watches the DTMF tones and writes the keys it hears"},
    {IDC_SETUP_SCALEX, "Time scale of the four-filter display"},
    {IDC_SETUP_SCALEY, "Level scale of the four-filter display"},
    {IDC_SETUP_OK, "Keeps these settings and applies them"},
    {IDC_SETUP_CANCEL, "Closes without changing anything"},
};

// Kept apart from the dialog tables because these ids are menu commands, looked up by number in
// PopupToolTip and not by a widget's object name. Each id should occur once, since the lookup
// stops at the first match.
constexpr std::pair<int, const char*> kPopupTips[] = {
    {ID_MEMORY_SAVE, "Saves the present filter settings in this memory"},
    {ID_MEMORY_IGNORE, "Closes this menu"},
    {ID_KEY_STOP, "Stops the recording or playing message"},
    {ID_KEY_RECORD, "Records what goes to the output into this message key"},
    {ID_KEY_NOP, "NOP: closes this menu and does nothing"},
};

// Takes the table by reference to an array, so N is deduced from the argument and the loop covers
// the whole table; a row added to a table needs no count changed elsewhere. A plain pointer would
// lose the length.
template <std::size_t N>
void Apply(QWidget& parent, const Tip (&tips)[N]) {
    // Rows are applied in table order, so if an id stood in a table twice, the later text would
    // replace the earlier one.
    for (const Tip& tip : tips) {
        // The search goes through the children at every depth, so controls inside group boxes or
        // other containers are found too, but parent itself is not. Only one widget is returned
        // for a name, so an id must be unique below parent or its namesakes stay without the tip.
        // A row without a matching widget is passed over silently: a misnamed control shows up
        // only as a missing tip.
        if (auto* w = parent.findChild<QWidget*>(QString::number(tip.nId))) {
            // Makes a QString of its own from the literal and replaces any tip the widget had, so
            // applying a table again does no harm.
            w->setToolTip(QString::fromUtf8(tip.pszText));
        }
    }
}

}  // namespace

// Call it after the dialog's controls are created and named; a control added later gets no tip
// until this is called again.
void SetMainToolTips(QWidget& dialog) { Apply(dialog, kMainTips); }

// The same precondition holds for the set-up dialog. Its memory and follow controls must be named
// by base id plus offset, in the order CW, SSB, AM, FM, data modes, other modes; with the offsets
// 1 and 2 swapped, the SSB control would show the text for AM.
void SetSetupToolTips(QWidget& setup) { Apply(setup, kSetupTips); }

// Gives the text for one menu command and leaves showing it to the caller.
QString PopupToolTip(int command) {
    // A linear search is enough for a handful of entries, and it lets them stand in any order.
    for (const auto& [id, text] : kPopupTips) {
        if (id == command) return QString::fromUtf8(text);
    }
    // A command without an entry gives a null QString, for which isEmpty() is true, so a caller
    // can tell that there is no tip to show.
    return {};
}

}  // namespace tessaly
