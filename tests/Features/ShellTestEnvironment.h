#pragma once

#include "Support/ScopedEnv.h"

#include <QString>

// The process-wide data root and preferences of a test executable that links ShellTestEnvironment.cpp: a
// private temporary folder set as VERDANTH_DATA_DIR (so the log lands there) and XDG_CONFIG_HOME, with
// VERDANTH_CLAUDE_CLI "none" so no test waits for a login shell unless it asks for one, and VERDANTH_NO_ONBOARDING
// "1" so no window opens the welcome sheet unless a test asks for it.
namespace ShellTestEnvironment {
QString processRoot();
// The log of this test process, after every line logged so far was written.
QString logText();
} // namespace ShellTestEnvironment
