#pragma once

#include "Core/Support/Result.h"

#include <QString>
#include <QStringList>

// UpdateInstaller, part three: the script that swaps a staged release in after the application quits. The
// application never replaces its own files: it writes the script into the updates folder, starts it detached and
// quits; the script waits for the process to end, moves the installed tree aside, renames the staged one into
// place and, when asked, starts the new bin/verdanth. A failure puts back what this run moved aside and leaves
// the failure marker the next start reads.
namespace UpdateInstaller {

struct ScriptArguments
{
    qint64 pid = 0; // the running application
    QString current; // the installed tree
    QString staged; // the validated staged tree
    QString log; // logs/update.log
    QString marker; // updates/install-failed.txt
    QString previousFolder; // updates/previous
    bool relaunch = false;

    // The script's seven arguments in order; the relaunch flag is "1" or "0".
    QStringList list() const;
};

QString failureMarker(const QString& updatesFolder);
QString logFile(const QString& logsFolder);
QString previousFolder(const QString& updatesFolder);
QString scriptFile(const QString& updatesFolder);
// The script's text, run by /bin/sh (dash on Debian).
const QString& script();

// After a new version started: removes everything in the updates folder but "backups" (staged releases, the
// replaced tree, the script, leftovers). Failures are ignored; a missing folder is nothing to do.
void cleanUpAfterUpdate(const QString& updatesFolder);

// Writes the script to updates/install.sh, creates the log's folder, deletes the failure marker and starts
// "/usr/bin/nohup /bin/sh install.sh <arguments>" detached with every standard stream on the null device.
// Returns the started process's id.
Result<qint64> launchHelper(const ScriptArguments& arguments, const QString& updatesFolder);

} // namespace UpdateInstaller
