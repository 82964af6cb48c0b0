// The real sound devices, on PortAudio over ALSA.
//
// The device lists are built when the driver is made and again on each rescan (WaveDeviceList.h).
// Each open device is one PortAudio stream of 16-bit samples in short periods (4 ms), in stereo
// where the device takes it (the input keeps the first channel, the output plays the same samples
// on both), whose callback copies samples between the card and the queued buffers and hands
// finished buffers on without ever waiting (WaveDevice.h). Every other PortAudio call is made
// under one process-wide lock, so the library is entered by one thread at a time. Streams are
// always ended with Pa_AbortStream: Pa_StopStream waits for the card, and a capture source that
// delivers nothing makes it wait for ever. ALSA's own complaints while PortAudio looks for devices
// are silenced; the text PortAudio gives for a failure is kept for the detailed text of the
// message box that reports it.
#pragma once

#include <string>
#include <vector>

#include "platform/sound/WaveDeviceList.h"
#include "platform/sound/WaveDriverBase.h"

namespace tessaly {

class CPortAudioWaveDriver : public CListedWaveDriver {
  public:
    CPortAudioWaveDriver();
    ~CPortAudioWaveDriver() override;

    void RescanDevices() override;

  protected:
    MMRESULT CreateDevice(WaveDir dir, uint32_t uDeviceID, const WaveFormat& format,
                          std::shared_ptr<CWaveDevice>* device) override;

  private:
    /// The server's devices or else the cards, in both lists.
    void BuildLists(int defaultIn, int defaultOut);

    bool m_bInitialised = false;
    std::string m_strInitError;
};

/// The sound cards ALSA knows, in card order, with their first capture and playback devices.
std::vector<SoundCardInfo> ListSoundCards();

}  // namespace tessaly
