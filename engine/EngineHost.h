// What the engine needs of the windows around it, as two small interfaces, so that engine/
// never depends on ui/ or display/.
//
// IEngineHost is implemented by the main dialog: it owns the transport state (m_nTransport) and
// the loop flag (m_bLoop), which the engine's threads read and, at the end of a file, write; and
// it handles the two synchronous requests the engine raises (a play or record thread ended; the
// receive peak moved while AFC is on). The engine calls OnPlayDone and OnAfcPeak on the
// user-interface thread only, through CallOnUiThread, and the caller waits until they return.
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
    /// m_nTransport. Any thread; must not block.
    virtual int GetTransport() const noexcept = 0;
    /// Writes m_nTransport. Any thread; must not block.
    virtual void SetTransport(int nTransport) noexcept = 0;
    /// m_bLoop: playback repeats the file. Any thread; must not block.
    virtual bool GetLoop() const noexcept = 0;
    /// A play or record thread ended (the message key buttons pop up; with "go Tx on Pn" the
    /// station returns to receive). User-interface thread.
    virtual void OnPlayDone() = 0;
    /// The receive peak moved while AFC is on: the band-stop follows it and the band filter is
    /// redesigned. User-interface thread, while the processing thread waits.
    virtual void OnAfcPeak() = 0;
    /// Sets m_nTransport to desired only while it still holds expected; true when it did. A
    /// thread that ends its own operation uses it, so it never ends one started after it.
    /// Any thread; must not block.
    virtual bool CompareSetTransport(int expected, int desired) noexcept = 0;
    /// A sound device failed while "On" (text says which and why). The engine has already set
    /// the transport idle; the host returns the station to receive, switches off and tells the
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
