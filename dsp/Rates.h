// The rates and block sizes every stage of the signal path shares, defined here once.
//
// Audio is captured at 8000 Hz in blocks of 512 samples. Each block is filtered by a
// 1024-point transform (the block zero-padded to twice its length, so a kernel of up to 512
// taps convolves without wrapping). The output, the message-key files and the generated tones
// run at 8008 Hz, the output format's rate. Live output reaches it through the drift resampler
// (engine/DriftResampler.h), which converts every processed block and steers by the depth of
// the output's queue, so the queue keeps its working depth whatever the two devices' clocks
// do; files and tones are made at 8008 Hz as they are. The display analyses up to 4096 samples
// at a time with a 4096-point transform.
#pragma once

#include <cstdint>

namespace tessaly {

constexpr uint32_t kRateIn = 8000;   ///< capture rate, Hz: the rate the chain and display assume
constexpr uint32_t kRateOut = 8008;  ///< output, file and tone rate, Hz
constexpr int kBlockSamples = 512;   ///< samples per captured block
/// Half the capture rate, Hz: the highest frequency a block holds, and so the highest band edge.
constexpr int kBandTop = static_cast<int>(kRateIn / 2);
constexpr uint32_t kBlockBytes = 2 * kBlockSamples;  ///< a block of 16-bit samples

/// Points of every block transform (a block zero-padded to twice its length).
constexpr int kFftSize = 2 * kBlockSamples;
/// Index of the last bin (the Nyquist bin) of a kFftSize-point spectrum.
constexpr int kHalfSize = kFftSize / 2;
/// Bins 0..kHalfSize of a kFftSize-point spectrum of a real signal.
constexpr int kSpectrumBins = kHalfSize + 1;

/// Points of the display's transform, and its bins 0..2048.
constexpr int kDisplayFftSize = 4096;
constexpr int kDisplayBins = kDisplayFftSize / 2 + 1;

}  // namespace tessaly
