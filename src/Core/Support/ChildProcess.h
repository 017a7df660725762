#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// What every process Verdanth starts inherits of its descriptors: standard input, output and error, and nothing
// else. This process holds the web engine's shared memory and IPC sockets, pipes, inotify, the database; a child
// that kept them would see what it has no business seeing, and one that outlives us (a relaunch, the install
// script) would keep our web engine's helpers from noticing that we are gone. Every start passes through here:
// QProcess children through setUp (ProcessGroup::makeLeader uses it), detached ones through spawnDetached.
namespace ChildProcess {

// The descriptor a detached child receives a handed-over descriptor as.
inline constexpr int kHandOverDescriptor = 3;

// In the child, between fork and exec: marks every descriptor above standard error close-on-exec, so the program
// starts with 0 to 2 only while QProcess's own start-up pipe still reports a failed exec. Async-signal-safe.
void closeOnExecAboveStandard();

// Sets a QProcess up so its child inherits no descriptor beyond 0 to 2, first making the child the leader of a
// process group of its own when ownGroup is set. Replaces any child modifier set before; call before start.
void setUp(QProcess& process, bool ownGroup);

struct Detached
{
    QString program;
    QStringList arguments; // after the program's own name
    QProcessEnvironment environment;
    // Standard input, output and error from /dev/null; else this process's own.
    bool nullStandardStreams = true;
    // A descriptor the child gets as kHandOverDescriptor (its number here is not kept); none to pass nothing.
    std::optional<int> handOver;
};

// Starts the program in a session of its own, which outlives this process; the child's id, or none (with the
// reason in `error`) when it could not be started.
std::optional<qint64> spawnDetached(const Detached& child, QString* error = nullptr);

} // namespace ChildProcess
