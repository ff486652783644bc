#pragma once
// Running the calling thread's reactor from the top of a program: the headless command's
// main(), the tests and the fuzz targets. Nothing below the top calls these: a window, a
// crawl step, a network component or the headless crawl starts its work, returns, and goes on
// from a completion (a loop run inside a delivery would let windows wait on each other and be
// closed under a waiting call's feet). Waiting sleeps until the next event; there is no busy
// spinning.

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

// The one event loop of a program without windows, run once from main(): runs the reactor
// until quit() is called from one of its deliveries.
void run();
void quit();

// Call `hook` whenever the calling thread's event loop is about to wait for something new (a
// socket, a timer, a message from another thread); an empty hook removes it. Output that is
// gathered between waits (the headless command's log and status lines) is written there, so
// nothing waits in a buffer while the program waits. Work the hook posts runs before any wait.
void setBeforeWait(std::function<void()> hook);

} // namespace vornak::platform
