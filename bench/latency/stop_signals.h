// Interrupts (SIGINT, SIGTERM, SIGHUP) end a run through its normal way out, so that whatever it
// started is stopped first; every wait of the run gives way to them.
#pragma once

#include <chrono>
#include <functional>

namespace tavrix::bench {

// From now on the three signals only note that a stop was asked for.
void CatchStopSignals();
bool StopRequested();
// Once everything is cleaned up: ends the process by the signal that asked for the stop, as the
// shell that started it expects. Returns when no signal asked.
void EndByStopSignal();

// Looks with done every interval until it says true (returns true), or until timeout has passed
// or a stop is asked for (returns false).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval);

}  // namespace tavrix::bench
