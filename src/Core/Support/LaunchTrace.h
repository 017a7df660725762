#pragma once

#include <QString>

// The launch trace: timing lines logged when VERDANTH_TRACE_LAUNCH is exactly "1".
namespace Main {
// Records the launch time; the first step of the process entry.
void recordLaunch();
double launchUptime();
// Milliseconds from the recorded launch to now.
double elapsedSinceLaunchMs();
bool traceLaunch();
// Logs "launch +<ms> ms: <label>" when the trace is on. Callable from any thread.
void mark(const QString& label);
// The line mark() logs, for a given elapsed time.
QString traceLine(double elapsedMs, const QString& label);
} // namespace Main
