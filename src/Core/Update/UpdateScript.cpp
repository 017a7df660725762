/*
 * Installs a staged release through a shell script that outlives the application, and settles an
 * install that was cut short. launchHelper writes the script and starts it detached; it waits for
 * the application to quit, copies the staged tree to a sibling of the install folder and has a
 * helper exchange the two. The script and the C++ side meet only through files (two locks, a
 * journal, a failure marker), so both must agree on names and places. settleInterruptedInstall
 * later reads the journal to tell whether the exchange happened, and clears what is left.
 */
#include "Core/Update/UpdateScript.h"

#include "Core/Support/AppLog.h"
#include "Core/Support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#ifndef VERDANTH_SWAP_HELPER_PATH
// Relative to the install folder. It must be a string literal, as swapHelper joins it to "/" at
// compile time; script() puts the same path into the script.
#define VERDANTH_SWAP_HELPER_PATH "lib/verdanth/verdanth-swap"
#endif

const QString kJournalName = QStringLiteral("install-journal.json");
// The script isn't given this name but spells out "install.lock" itself, beside the failure
// marker. A change here alone would leave the two sides locking different files.
const QString kLockName = QStringLiteral("install.lock");

// Every path is an argument of its own and quoted wherever it is used. The install folder itself is only ever
// changed by the helper's exchange of names, so no kill leaves it empty or half filled; everything before the
// exchange works on the sibling, which a failure or the next start simply removes. The lock keeps the next start
// from clearing the sibling, and a start from running the tree about to be replaced, while the script still works;
// it is let go before the relaunch, so the relaunched application neither inherits nor waits for it.
const char* const kScript = R"SH(#!/bin/sh
# Verdanth's install script: waits for the application to quit, swaps the staged tree in, starts it again.
PID="$1"
CURRENT="$2"
STAGED="$3"
LOG="$4"
MARKER="$5"
JOURNAL="$6"
RELAUNCH="$7"
UPDATES="$(dirname "$MARKER")"
SIBLING="$(dirname "$CURRENT")/.$(basename "$CURRENT").verdanth-update"
INSTALL_LOCK="$SIBLING.lock"
HELPER="$CURRENT/@SWAP_HELPER@"

log() {
    printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" >> "$LOG"
}

# Lets go of the lock first: the started program would otherwise wait for this script's end.
relaunch() {
    exec 9>&- 8>&-
    [ "$RELAUNCH" = "1" ] || return 0
    if [ -x "$CURRENT/bin/verdanth" ]; then
        (cd / && nohup "$CURRENT/bin/verdanth" < /dev/null > /dev/null 2>&1 9>&- 8>&- &)
    else
        log "relaunch failed"
    fi
}

# Tests stop the install at a named step the way a kill would.
checkpoint() {
    if [ -n "${VERDANTH_INSTALL_STOP_AT:-}" ] && [ "$VERDANTH_INSTALL_STOP_AT" = "$1" ]; then
        kill -KILL $$
    fi
}

# Only ever called before the exchange: the installed tree is as it was.
fail() {
    log "FAILED: $1"
    printf '%s\n' "$1" > "$MARKER"
    rm -rf "$SIBLING" 2>> "$LOG" && rm -f "$JOURNAL" "$JOURNAL.new"
    relaunch
    exit 1
}

# Taken before the app has quit, so no start in between runs from the tree about to be replaced: a start waits for
# the lock and then runs the program installed.
exec 9>> "$UPDATES/install.lock"
if ! flock -w 30 9; then
    log "FAILED: another install is under way; nothing was changed"
    printf '%s\n' "Another install of Verdanth was under way." > "$MARKER"
    relaunch
    exit 1
fi

log "install: waiting for pid $PID; $STAGED -> $CURRENT"
probes=0
while kill -0 "$PID" 2> /dev/null; do
    probes=$((probes + 1))
    if [ "$probes" -ge 300 ]; then
        log "FAILED: the app did not quit within 30 s; nothing was changed"
        printf '%s\n' "The app did not quit within 30 seconds." > "$MARKER"
        exit 1
    fi
    sleep 0.1
