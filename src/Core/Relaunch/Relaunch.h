#pragma once

#include <QString>
#include <QStringList>

// Starts the application again once this process has ended: a fixed shell script waits (bounded) for the old
// process to exit, so the new one does not hand itself to the old one's single-instance socket, and only then
// runs the program. The program's path is an argument of its own, never part of the script.
//
// The script and the program get the environment every child gets (ChildEnvironment), so neither holds the
// OpenRouter key. The new instance is this one again and gets the key this one took out of its environment at
// start through an inherited pipe instead (KeyHandOver), which only the started script and what it runs receive.
namespace Relaunch {
// How long the script waits for the old process, in tenths of a second.
inline constexpr int kWaitTenths = 300;

// The arguments of /bin/sh for waiting on `pid` and then running `program`.
QStringList shellArguments(qint64 pid, const QString& program);
// Starts the script in a session of its own, so it outlives this process; false when it could not be started.
bool start(qint64 pid, const QString& program);
// This process and its executable.
bool startForThisProcess();
} // namespace Relaunch
