/*
 * Turns handle-based wave calls into calls on device objects. Opening checks the request, has
 * CreateDevice build the device, binds and opens it, and enters it in a table under a new number,
 * which the caller gets as its handle. Later calls look the device up by number and direction and
 * pass the work on, while closing takes it out again. The table has its own lock, held just for
 * lookups and changes and not while a device works. Device lists, indexed by device ID, answer the
 * capability and card queries.
 */
#include "platform/sound/WaveDriverBase.h"

#include <cstring>
#include <utility>
#include <vector>

namespace tessaly {
namespace {

// Mono 16-bit PCM only, matching the int16_t samples the devices move: one channel of 16 bits
// makes a block of 2 bytes. Any sample rate above zero passes here.
bool IsSupportedFormat(const WaveFormat& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 1 && f.wBitsPerSample == 16 &&
           f.nBlockAlign == 2 && f.nSamplesPerSec > 0;
}

uint32_t Raw(HWAVEIN h) { return static_cast<uint32_t>(h); }
uint32_t Raw(HWAVEOUT h) { return static_cast<uint32_t>(h); }

}  // namespace

CWaveDriverBase::~CWaveDriverBase() = default;

void CWaveDriverBase::SetErrorDetail(std::string detail) { SetWaveErrorDetail(std::move(detail)); }

std::string CWaveDriverBase::LastErrorDetail() { return WaveErrorDetail(); }

// Inputs and outputs share one table and one number series, so the direction is checked too: a
// number given to an output is not found when asked for as an input. The returned shared_ptr keeps
// the device alive even if another thread closes it meanwhile.
std::shared_ptr<CWaveDevice> CWaveDriverBase::Find(uint32_t handle, WaveDir dir) {
    std::lock_guard lock(m_tableLock);
    auto it = m_devices.find(handle);
    if (it == m_devices.end() || it->second->Dir() != dir) return nullptr;
    return it->second;
}

// Returns a snapshot, so the caller can work through the devices without holding the table lock;
// one of them may be closed in the meantime.
std::vector<std::shared_ptr<CWaveDevice>> CWaveDriverBase::OpenDevices() {
    std::lock_guard lock(m_tableLock);
    std::vector<std::shared_ptr<CWaveDevice>> devices;
    for (auto& [handle, device] : m_devices) devices.push_back(device);
    return devices;
}

// Empties the table first, so new calls fail to find their handle, and then halts the devices
// outside the lock, so lookups need not wait for them.
void CWaveDriverBase::HaltAll() {
    std::map<uint32_t, std::shared_ptr<CWaveDevice>> devices;
    {
        std::lock_guard lock(m_tableLock);
        devices.swap(m_devices);
    }
    for (auto& [handle, device] : devices) device->Halt();
}

MMRESULT CWaveDriverBase::OpenDevice(WaveDir dir, uint32_t* handle, uint32_t uDeviceID,
                                     const WaveFormat* pwfx, WaveCallback callback,
                                     uintptr_t instance, uint32_t flags) {
    // Clears what an earlier failure left on this thread, so that text is not reported for this
    // open.
    SetErrorDetail({});
    if (handle == nullptr || pwfx == nullptr || callback == nullptr) return MMSYSERR_INVALPARAM;
    *handle = 0;
    if (flags != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
    if (!IsSupportedFormat(*pwfx)) return WAVERR_BADFORMAT;
    std::shared_ptr<CWaveDevice> device;
    // Success is 0, so a nonzero result is an error and goes straight back to the caller.
    if (const MMRESULT r = CreateDevice(dir, uDeviceID, *pwfx, &device)) return r;
    uint32_t number = 0;
    {
        std::lock_guard lock(m_tableLock);
        number = m_nNextHandle++;
    }
    // Must come before Open: an output starts playing at once, so its callback has to be in place
    // by then. A failed open uses up its number: if 7 fails, the next open gets 8.
    device->Bind(number, callback, instance, ThreadedCallbacks());
    if (const MMRESULT r = device->Open()) {
        device->Close();
        return r;
    }
    {
        std::lock_guard lock(m_tableLock);
        // Entered only once open, so no other thread can reach a half-opened device through its
        // handle.
        m_devices.emplace(number, device);
    }
    *handle = number;
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveDriverBase::CloseDevice(uint32_t handle, WaveDir dir) {
    auto device = Find(handle, dir);
    if (!device) return MMSYSERR_INVALHANDLE;
    // Called without the table lock, since closing may hand buffers back, and a callback that
    // calls the driver needs that lock in Find.
    const MMRESULT r = device->Close();
    // A refused close, such as WAVERR_STILLPLAYING, leaves the handle valid, so the owner can
    // reset and close again.
    if (r == MMSYSERR_NOERROR) {
        std::lock_guard lock(m_tableLock);
        m_devices.erase(handle);
    }
    return r;
}

// Returns from the enclosing function, so it must be the last statement there. The local
// shared_ptr holds the device until the call has finished.
#define TESSALY_WAVE_CALL(handle, dir, call)                 \
    do {                                                     \
        auto device = Find(Raw(handle), dir);                \
        return device ? device->call : MMSYSERR_INVALHANDLE; \
    } while (false)

MMRESULT CWaveDriverBase::waveInOpen(HWAVEIN* phwi, uint32_t uDeviceID, const WaveFormat* pwfx,
                                     WaveCallback dwCallback, uintptr_t dwInstance,
                                     uint32_t fdwOpen) {
    uint32_t handle = 0;
    const MMRESULT r =
        OpenDevice(WaveDir::In, &handle, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
    // Written after a failure too, when the handle is 0.
    if (phwi != nullptr) *phwi = HWAVEIN{handle};
    return r;
}

MMRESULT CWaveDriverBase::waveOutOpen(HWAVEOUT* phwo, uint32_t uDeviceID, const WaveFormat* pwfx,
                                      WaveCallback dwCallback, uintptr_t dwInstance,
                                      uint32_t fdwOpen) {
    uint32_t handle = 0;
    const MMRESULT r =
        OpenDevice(WaveDir::Out, &handle, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
    if (phwo != nullptr) *phwo = HWAVEOUT{handle};
    return r;
}

MMRESULT CWaveDriverBase::waveInPrepareHeader(HWAVEIN hwi, WaveHeader* pwh, uint32_t cbwh) {
    // The size is checked before the handle, so a wrong size gives MMSYSERR_INVALPARAM even for an
    // unknown handle.
    if (cbwh != sizeof(WaveHeader)) return MMSYSERR_INVALPARAM;
    TESSALY_WAVE_CALL(hwi, WaveDir::In, Prepare(pwh));
}
MMRESULT CWaveDriverBase::waveInUnprepareHeader(HWAVEIN hwi, WaveHeader* pwh, uint32_t cbwh) {
    if (cbwh != sizeof(WaveHeader)) return MMSYSERR_INVALPARAM;
    TESSALY_WAVE_CALL(hwi, WaveDir::In, Unprepare(pwh));
}
MMRESULT CWaveDriverBase::waveInAddBuffer(HWAVEIN hwi, WaveHeader* pwh, uint32_t cbwh) {
    if (cbwh != sizeof(WaveHeader)) return MMSYSERR_INVALPARAM;
    TESSALY_WAVE_CALL(hwi, WaveDir::In, Queue(pwh));
}
MMRESULT CWaveDriverBase::waveInStart(HWAVEIN hwi) { TESSALY_WAVE_CALL(hwi, WaveDir::In, Start()); }
MMRESULT CWaveDriverBase::waveInStop(HWAVEIN hwi) { TESSALY_WAVE_CALL(hwi, WaveDir::In, Stop()); }
MMRESULT CWaveDriverBase::waveInReset(HWAVEIN hwi) { TESSALY_WAVE_CALL(hwi, WaveDir::In, Reset()); }
MMRESULT CWaveDriverBase::waveInClose(HWAVEIN hwi) { return CloseDevice(Raw(hwi), WaveDir::In); }

MMRESULT CWaveDriverBase::waveOutPrepareHeader(HWAVEOUT hwo, WaveHeader* pwh, uint32_t cbwh) {
    if (cbwh != sizeof(WaveHeader)) return MMSYSERR_INVALPARAM;
    TESSALY_WAVE_CALL(hwo, WaveDir::Out, Prepare(pwh));
}
MMRESULT CWaveDriverBase::waveOutUnprepareHeader(HWAVEOUT hwo, WaveHeader* pwh, uint32_t cbwh) {
    if (cbwh != sizeof(WaveHeader)) return MMSYSERR_INVALPARAM;
    TESSALY_WAVE_CALL(hwo, WaveDir::Out, Unprepare(pwh));
}
MMRESULT CWaveDriverBase::waveOutWrite(HWAVEOUT hwo, WaveHeader* pwh, uint32_t cbwh) {
    if (cbwh != sizeof(WaveHeader)) return MMSYSERR_INVALPARAM;
    TESSALY_WAVE_CALL(hwo, WaveDir::Out, Queue(pwh));
}
MMRESULT CWaveDriverBase::waveOutPause(HWAVEOUT hwo) {
    TESSALY_WAVE_CALL(hwo, WaveDir::Out, Pause());
}
MMRESULT CWaveDriverBase::waveOutRestart(HWAVEOUT hwo) {
    TESSALY_WAVE_CALL(hwo, WaveDir::Out, Restart());
}
MMRESULT CWaveDriverBase::waveOutReset(HWAVEOUT hwo) {
    TESSALY_WAVE_CALL(hwo, WaveDir::Out, Reset());
}
MMRESULT CWaveDriverBase::waveOutClose(HWAVEOUT hwo) { return CloseDevice(Raw(hwo), WaveDir::Out); }

#undef TESSALY_WAVE_CALL

// An unknown or closed handle reads as 0, the same as a stream without underruns.
uint64_t CWaveDriverBase::UnderrunSamples(HWAVEOUT hwo) {
    auto device = Find(Raw(hwo), WaveDir::Out);
    return device ? device->UnderrunSamples() : 0;
}
uint64_t CWaveDriverBase::Underruns(HWAVEOUT hwo) {
    auto device = Find(Raw(hwo), WaveDir::Out);
    return device ? device->Underruns() : 0;
}
uint64_t CWaveDriverBase::DroppedSamples(HWAVEIN hwi) {
    auto device = Find(Raw(hwi), WaveDir::In);
    return device ? device->DroppedSamples() : 0;
}

// False for an unknown handle as well, and detail is then left untouched.
bool CWaveDriverBase::DeviceFailed(HWAVEIN hwi, std::string* detail) {
    auto device = Find(Raw(hwi), WaveDir::In);
    return device && device->Failed(detail);
}
bool CWaveDriverBase::DeviceFailed(HWAVEOUT hwo, std::string* detail) {
    auto device = Find(Raw(hwo), WaveDir::Out);
    return device && device->Failed(detail);
}

// Without a device the default status is returned. The values are read one after another while the
// stream may be running, so they need not belong to the same instant.
static WaveStreamStatus StatusOf(const CWaveDevice* device) {
    WaveStreamStatus status;
    if (device == nullptr) return status;
    status.nQueuedSamples = device->QueuedSamples();
    status.nHostSpare = device->HostSpareSamples();
    status.nGaps = device->Underruns();
    status.nOverruns = device->Overruns();
    status.nHostXruns = device->HostXruns();
    status.dHostLatency = device->HostLatency();
    return status;
}
WaveStreamStatus CWaveDriverBase::StreamStatus(HWAVEIN hwi) {
    return StatusOf(Find(Raw(hwi), WaveDir::In).get());
}
WaveStreamStatus CWaveDriverBase::StreamStatus(HWAVEOUT hwo) {
    return StatusOf(Find(Raw(hwo), WaveDir::Out).get());
}

namespace {

MMRESULT CapsOf(const std::vector<WaveDeviceEntry>& list, uint32_t id, WaveCaps* caps) {
    if (caps == nullptr) return MMSYSERR_INVALPARAM;
    // With three entries, IDs 0 to 2 pass and 3 is refused; an empty list refuses every ID.
    if (id >= list.size()) return MMSYSERR_BADDEVICEID;
    *caps = WaveCaps{};
    // Copies at most one character less than the array holds; the zeroing above supplies the
    // terminator when a long name is cut.
    std::strncpy(caps->szPname, list[id].strName.c_str(), sizeof caps->szPname - 1);
    return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT CListedWaveDriver::waveInGetDevCaps(uint32_t uDeviceID, WaveCaps* pwic) {
    return CapsOf(m_inputs, uDeviceID, pwic);
}

MMRESULT CListedWaveDriver::waveOutGetDevCaps(uint32_t uDeviceID, WaveCaps* pwoc) {
    return CapsOf(m_outputs, uDeviceID, pwoc);
}

// Gives -1 both for an ID outside the list and for an entry with no known card.
int CListedWaveDriver::DeviceCard(bool capture, uint32_t uDeviceID) {
    const WaveDeviceEntry* entry = Entry(capture ? WaveDir::In : WaveDir::Out, uDeviceID);
    return entry != nullptr ? entry->nCard : -1;
}

// The pointer leads into the driver's own list, so it must not be kept across a change to that
// list.
const WaveDeviceEntry* CListedWaveDriver::Entry(WaveDir dir, uint32_t uDeviceID) const {
    const auto& list = dir == WaveDir::In ? m_inputs : m_outputs;
    return uDeviceID < list.size() ? &list[uDeviceID] : nullptr;
}

}  // namespace tessaly
