#pragma once

#include <QList>
#include <QString>

#include <functional>

// Small helpers every in-program benchmark uses.
namespace BenchUtil {

double median(QList<double> values);
// Runs the event loop until the condition holds; false when it did not within the time.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 60000);
// Lets the event loop run for a while.
void pauseMs(int ms);
// The load average over 1, 5 and 15 minutes: figures are only comparable at a similar load.
QString loadAverage();
// Before the application exists: the engine settings the tests use, where the environment gives none
// (the program sets none of these): offscreen unless --xvfb is among the arguments, sandbox off as
// root, no GPU. And the web channel's notes on the bridge widget's properties (dropped as the
// program drops them) and page console lines are kept out of the figures; other warnings still go
// to stderr.
void prepareEngine(int argc, char* argv[]);

} // namespace BenchUtil
