#pragma once

#include "Core/Support/Result.h"

#include <QString>
#include <QStringList>

struct LaunchOptions;

// The window's code (widgets, web engine) is a module the executable loads only for the modes that need it: the
// window, the unit-test host and the headless self-test. The headless import never maps those libraries. The
// module resolves the core against the executable, so the process holds one copy of it.
namespace WindowModule {

inline constexpr const char* kFileName = "verdanth-window.so";
inline constexpr const char* kEntryPoint = "verdanth_window_main";
// The module's entry: runs the mode and returns the process's exit status.
using Entry = int (*)(int argc, char** argv, const LaunchOptions* options);

// Where the module may lie, first match wins: beside the executable (a build tree), then the install tree's
// library folder relative to it. Both lie in the tree the executable came from (and the updater swaps whole);
// never the current folder, LD_LIBRARY_PATH or another search path someone could plant a library in.
QStringList candidates(const QString& executableFolder);
// Loads the first candidate that exists (else the last, for its error) and finds its entry. The error names the
// library's path and the loader's own text. Refuses a folder that is not absolute.
Result<Entry> load(const QString& executableFolder);
// Loads the module and runs the mode; when it does not load, says so on stderr and in the log and returns 1.
int run(int argc, char** argv, const LaunchOptions& options);

} // namespace WindowModule