done
checkpoint waited

# The sibling belongs to the install folder, which other libraries (another user of a shared install, another data
# root) may update too: only the holder of the install folder's lock touches it.
if ! { exec 8>> "$INSTALL_LOCK"; } 2>> "$LOG" || ! flock -w 120 8; then
    log "FAILED: another install into $CURRENT is under way; nothing was changed"
    printf '%s\n' "Another install of Verdanth into the same folder was under way." > "$MARKER"
    relaunch
    exit 1
fi
checkpoint locked
# Another library's install may have put this very release in place while this one waited.
if cmp -s "$STAGED/verdanth-release.json" "$CURRENT/verdanth-release.json"; then
    log "installed already"
    relaunch
    exit 0
fi

[ -d "$STAGED" ] || fail "the staged update is missing ($STAGED)"
[ -d "$CURRENT" ] || fail "the installed app is missing ($CURRENT)"
[ -x "$HELPER" ] || fail "the installed app has no swap helper ($HELPER)"

# The journal reaches the disk before anything beside the install folder changes.
{ cp "$STAGED/verdanth-release.json" "$JOURNAL.new" && sync "$JOURNAL.new" && mv -f "$JOURNAL.new" "$JOURNAL" \
    && sync "$UPDATES"; } 2>> "$LOG" || fail "could not write $JOURNAL"
checkpoint journal

# A copy, never a move: the sibling lies on the install folder's filesystem, which need not be the staged tree's,
# and the staged tree stays whole for another try.
rm -rf "$SIBLING" 2>> "$LOG"
cp -a "$STAGED" "$SIBLING" 2>> "$LOG" || fail "could not copy the new version beside the installed one"
checkpoint copied
diff -r --no-dereference "$STAGED" "$SIBLING" >> "$LOG" 2>&1 \
    || fail "the copy of the new version differs from the staged one"
[ -x "$SIBLING/bin/verdanth" ] || fail "the new version has no bin/verdanth"
sync -f "$SIBLING" 2>> "$LOG" || fail "could not write the new version to disk"
checkpoint verified

"$HELPER" "$SIBLING" "$CURRENT" 2>> "$LOG" || fail "could not swap the new version in"
log "swapped"
checkpoint swapped

# The sibling now holds the replaced tree.
if rm -rf "$SIBLING" 2>> "$LOG"; then
    checkpoint removed
    rm -f "$JOURNAL"
else
    log "the replaced version could not be removed ($SIBLING); the next start tries again"
fi
checkpoint cleared

log "installed"
relaunch
exit 0
)SH";

