#include "Core/Update/UpdateScript.h"

#include "Core/Support/AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

namespace {

// Every path is an argument of its own and quoted wherever it is used. MOVED_ASIDE records that this run moved
// the installed tree aside: only then does a failure put anything back, so a "previous" folder left by an
// earlier run never replaces a working install.
const char* const kScript = R"SH(#!/bin/sh
# Verdanth's install script: waits for the application to quit, swaps the staged tree in, starts it again.
PID="$1"
CURRENT="$2"
STAGED="$3"
LOG="$4"
MARKER="$5"
PREVIOUS_DIR="$6"
RELAUNCH="$7"
PREVIOUS="$PREVIOUS_DIR/$(basename "$CURRENT")"
MOVED_ASIDE=0

log() {
    printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" >> "$LOG"
}

relaunch() {
    [ "$RELAUNCH" = "1" ] || return 0
    if [ -x "$CURRENT/bin/verdanth" ]; then
        (cd / && nohup "$CURRENT/bin/verdanth" < /dev/null > /dev/null 2>&1 &)
    else
        log "relaunch failed"
    fi
}

restore() {
    [ "$MOVED_ASIDE" = "1" ] || return 0
    if [ -d "$PREVIOUS" ]; then
        rm -rf "$CURRENT" 2>> "$LOG"
        if [ ! -e "$CURRENT" ] && { mv "$PREVIOUS" "$CURRENT" 2>> "$LOG" || cp -a "$PREVIOUS" "$CURRENT" 2>> "$LOG"; }; then
            log "restored the previous version"
            return 0
        fi
    fi
    log "could not restore the previous version; it is at $PREVIOUS"
}

fail() {
    log "FAILED: $1"
    restore
    printf '%s\n' "$1" > "$MARKER"
    relaunch
    exit 1
}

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

[ -d "$STAGED" ] || fail "the staged update is missing ($STAGED)"
[ -d "$CURRENT" ] || fail "the installed app is missing ($CURRENT)"
rm -rf "$PREVIOUS_DIR" 2>> "$LOG"
mkdir -p "$PREVIOUS_DIR" 2>> "$LOG" || fail "could not create $PREVIOUS_DIR"

if mv "$CURRENT" "$PREVIOUS" 2>> "$LOG"; then
    MOVED_ASIDE=1
else
    log "mv across volumes failed; copying with cp -a"
    if ! cp -a "$CURRENT" "$PREVIOUS" 2>> "$LOG"; then
        rm -rf "$PREVIOUS"
        fail "could not move the current app aside"
    fi
    MOVED_ASIDE=1
    rm -rf "$CURRENT" 2>> "$LOG" || fail "could not remove the current app after copying it"
fi

if ! mv "$STAGED" "$CURRENT" 2>> "$LOG"; then
    rm -rf "$CURRENT" 2>> "$LOG"
    cp -a "$STAGED" "$CURRENT" 2>> "$LOG" || fail "could not move the new version into place"
fi

log "installed"
relaunch
exit 0
)SH";

} // namespace

QStringList UpdateInstaller::ScriptArguments::list() const
{
    return { QString::number(pid), current, staged, log, marker, previousFolder,
        relaunch ? QStringLiteral("1") : QStringLiteral("0") };
}

QString UpdateInstaller::failureMarker(const QString& updatesFolder)
{
    return updatesFolder + QStringLiteral("/install-failed.txt");
}

QString UpdateInstaller::logFile(const QString& logsFolder)
{
    return logsFolder + QStringLiteral("/update.log");
}

QString UpdateInstaller::previousFolder(const QString& updatesFolder)
{
    return updatesFolder + QStringLiteral("/previous");
}

QString UpdateInstaller::scriptFile(const QString& updatesFolder)
{
    return updatesFolder + QStringLiteral("/install.sh");
}

const QString& UpdateInstaller::script()
{
    static const QString text = QString::fromUtf8(kScript);
    return text;
}

void UpdateInstaller::cleanUpAfterUpdate(const QString& updatesFolder)
{
    const QFileInfoList entries
        = QDir(updatesFolder)
              .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == QLatin1String("backups"))
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

Result<qint64> UpdateInstaller::launchHelper(const ScriptArguments& arguments, const QString& updatesFolder)
{
    // "kill -0" with 0 or less would probe a whole process group and wait out the 30 seconds.
    if (arguments.pid <= 0)
        return fail(QStringLiteral("The install script needs the application's process id."));
    if (!QDir().mkpath(updatesFolder))
        return fail(QStringLiteral("Could not create %1.").arg(updatesFolder));
    const QString logFolder = QFileInfo(arguments.log).path();
    if (!QDir().mkpath(logFolder))
        return fail(QStringLiteral("Could not create %1.").arg(logFolder));
    const QString path = scriptFile(updatesFolder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(script().toUtf8()) < 0 || !file.commit())
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    QFile::remove(arguments.marker);

    QProcess process;
    process.setProgram(QStringLiteral("/usr/bin/nohup"));
    process.setArguments(QStringList { QStringLiteral("/bin/sh"), path } + arguments.list());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return fail(QStringLiteral("The install script could not be started: %1").arg(process.errorString()));
    AppLog::info(QStringLiteral("Update: install helper started (pid %1) for %2")
                     .arg(pid)
                     .arg(QFileInfo(arguments.staged).fileName()));
    return pid;
}
