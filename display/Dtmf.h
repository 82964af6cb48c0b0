// The DTMF tones and keypad, written once for the four-filter view's key decision and for the
// tools that make test signals.
#pragma once

#include <array>

namespace tessaly {

constexpr std::array<int, 4> kDtmfRows{697, 770, 852, 941};      ///< row tones, Hz
constexpr std::array<int, 4> kDtmfCols{1209, 1336, 1477, 1633};  ///< column tones, Hz
/// The keys, row by row: the key of row r and column c (0..3) is kDtmfKeys[4 * r + c].
constexpr char kDtmfKeys[] = "123A456B789C*0#D";

}  // namespace tessaly
