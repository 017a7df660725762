#include "Core/ClaudeBridge/ClaudeCLI.h"

#include "Core/ClaudeBridge/ChildEnvironment.h"
#include "Core/ClaudeBridge/ClaudeRunner.h"
#include "Core/ClaudeBridge/ProcessGroup.h"
#include "Core/Support/AppLog.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QPromise>
#include <QThreadPool>

#include <mutex>
#include <pwd.h>
#include <set>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace {

// Look-ups wait on child processes for seconds; they get threads of their own rather than the shared pool's.
QThreadPool* lookUpPool()
{
    static QThreadPool pool;
    return &pool;
}

template <typename T, typename F> QFuture<T> onWorker(F work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    lookUpPool()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// Waits for a started process, killing its group when it runs over the limit.
// The login shells running now, by process id, so a quit can end them instead of waiting.
struct RunningShells
{
    std::mutex mutex;
    std::set<qint64> pids;
};

RunningShells& runningShells()
{
    // Never destroyed: look-ups on the pool's threads may still end while the process exits.
    static auto* shells = new RunningShells;
    return *shells;
}

// How long a process that ran out of time has to end after being asked to.
constexpr int kTerminateGraceMs = 500;

bool finishWithin(QProcess& process, int timeoutMs)
{
    if (process.waitForFinished(timeoutMs))
        return true;
    // Asked first, so a profile can let go of what it holds (a lock file of a version manager, say): killed
    // outright it would leave that behind, and every later login shell would wait for it.
    const qint64 pid = process.processId();
    ProcessGroup::signal(pid, SIGTERM);
    process.waitForFinished(kTerminateGraceMs);
    ProcessGroup::signal(pid, SIGKILL);
    process.kill();
    process.waitForFinished(1000);
    return false;
}

} // namespace

ClaudeCLI::DiskLookUp ClaudeCLI::lookOnDisk(const QString& savedPath)
{
    const QString forced = qEnvironmentVariable("VERDANTH_CLAUDE_CLI");
    if (!forced.isEmpty()) {
        if (forced == QLatin1String("none") || !isExecutableFile(forced))
            return { std::nullopt, true };
        return { forced, true };
    }
    for (const QString& path : candidates(savedPath)) {
        if (isExecutableFile(path))
            return { path, true };
    }
    return { std::nullopt, false };
}

std::optional<QString> ClaudeCLI::discover(const QString& savedPath, int shellTimeoutMs)
{
    const DiskLookUp disk = lookOnDisk(savedPath);
    if (disk.decided)
        return disk.path;
    const auto found = runShell(QStringLiteral("command -v claude"), shellTimeoutMs);
    if (found && isExecutableFile(*found))
        return found;
    return std::nullopt;
}

QFuture<std::optional<QString>> ClaudeCLI::discoverAsync(const QString& savedPath, int shellTimeoutMs)
{
    return onWorker<std::optional<QString>>(
        [savedPath, shellTimeoutMs] { return discover(savedPath, shellTimeoutMs); });
}

QStringList ClaudeCLI::candidates(const QString& savedPath)
{
    const QString home = QDir::homePath();
    QStringList paths;
    if (!savedPath.isEmpty())
        paths << expandTilde(savedPath);
    paths << home + QStringLiteral("/.claude/local/claude") << QStringLiteral("/opt/homebrew/bin/claude")
          << QStringLiteral("/usr/local/bin/claude") << home + QStringLiteral("/.npm-global/bin/claude")
          << home + QStringLiteral("/.local/bin/claude");
    return paths;
}

QString ClaudeCLI::environmentPath()
{
    return environmentPathFuture().result();
}

namespace {

struct CachedPath
{
    std::mutex mutex;
    QFuture<QString> future;
};

CachedPath& cachedPath()
{
    static auto* cached = new CachedPath; // look-ups may still finish while the process exits
    return *cached;
}

} // namespace

QFuture<QString> ClaudeCLI::environmentPathFuture()
{
    CachedPath& cached = cachedPath();
    const std::lock_guard lock(cached.mutex);
    if (!cached.future.isValid())
        cached.future = onWorker<QString>([] { return computeEnvironmentPath(); });
    return cached.future;
}

QFuture<QString> ClaudeCLI::refreshEnvironmentPath()
{
    CachedPath& cached = cachedPath();
    const std::lock_guard lock(cached.mutex);
    cached.future = onWorker<QString>([] { return computeEnvironmentPath(); });
    return cached.future;
}

QString ClaudeCLI::computeEnvironmentPath(int shellTimeoutMs)
{
    const QString home = QDir::homePath();
    QStringList entries { QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"),
        QStringLiteral("/usr/bin"), QStringLiteral("/bin"), QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
        home + QStringLiteral("/.local/bin"), home + QStringLiteral("/.npm-global/bin") };
    // The environment listing reads alike in every shell (fish prints `echo $PATH` with blanks, nushell as a
    // table); the absolute path keeps a shell's own `env` function or alias out of it.
    const auto listing = runShellOutput(QStringLiteral("/usr/bin/env -0"), shellTimeoutMs);
    const auto shellPath = listing ? pathFromEnvironmentListing(*listing) : std::nullopt;
    if (shellPath) {
        entries << shellPath->split(QLatin1Char(':'), Qt::SkipEmptyParts);
    } else {
        AppLog::info(QStringLiteral("Claude Code PATH: the login shell's PATH could not be read (")
            + QDir::toNativeSeparators(loginShell()) + QStringLiteral("); using the usual folders"));
    }
    QStringList unique;
    for (const QString& entry : std::as_const(entries)) {
        if (!entry.isEmpty() && !unique.contains(entry))
            unique << entry;
    }
    return unique.join(QLatin1Char(':'));
}

