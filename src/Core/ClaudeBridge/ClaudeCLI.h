#pragma once

#include "Core/ClaudeBridge/ClaudeError.h"
#include "Core/Support/Result.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>

// Finds the Claude Code tool on the user's disk, builds the PATH that every process running it receives, and asks
// it for its version. The login shell that both consult runs with null input, a time limit and its whole process
// group killed on time-out, so a profile that waits for input cannot hang the caller.
class ClaudeCLI
{
public:
    static constexpr int kShellTimeoutMs = 5000;
    static constexpr int kVersionTimeoutMs = 15000;

    // VERDANTH_CLAUDE_CLI alone when set and not empty ("none" finds nothing); else the first executable of
    // candidates(); else "command -v claude" in the user's login shell. Blocks while the shell runs: call it from
    // a worker thread, or use discoverAsync().
    static std::optional<QString> discover(const QString& savedPath, int shellTimeoutMs = kShellTimeoutMs);
    // discover() on a worker thread.
    static QFuture<std::optional<QString>> discoverAsync(
        const QString& savedPath, int shellTimeoutMs = kShellTimeoutMs);

    // The part of discover() that only tests files, quick enough for any thread: the override or a candidate.
    // decided is false when discover() would ask the login shell next.
    struct DiskLookUp
    {
        std::optional<QString> path;
        bool decided = true;
    };
    static DiskLookUp lookOnDisk(const QString& savedPath);
    // The saved path (tilde expanded) when not empty, then the usual install places.
    static QStringList candidates(const QString& savedPath);

    // The PATH given to the tool: fixed folders, then the login shell's PATH, each entry once. Computed on a worker
    // thread at the first use and again on refreshEnvironmentPath(); environmentPath() waits for it. A shell
    // whose PATH cannot be read leaves the fixed folders, with a log line.
    static QString environmentPath();
    static QFuture<QString> environmentPathFuture();
    // Asks the login shell again (Check Again: the user may have fixed the profile); later runs use the answer.
    static QFuture<QString> refreshEnvironmentPath();
    // The value of PATH in the output of `env -0` (or plain `env`), text a profile printed first ignored.
    static std::optional<QString> pathFromEnvironmentListing(const QByteArray& listing);
    // The computation itself, uncached.
    static QString computeEnvironmentPath(int shellTimeoutMs = kShellTimeoutMs);

    // "<executable> --version" on a worker thread, with standard output and error merged, null input and a time
    // limit. A tool that cannot start fails with the system's message; a non-zero exit is crashed with the output.
    static QFuture<Result<QString, ClaudeError>> version(const QString& executable);

    // Asks every login shell running now to end (SIGTERM to its group), so that quitting does not wait for a slow
    // profile; their look-ups find nothing.
    static void endRunningShells();

    // Stands in for the password database's login shell of this user (none: the real one). Tests only.
    static void setPasswordDatabaseShellForTesting(std::optional<QString> shell);

    static bool isExecutableFile(const QString& path);
    // A leading "~" or "~user" expanded to that home folder.
    static QString expandTilde(const QString& path);

private:
    // The last non-empty output line of the command in the user's login shell (-lc), trimmed; none when
    // the shell does not start or does not finish in time. A profile may print lines of its own first.
    static std::optional<QString> runShell(const QString& command, int timeoutMs);
    // The command's whole standard output.
    static std::optional<QByteArray> runShellOutput(const QString& command, int timeoutMs);
    // $SHELL; without it the shell the password database names for the user; else /bin/sh.
    static QString loginShell();
};
