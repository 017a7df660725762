#pragma once

#include <cstdint>
#include <functional>

struct LaunchOptions;

// The window module's side of the process entry: the modes that need widgets or the web engine.
namespace WindowMain {
// The window, the unit-test host or the headless self-test, as the options say; the process's exit status.
int run(int argc, char** argv, const LaunchOptions& options);
// Main::runHeadless with a widget application for off-screen web views: on the offscreen platform unless one is
// chosen, and as root without the engine's sandbox, which refuses root.
[[noreturn]] void runHeadlessWithWebViews(int argc, char** argv, std::function<int32_t()> body);
} // namespace WindowMain

// What the executable looks up in the loaded module (WindowModule::kEntryPoint).
extern "C" int verdanth_window_main(int argc, char** argv, const LaunchOptions* options);
