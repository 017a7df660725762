#pragma once

#include <QString>

#include <functional>

class QObject;

// The launch trace: timing lines logged when VERDANTH_TRACE_LAUNCH is exactly "1".
namespace Main {
// Records now as the launch time, which begins a launch that has not settled.
void recordLaunch();
// Records the moment the kernel started this process as the launch time (now when /proc cannot tell), so that
// the libraries loaded before and after main() count alike; the first step of the process entry.
void recordProcessLaunch();
double launchUptime();
// Milliseconds from the recorded launch to now.
double elapsedSinceLaunchMs();
bool traceLaunch();
// Logs "launch +<ms> ms: <label>" when the trace is on. Callable from any thread.
void mark(const QString& label);
// The line mark() logs, for a given elapsed time.
QString traceLine(double elapsedMs, const QString& label);

// Work that starts other processes waits for the launch to settle: each fork makes every page the process later
// writes fault once, which slowed the first chapter by a quarter. The launch settles when settleLaunch() is first
// called (the first chapter is on screen, or the window asks for something at once) or fallbackMs after launch.
// Main thread only.
inline constexpr int kLaunchSettleFallbackMs = 3000;
void settleLaunch();
bool launchSettled();
// Runs work on context's thread once the launch has settled (soon when it has); never when context is gone.
void afterLaunch(QObject* context, std::function<void()> work, int fallbackMs = kLaunchSettleFallbackMs);
} // namespace Main
