#pragma once

#include "Core/Support/Result.h"
#include "Core/Update/ReleaseInfo.h"

#include <QString>
#include <QStringList>

#include <optional>

// UpdateInstaller, part three: the script that swaps a staged release in after the application quits. The
// application never replaces its own files: it writes the script into the updates folder, starts it detached and
// quits. The script waits for the process to end, copies the staged tree beside the install folder (same
// filesystem), checks the copy, and exchanges the two names in one rename step (the `verdanth-swap` helper), so
// the install folder holds a whole release, old or new, at every instant; only then is the replaced tree removed.
// A journal (the new release's file) written before the copy lets the next start of either version clear what a
// kill left beside the install folder and say which release is installed. A failure before the exchange leaves
// the installed tree untouched and the failure marker the next start reads.
namespace UpdateInstaller {

struct ScriptArguments
{
    qint64 pid = 0; // the running application
    QString current; // the installed tree
    QString staged; // the validated staged tree
    QString log; // logs/update.log
    QString marker; // updates/install-failed.txt
    QString journal; // updates/install-journal.json
    bool relaunch = false;

    // The script's seven arguments in order; the relaunch flag is "1" or "0".
    QStringList list() const;
};

QString failureMarker(const QString& updatesFolder);
QString logFile(const QString& logsFolder);
// Present while an install is under way or was cut short: a copy of the release file of the tree going in.
QString journalFile(const QString& updatesFolder);
// Held (flock) by the script from its start until the relaunch or its end, and by the next start while it settles.
QString lockFile(const QString& updatesFolder);
QString scriptFile(const QString& updatesFolder);
// The hidden sibling of the install folder that holds the new tree before the exchange and the old one after it.
QString swapFolder(const QString& installFolder);
// Beside the install folder, held (flock) by whichever library's script works on the sibling, and by a start while it
// settles: one install folder may be updated from several data roots.
QString installLockFile(const QString& installFolder);
// The exchange helper inside an install tree.
QString swapHelper(const QString& installFolder);
// The script's text, run by /bin/sh (dash on Debian).
const QString& script();

// After a new version started: removes everything in the updates folder but "backups" and the install journal
// (staged releases, the script, leftovers). Failures are ignored; a missing folder is nothing to do.
void cleanUpAfterUpdate(const QString& updatesFolder);

// What a start found of an install that a kill, a logout or a power cut cut short.
struct InterruptedInstall
{
    bool finished = false; // the new release is in place; else the install was undone
    std::optional<ReleaseInfo> installed; // the install folder's release file
    std::optional<ReleaseInfo> target; // the release being installed; none when the journal cannot be read
    QString leftover; // a path that could not be removed; empty when all is clear
};

// Settles an install the script did not finish: the install folder already holds a whole tree (the exchange is
// one step), so what remains is to remove the sibling tree (a partial or checked new one, or the replaced old one)
// and the journal, and to tell which release the folder holds. None when no install was under way, or while the
// script still holds the lock.
std::optional<InterruptedInstall> settleInterruptedInstall(const QString& installFolder, const QString& updatesFolder);

// Writes the script to updates/install.sh, creates the log's folder, deletes the failure marker and starts
// "/usr/bin/nohup /bin/sh install.sh <arguments>" detached with every standard stream on the null device.
// Returns the started process's id.
Result<qint64> launchHelper(const ScriptArguments& arguments, const QString& updatesFolder);

} // namespace UpdateInstaller