// Whether the path exists, a dangling link included.
bool present(const QString& path)
{
    // lstat looks at the link itself, where stat would report a dangling link as missing.
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Removes a file or link, or a folder with everything in it (never what a link points at).
bool removeEntry(const QString& path)
{
    struct stat info;
    // An entry that is already gone counts as removed; any other error, such as a folder that may
    // not be searched, is a failure.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT;
    // A link to a folder isn't a directory to lstat, so it goes to unlink below and its target is
    // left alone.
    if (S_ISDIR(info.st_mode))
        return QDir(path).removeRecursively() && !present(path);
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

QString describe(const std::optional<ReleaseInfo>& release)
{
    return release ? QStringLiteral("%1 (%2)").arg(release->version, release->build) : QStringLiteral("unknown");
}

} // namespace

// The order is the script's $1 to $7, so a new argument has to be added in both places. The script
// relaunches only when the last one is exactly "1".
QStringList UpdateInstaller::ScriptArguments::list() const
{
    return { QString::number(pid), current, staged, log, marker, journal,
        relaunch ? QStringLiteral("1") : QStringLiteral("0") };
}

// The script takes the folder of this file as the updates folder and puts its lock there, so the
// marker has to stay directly inside it.
QString UpdateInstaller::failureMarker(const QString& updatesFolder)
{
    return updatesFolder + QStringLiteral("/install-failed.txt");
}

QString UpdateInstaller::logFile(const QString& logsFolder)
{
    return logsFolder + QStringLiteral("/update.log");
}

QString UpdateInstaller::journalFile(const QString& updatesFolder)
{
    return updatesFolder + QLatin1Char('/') + kJournalName;
}

QString UpdateInstaller::lockFile(const QString& updatesFolder)
{
    return updatesFolder + QLatin1Char('/') + kLockName;
}

// Must give the same path as SIBLING in the script: /opt/verdanth becomes
// /opt/.verdanth.verdanth-update. Lying in the same parent keeps it on the install folder's
// filesystem, as an exchange of names needs. The path is cleaned first because a trailing slash
// would leave the file name empty.
QString UpdateInstaller::swapFolder(const QString& installFolder)
{
    const QFileInfo folder(QDir::cleanPath(installFolder));
    return folder.path() + QStringLiteral("/.") + folder.fileName() + QStringLiteral(".verdanth-update");
}

// Beside the sibling and not inside it, since the sibling is deleted and filled again while the
// lock is held. It matches INSTALL_LOCK in the script.
QString UpdateInstaller::installLockFile(const QString& installFolder)
{
    return swapFolder(installFolder) + QStringLiteral(".lock");
}

// The helper comes from the installed tree, not the staged one: the version being replaced
// performs the exchange.
QString UpdateInstaller::swapHelper(const QString& installFolder)
{
    return QDir::cleanPath(installFolder) + QStringLiteral("/" VERDANTH_SWAP_HELPER_PATH);
}

QString UpdateInstaller::scriptFile(const QString& updatesFolder)
{
    return updatesFolder + QStringLiteral("/install.sh");
}

const QString& UpdateInstaller::script()
{
    // Built once, on the first call; the initialisation of a local static is thread-safe, and the
    // reference stays valid until the program ends.
    static const QString text = QString::fromUtf8(kScript).replace(
        QStringLiteral("@SWAP_HELPER@"), QStringLiteral(VERDANTH_SWAP_HELPER_PATH));
    return text;
}

// Empties the updates folder except for "backups", the journal and the lock. The failure marker
// and the staged releases kept there go too, so a caller that wants the marker's text has to read
// it first.
void UpdateInstaller::cleanUpAfterUpdate(const QString& updatesFolder)
{
    // Hidden and System bring in dot files, dangling links and pipes, which a plain listing would
    // leave out.
    const QFileInfoList entries
        = QDir(updatesFolder)
              .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // The journal and the lock stay for the settling of an install that is still under way or was cut short.
        if (entry.fileName() == QLatin1String("backups") || entry.fileName() == kJournalName
            || entry.fileName() == kLockName)
            continue;
        // isDir() follows links, so a link to a folder needs the second test; QFile::remove then
        // deletes only the link.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

// Returns nothing when there is no journal or when the locks can't be had; otherwise it reports
// what was being installed, what is installed now and what could not be removed. The install
// folder itself is only read: the exchange of names either happened or didn't, so there is nothing
// in it to repair.
std::optional<UpdateInstaller::InterruptedInstall> UpdateInstaller::settleInterruptedInstall(
    const QString& installFolder, const QString& updatesFolder)
{
    const QString journal = journalFile(updatesFolder);
    // The script writes the journal before it touches the sibling and removes it only after the
    // sibling, so without a journal there is nothing to settle.
    if (!present(journal))
        return std::nullopt;
    // O_CLOEXEC keeps the descriptor out of child processes, which would otherwise hold the lock
    // after it is closed here. O_NOFOLLOW refuses a link in the lock's place.
    const int lock = ::open(
        QFile::encodeName(lockFile(updatesFolder)).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return std::nullopt;
    // The sibling is the install folder's: another library's script may be filling it now.
    const int installLock = ::open(QFile::encodeName(installLockFile(installFolder)).constData(),
        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // These are the locks the script holds as descriptors 9 and 8. LOCK_NB makes the call give up
    // at once instead of waiting for a running script. An install lock that can't be opened is
    // treated like one that is held, and closing the descriptors lets go of whatever was taken.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0 || installLock < 0 || ::flock(installLock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        if (installLock >= 0)
            ::close(installLock);
        AppLog::info(QStringLiteral("Update: an install is still under way"));
        return std::nullopt;
    }
    // Both locks are held from here to the two closes below, so no script can change the sibling
    // or exchange the trees between the checks and the removal.
    InterruptedInstall report;
    // Only a plain file is read: a link or a pipe in its place is no journal of ours.
    const QFileInfo journalInfo(journal);
    if (journalInfo.isFile() && !journalInfo.isSymLink())
        report.target = ReleaseInfo::readFile(journal);
    report.installed = ReleaseInfo::read(installFolder);
    // The journal is a copy of the staged release file. If it names 1.4 and 1.4 is installed, the
    // exchange took place and the sibling holds the old tree; if 1.3 is still installed, the
    // sibling is at most a copy of 1.4. An unreadable release on either side counts as not
    // finished.
    report.finished = report.target && report.installed && *report.target == *report.installed;
    const QString sibling = swapFolder(installFolder);
    // The sibling goes first. If it can't be removed, the journal stays, and the next call finds
    // it and tries again; the other way round the sibling would be forgotten.
    if (!removeEntry(sibling))
        report.leftover = sibling;
    else if (!removeEntry(journal) || !removeEntry(journal + QStringLiteral(".new")))
        report.leftover = journal;
    ::close(installLock);
    ::close(lock);
    AppLog::info(
        QStringLiteral("Update: an install of %1 was cut short; it was %2, %3 is installed")
            .arg(describe(report.target), report.finished ? QStringLiteral("finished") : QStringLiteral("undone"),
                describe(report.installed)));
    if (!report.leftover.isEmpty())
        AppLog::error(QStringLiteral("Update: %1 could not be removed").arg(report.leftover));
    return report;
}

// Returns the process id as soon as the script has started, not when the install is done; a
// failure shows up later in the marker and the log. The caller must quit soon afterwards: the
// script looks for the process 300 times, 0.1 s apart, then gives up with nothing changed.
Result<qint64> UpdateInstaller::launchHelper(const ScriptArguments& arguments, const QString& updatesFolder)
{
    // "kill -0" with 0 or less would probe a whole process group and wait out the 30 seconds.
    if (arguments.pid <= 0)
        return fail(QStringLiteral("The install script needs the application's process id."));
    if (!QDir().mkpath(updatesFolder))
        return fail(QStringLiteral("Could not create %1.").arg(updatesFolder));
    // The script appends to its log from its first steps; the shell would create the file but not
    // its folder.
    const QString logFolder = QFileInfo(arguments.log).path();
    if (!QDir().mkpath(logFolder))
        return fail(QStringLiteral("Could not create %1.").arg(logFolder));
    const QString path = scriptFile(updatesFolder);
    // QSaveFile writes to a temporary file and renames it on commit, so install.sh is never half
    // written, and a shell still reading an earlier copy keeps that copy.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(script().toUtf8()) < 0 || !file.commit())
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // Removed before the start, so that a marker found later comes from this install and not from
    // an earlier one.
    QFile::remove(arguments.marker);

    ChildProcess::Detached child;
    // nohup lets the script survive the hang-up of the terminal the application was started from.
    child.program = QStringLiteral("/usr/bin/nohup");
    // The shell is given the script as a file, so install.sh needs no execute permission. Its path
    // becomes $0, which makes the process id $1.
    child.arguments = QStringList { QStringLiteral("/bin/sh"), path } + arguments.list();
    // The relaunched application inherits this environment through the script, and so does the
    // script's checkpoint(), which reads VERDANTH_INSTALL_STOP_AT from it.
    child.environment = QProcessEnvironment::systemEnvironment();
    QString error;
    const std::optional<qint64> pid = ChildProcess::spawnDetached(child, &error);
    if (!pid)
        return fail(QStringLiteral("The install script could not be started: %1").arg(error));
    AppLog::info(QStringLiteral("Update: install helper started (pid %1) for %2")
                     .arg(*pid)
                     .arg(QFileInfo(arguments.staged).fileName()));
    return *pid;
}
