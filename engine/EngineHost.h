// What the engine needs of the windows around it, as two small interfaces, so that engine/
// never depends on ui/ or display/.
//
// IEngineHost is implemented by the main dialog: it shows the transport state (m_nTransport,
// written only by the engine's transport, CTransport), owns the loop flag (m_bLoop), which the
// play thread reads, and handles the two synchronous requests the engine raises (a play or
// record thread ended; the receive peak moved while AFC is on). The engine calls OnPlayDone and
// OnAfcPeak on the user-interface thread only, through CallOnUiThread, and the caller waits until
// they return.
//
// IDisplayFeed is implemented by the display window: the processing thread calls it after it
// has put a finished block on q_display.
#pragma once

#include <string>

namespace tessaly {

/// Transport states: a file is playing, idle, recording. No other value occurs.
constexpr int kTransportPlaying = 0;
constexpr int kTransportIdle = 2;
constexpr int kTransportRecording = 3;

class IEngineHost {
  public:
    /// Shows the transport state as m_nTransport. Called by the engine's transport only, on
    /// every change, under its lock: any thread; must not block or call into the engine.
    virtual void SetTransport(int nTransport) noexcept = 0;
    /// m_bLoop: playback repeats the file. Any thread; must not block.
    virtual bool GetLoop() const noexcept = 0;
    /// A play or record thread ended (the message key buttons pop up; with "go Tx on Pn" the
    /// station returns to receive). User-interface thread.
    virtual void OnPlayDone() = 0;
    /// The receive peak moved while AFC is on: the band-stop follows it and the band filter is
    /// redesigned. User-interface thread, while the processing thread waits.
    virtual void OnAfcPeak() = 0;
    /// A sound device failed while "On" (text says which and why). The engine has already
    /// stopped the transport; the host returns the station to receive, switches off and tells the
    /// user. User-interface thread, posted: the engine does not wait for it.
    virtual void OnDeviceFailed(const std::string& text) = 0;

  protected:
    ~IEngineHost() = default;
};

class IDisplayFeed {
  public:
    /// The display kind, log flag and window function the next blocks are to be shown with.
    /// Processing thread; must not block or wait for the user-interface thread.
    virtual void SetFeed(int nDisplay, int bLog, int nWindow) = 0;
    /// Wakes the display thread. Processing thread; must not block.
    virtual void Wake() = 0;

  protected:
    ~IDisplayFeed() = default;
};

}  // namespace tessaly
