#pragma once

#include <QString>

#include <chrono>

// A start while an update is being installed: the install script is about to swap the tree this process runs from
// (its resources, its pages, its window module) and delete the old one. Such a start waits for the install to end
// and then runs the program now installed, with the same arguments, instead of carrying on from a doomed tree.
namespace UpdateGate {

// How long a start waits; VERDANTH_INSTALL_WAIT_SECONDS (a whole number from 1 to 3600) sets another limit.
std::chrono::milliseconds waitLimit();

// Returns at once when no install holds the lock (one non-blocking look; nothing is created). Else waits quietly up
// to waitLimit() and replaces this process with the install folder's bin/verdanth; when the install is still
// running after the limit, or the new program cannot be started, says so in one line on stderr and exits with
// status 1. A tree whose bin/verdanth is not there (a build tree sharing the data root) carries on.
void passOrWait(int argc, char** argv, const QString& updatesFolder);

} // namespace UpdateGate
