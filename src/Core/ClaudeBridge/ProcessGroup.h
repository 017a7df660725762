#pragma once

#include <QObject>
#include <QProcess>

// A child process started as the leader of its own process group, so a stop reaches everything it started (the
// Claude Code tool runs commands of its own). Unix only.
namespace ProcessGroup {

// Call before QProcess::start. The child also inherits no descriptor beyond 0 to 2 (ChildProcess).
void makeLeader(QProcess& process);
// Sends a signal to the group led by pid; nothing when pid is 0.
void signal(qint64 pid, int signalNumber);

// The environment variable that marks every descendant of one started process. A helper that left the group
// (setsid, a daemon's double fork) still carries it, so a stop finds it without cgroups.
inline constexpr const char* kMarkVariable = "VERDANTH_RUN_MARK";
// A new mark, unique in this process's run.
QString newMark();
// Sends a signal to every process of this user whose starting environment carries the mark; nothing for an
// empty mark.
void signalMarked(const QString& mark, int signalNumber);

// Takes a running process over from its owner, who must not touch it again: terminates its group at once, kills
// the group when it has not exited after graceMs, and deletes the process once it has exited (or when the
// application object goes away).
void reap(QProcess* process, qint64 pid, int graceMs, const QString& mark = QString());

} // namespace ProcessGroup
