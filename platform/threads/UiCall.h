// Synchronous hand-over of work to the user-interface thread.
//
// The engine's threads sometimes need the main dialog to act before they go on (the receive peak
// moved while AFC is on, a play or record thread ended, a message box must be shown). They call
// CallOnUiThread: on the user-interface thread the work runs at once; elsewhere it is queued, the
// user-interface thread is poked, and the caller waits in short slices. Once the program has begun
// to close (SetUiClosing), a caller whose work has not started yet gives up, so shutdown can
// never deadlock on a thread that waits for the user interface.
//
// The queued work travels through our own lock, not through Qt's event data, so every hand-over
// is visible to the thread sanitizer.
#pragma once

#include <functional>

namespace tessaly {

/// Runs fn on the user-interface thread and returns once it has run (true), or returns false
/// without running it when the program is closing or no user-interface thread exists.
bool CallOnUiThread(std::function<void()> fn);

/// Queues fn to run on the user-interface thread and returns at once, without waiting for it.
/// False (fn dropped) when the program is closing or no user-interface thread exists.
bool PostOnUiThread(std::function<void()> fn);

/// True on the thread that runs the Qt application's event loop.
bool IsUiThread();

/// Marks the program as closing: waiting callers give up and new calls are refused.
void SetUiClosing(bool closing);

}  // namespace tessaly