QFuture<Result<QString, ClaudeError>> ClaudeCLI::version(const QString& executable)
{
    // Chained rather than waited for, so no look-up thread sits blocked on another.
    return environmentPathFuture().then(
        lookUpPool(), [executable](const QString& path) -> Result<QString, ClaudeError> {
            QProcess process;
            process.setProcessEnvironment(ChildEnvironment::make(path));
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.setStandardInputFile(QProcess::nullDevice());
            ProcessGroup::makeLeader(process);
            process.start(executable, { QStringLiteral("--version") });
            if (!process.waitForStarted()) {
                if (!isExecutableFile(executable))
                    return fail(ClaudeError::notFound());
                return fail(
                    ClaudeError::failed(QStringLiteral("Couldn't start Claude Code: ") + process.errorString()));
            }
            if (!finishWithin(process, kVersionTimeoutMs))
                return fail(ClaudeError::crashed(QStringLiteral("It did not answer --version in time.")));
            const QString output = QString::fromUtf8(process.readAll()).trimmed();
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
                // A stack trace shows as its error line; the rest goes to the log.
                const QString sentence = ClaudeRunner::errorSentence(output);
                if (sentence != output)
                    AppLog::error(QStringLiteral("Claude Code --version failed: ") + output.right(2000));
                return fail(ClaudeError::crashed(sentence));
            }
            return output;
        });
}

void ClaudeCLI::endRunningShells()
{
    const std::lock_guard lock(runningShells().mutex);
    for (const qint64 pid : runningShells().pids)
        ProcessGroup::signal(pid, SIGTERM);
}

bool ClaudeCLI::isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

QString ClaudeCLI::expandTilde(const QString& path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    QString home;
    if (user.isEmpty()) {
        home = QDir::homePath();
    } else if (const passwd* entry = getpwnam(user.toLocal8Bit().constData())) {
        home = QString::fromLocal8Bit(entry->pw_dir);
    } else {
        return path;
    }
    return slash < 0 ? home : home + path.mid(slash);
}

std::optional<QString> ClaudeCLI::pathFromEnvironmentListing(const QByteArray& listing)
{
    const char separator = listing.contains('\0') ? '\0' : '\n';
    const QList<QByteArray> entries = listing.split(separator);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // A profile's greeting ends up before the first entry; later entries may hold newlines of their own.
        const QByteArray& entry = entries.at(i);
        const QByteArray variable = separator == '\0' && i == 0 ? entry.mid(entry.lastIndexOf('\n') + 1) : entry;
        if (variable.startsWith("PATH="))
            return QString::fromLocal8Bit(variable.mid(5));
    }
    return std::nullopt;
}

namespace {

std::mutex g_databaseShellMutex;
std::optional<QString> g_databaseShellForTesting;

// The login shell the password database names for this user; empty when it names none.
QString passwordDatabaseShell()
{
    {
        const std::lock_guard lock(g_databaseShellMutex);
        if (g_databaseShellForTesting)
            return *g_databaseShellForTesting;
    }
    // The re-entrant form: look-ups run on worker threads.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_shell)
        return QString();
    return QString::fromLocal8Bit(found->pw_shell);
}

} // namespace

void ClaudeCLI::setPasswordDatabaseShellForTesting(std::optional<QString> shell)
{
    const std::lock_guard lock(g_databaseShellMutex);
    g_databaseShellForTesting = std::move(shell);
}

QString ClaudeCLI::loginShell()
{
    const QString shell = qEnvironmentVariable("SHELL");
    if (!shell.isEmpty())
        return shell;
    // A desktop launcher may start the program without SHELL; the user's shell (fish, zsh) and the PATH its profile
    // sets are still theirs.
    const QString fromDatabase = passwordDatabaseShell();
    return fromDatabase.isEmpty() ? QStringLiteral("/bin/sh") : fromDatabase;
}

std::optional<QString> ClaudeCLI::runShell(const QString& command, int timeoutMs)
{
    const auto output = runShellOutput(command, timeoutMs);
    if (!output)
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(*output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = line->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return QString();
}

std::optional<QByteArray> ClaudeCLI::runShellOutput(const QString& command, int timeoutMs)
{
    const QString shell = loginShell();
    QProcess process;
    process.setProcessEnvironment(ChildEnvironment::make());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    ProcessGroup::makeLeader(process);
    process.start(shell, { QStringLiteral("-lc"), command });
    if (!process.waitForStarted(timeoutMs))
        return std::nullopt;
    const qint64 pid = process.processId();
    {
        const std::lock_guard lock(runningShells().mutex);
        runningShells().pids.insert(pid);
    }
    const bool finished = finishWithin(process, timeoutMs);
    {
        const std::lock_guard lock(runningShells().mutex);
        runningShells().pids.erase(pid);
    }
    if (!finished)
        return std::nullopt;
    return process.readAllStandardOutput();
}
