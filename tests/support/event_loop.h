// Drives the Qt event loop from a test, always with a deadline.
#pragma once

#include <functional>

namespace tavrix::test {

// Processes events until done() is true or timeoutMs have passed; returns done().
bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Processes events for the given time.
void RunEventsFor(int milliseconds);

}  // namespace tavrix::test
