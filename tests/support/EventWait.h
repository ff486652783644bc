#pragma once
// Bounded waiting for asynchronous results in tests: every wait has a deadline and reports
// failure when it runs out; there is no open-ended event pumping.

#include <chrono>
#include <functional>

namespace vornak::test {

// Pump the calling thread's event loop until `done` returns true or `timeout` passes.
// Returns whether `done` became true.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Pump the event loop for `duration` (to see that something does NOT happen).
void pumpFor(std::chrono::milliseconds duration);

} // namespace vornak::test
