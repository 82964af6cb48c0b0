// What every wave driver has in common: the table of open handles and the operations that look a
// handle up and pass the call to its device. A driver adds its device list and how it opens a
// device (CreateDevice).
//
// Threads: the table has its own lock, held only for a lookup, an insertion or a removal; a call
// keeps its device alive (shared ownership) while it runs, so a close on another thread can never
// free a device under it, and the closed device answers MMSYSERR_INVALHANDLE.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sound/Wave.h"
#include "platform/sound/WaveDevice.h"
#include "platform/sound/WaveDeviceList.h"

namespace tessaly {

class CWaveDriverBase : public IWaveDriver {
  public:
    CWaveDriverBase() = default;
    ~CWaveDriverBase() override;

    MMRESULT waveInOpen(HWAVEIN* phwi, uint32_t uDeviceID, const WaveFormat* pwfx,
                        WaveCallback dwCallback, uintptr_t dwInstance, uint32_t fdwOpen) override;
    MMRESULT waveInPrepareHeader(HWAVEIN hwi, WaveHeader* pwh, uint32_t cbwh) override;
    MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WaveHeader* pwh, uint32_t cbwh) override;
    MMRESULT waveInAddBuffer(HWAVEIN hwi, WaveHeader* pwh, uint32_t cbwh) override;
    MMRESULT waveInStart(HWAVEIN hwi) override;
    MMRESULT waveInStop(HWAVEIN hwi) override;
    MMRESULT waveInReset(HWAVEIN hwi) override;
    MMRESULT waveInClose(HWAVEIN hwi) override;

    MMRESULT waveOutOpen(HWAVEOUT* phwo, uint32_t uDeviceID, const WaveFormat* pwfx,
                         WaveCallback dwCallback, uintptr_t dwInstance, uint32_t fdwOpen) override;
    MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WaveHeader* pwh, uint32_t cbwh) override;
    MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WaveHeader* pwh, uint32_t cbwh) override;
    MMRESULT waveOutWrite(HWAVEOUT hwo, WaveHeader* pwh, uint32_t cbwh) override;
    MMRESULT waveOutPause(HWAVEOUT hwo) override;
    MMRESULT waveOutRestart(HWAVEOUT hwo) override;
    MMRESULT waveOutReset(HWAVEOUT hwo) override;
    MMRESULT waveOutClose(HWAVEOUT hwo) override;

    uint64_t UnderrunSamples(HWAVEOUT hwo) override;
    uint64_t Underruns(HWAVEOUT hwo) override;
    uint64_t DroppedSamples(HWAVEIN hwi) override;
    bool DeviceFailed(HWAVEIN hwi, std::string* detail = nullptr) override;
    bool DeviceFailed(HWAVEOUT hwo, std::string* detail = nullptr) override;
    WaveStreamStatus StreamStatus(HWAVEIN hwi) override;
    WaveStreamStatus StreamStatus(HWAVEOUT hwo) override;
    std::string LastErrorDetail() override;

  protected:
    /// Makes the device for uDeviceID of direction dir (not yet bound nor started); on failure
    /// returns the error and may set the error detail.
    virtual MMRESULT CreateDevice(WaveDir dir, uint32_t uDeviceID, const WaveFormat& format,
                                  std::shared_ptr<CWaveDevice>* device) = 0;
    /// Whether devices deliver their callbacks on a thread of their own (otherwise the driver
    /// delivers them itself, as the simulated step mode does).
    virtual bool ThreadedCallbacks() const { return true; }

    /// Records the sound system's own text for the failure being reported on this thread.
    static void SetErrorDetail(std::string detail);

    std::shared_ptr<CWaveDevice> Find(uint32_t handle, WaveDir dir);
    /// Every device that is open, for drivers that drive them themselves.
    std::vector<std::shared_ptr<CWaveDevice>> OpenDevices();
    /// Stops every open device for good (their clocks and callback threads) and forgets them.
    /// A derived driver's destructor calls it while what its devices use is still there.
    void HaltAll();

  private:
    MMRESULT OpenDevice(WaveDir dir, uint32_t* handle, uint32_t uDeviceID, const WaveFormat* pwfx,
                        WaveCallback callback, uintptr_t instance, uint32_t flags);
    MMRESULT CloseDevice(uint32_t handle, WaveDir dir);

    std::mutex m_tableLock;
    std::map<uint32_t, std::shared_ptr<CWaveDevice>> m_devices;
    uint32_t m_nNextHandle = 1;
};

/// A driver of real devices: what it offers are the entries of two lists (WaveDeviceList.h),
/// which the derived driver builds and RescanDevices rebuilds on the user-interface thread.
class CListedWaveDriver : public CWaveDriverBase {
  public:
    uint32_t waveInGetNumDevs() override { return static_cast<uint32_t>(m_inputs.size()); }
    uint32_t waveOutGetNumDevs() override { return static_cast<uint32_t>(m_outputs.size()); }
    MMRESULT waveInGetDevCaps(uint32_t uDeviceID, WaveCaps* pwic) override;
    MMRESULT waveOutGetDevCaps(uint32_t uDeviceID, WaveCaps* pwoc) override;
    int DeviceCard(bool capture, uint32_t uDeviceID) override;

    const std::vector<WaveDeviceEntry>& Inputs() const { return m_inputs; }
    const std::vector<WaveDeviceEntry>& Outputs() const { return m_outputs; }

  protected:
    /// The entry of uDeviceID in direction dir, or null.
    const WaveDeviceEntry* Entry(WaveDir dir, uint32_t uDeviceID) const;

    std::vector<WaveDeviceEntry> m_inputs;
    std::vector<WaveDeviceEntry> m_outputs;
};

}  // namespace tessaly
