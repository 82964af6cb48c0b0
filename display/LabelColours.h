// The colours of the views' texts (the peak readout, the kHz and dB scales, the four-filter
// labels and keys): light green on blue as the views define them, or white on black under the
// high-contrast palette, where every text must read at 4.5:1 (the green on blue gives 3.8:1).
#pragma once

#include <QColor>

#include "platform/access/Contrast.h"

namespace tessaly {

inline QColor LabelText() {
    return HighContrastOn() ? QColor(255, 255, 255) : QColor(200, 255, 128);
}
inline QColor LabelBack() { return HighContrastOn() ? QColor(0, 0, 0) : QColor(100, 100, 255); }

}  // namespace tessaly
