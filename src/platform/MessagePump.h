#pragma once
// Running the calling thread's reactor from inside a call: the headless command runs its whole
// crawl this way (it is the program's one loop, as QApplication::exec() is the desktop
// program's), and the synchronous network calls wait for their asynchronous machinery so
// (other sockets, timers and posted messages run meanwhile). A window or a crawl step never
// waits here: it starts the work, returns, and goes on from a completion. Where Qt hosts the
// reactor (the desktop program), only the reactor runs, never Qt's own event loop: no window event
// is handled inside a waiting call. Waiting sleeps until the next event; there is no busy spinning.

#include <chrono>
#include <functional>

namespace vornak::platform {

// Deliver everything already waiting for the calling thread (posted messages and tasks,
// timers and socket readiness that are due), including what those deliveries post in turn,
// without waiting for anything new.
void processMessages();

// Run the reactor until `done()` holds, checking it after every batch of events.
// Returns true when `done()` held, false when `timeout` ran out first. The default waits
// without limit.
bool runUntil(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

// Call `hook` whenever the calling thread's event loop is about to wait for something new (a
// socket, a timer, a message from another thread); an empty hook removes it. Output that is
// gathered between waits (the headless command's log and status lines) is written there, so
// nothing waits in a buffer while the program waits.
void setBeforeWait(std::function<void()> hook);

} // namespace vornak::platform
