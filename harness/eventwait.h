#pragma once

#include <functional>

// Runs a real event loop until the condition holds, asking it every `pollMs`; false when it did not
// within the time. A real loop wakes for each event, where QTest's waits sleep between passes and
// make every round trip to the web engine slow.
bool waitForCondition(const std::function<bool()>& condition, int timeoutMs, int pollMs = 2);
