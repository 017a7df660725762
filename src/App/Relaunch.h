#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Starts the application again once this process has ended: a fixed shell script waits (bounded) for the old
// process to exit, so the new one does not hand itself to the old one's single-instance socket, and only then
// runs the program. The program's path is an argument of its own, never part of the script.
namespace Relaunch {
// How long the script waits for the old process, in tenths of a second.
inline constexpr int kWaitTenths = 300;

// The arguments of /bin/sh for waiting on `pid` and then running `program`.
QStringList shellArguments(qint64 pid, const QString& program);
// Starts the script detached; false when it could not be started.
bool start(qint64 pid, const QString& program);
// The script's environment: `base` with the OpenRouter key this process took out of its own at start.
QProcessEnvironment environment(QProcessEnvironment base);
// This process and its executable.
bool startForThisProcess();
} // namespace Relaunch
