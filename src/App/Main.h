#pragma once

#include <cstdint>
#include <functional>

// The process entry: records the launch, copies legacy preferences, then runs the mode the command line selects.
namespace Main {
int main(int argc, char** argv);
// Runs the body on a worker thread while the main thread's event loop turns, then flushes standard output and
// exits with the body's status. With webViews the main thread hosts a widget application for off-screen web views:
// on the offscreen platform unless one is chosen, and as root without the engine's sandbox, which refuses root.
[[noreturn]] void runHeadless(int argc, char** argv, std::function<int32_t()> body, bool webViews = false);
} // namespace Main
