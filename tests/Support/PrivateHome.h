#pragma once

#include <string>

// Every test and bench process runs against a home of its own, made in TMPDIR before anything else of the
// process runs: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_STATE_HOME point below it and
// TMPDIR at it, so settings, logs, libraries and temporary folders never reach the user's own files and never outlive
// the process. Children inherit it. It is removed when the process exits and, should the process die
// without exiting (a signal, a crash, a kill on time-out), by a watcher that waits for it to go.
namespace PrivateHome {

// The folder that holds the process's home; the process stops at once when none could be made.
const std::string& root();

} // namespace PrivateHome
