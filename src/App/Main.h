#pragma once

#include <cstdint>
#include <functional>

class QCoreApplication;
struct LaunchOptions;

// The process entry: records the launch, copies legacy preferences, then runs the mode the command line selects.
// The headless import runs here on the core alone; every other mode is in the window module (WindowModule).
namespace Main {
int main(int argc, char** argv);
// Headless modes print only their own lines: Qt's warnings go to the log instead of stderr. Called before the
// application object is made, so its own messages go there too.
void sendQtMessagesToLog();
// Runs the body on a worker thread while the main thread's event loop turns, then flushes standard output and
// exits with the body's status. The application object is a QCoreApplication made here.
[[noreturn]] void runHeadless(int argc, char** argv, std::function<int32_t()> body);
// The headless import of the options' files on the core alone.
[[noreturn]] void runHeadlessImport(int argc, char** argv, const LaunchOptions& options);
// The same on an application object the caller made. With skipGlobalDestructors the process ends without running
// global destructors (once everything is written), for threads that outlive the body.
[[noreturn]] void runHeadless(QCoreApplication& app, std::function<int32_t()> body, bool skipGlobalDestructors);
} // namespace Main
