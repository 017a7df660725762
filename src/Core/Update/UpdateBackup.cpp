#include "Core/Update/UpdateBackup.h"

#include "Core/Store/DatabaseWriter.h"
#include "Core/Store/SqliteConnection.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The unfinished copy with the files SQLite keeps beside it while writing (a copy that failed on a full disk leaves
// its rollback journal).
void removePartial(const QString& partial)
{
    for (const char* suffix : { "", "-journal", "-wal", "-shm" })
        QFile::remove(partial + QLatin1String(suffix));
}

} // namespace

QString UpdateInstaller::backupFolder(const QString& updatesFolder)
{
    return updatesFolder + QStringLiteral("/backups");
}

Result<QString> UpdateInstaller::backupDatabase(
    DatabaseWriter& database, const QString& updatesFolder, const QString& version, const QString& build)
{
    const QString folder = backupFolder(updatesFolder);
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("Could not create %1.").arg(folder));
    const QString target = folder + QStringLiteral("/pre-%1-%2.sqlite").arg(version, build);
    // Not a backup by name ("…sqlite.partial"), so pruning never counts an unfinished copy.
    const QString partial = target + QStringLiteral(".partial");
    removePartial(partial);
    {
        auto destination = SqliteConnection::open(partial);
        if (!destination) {
            removePartial(partial);
            return fail(destination.error());
        }
        if (const Status copied = database.copyInto(**destination); !copied) {
            destination->reset();
            removePartial(partial);
            return fail(copied.error());
        }
    }
    // The connection is closed; the finished copy replaces an earlier one of the same name in one step.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
        const QString problem = QString::fromLocal8Bit(std::strerror(errno));
        removePartial(partial);
        return fail(QStringLiteral("%1: %2").arg(target, problem));
    }
    pruneBackups(folder, kBackupsKept);
    return target;
}

void UpdateInstaller::pruneBackups(const QString& folder, int keep)
{
    QFileInfoList backups;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (entry.fileName().startsWith(QLatin1String("pre-")) && entry.suffix() == QLatin1String("sqlite"))
            backups << entry;
    }
    // Newest first; a date that cannot be read sorts last.
    std::stable_sort(backups.begin(), backups.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime da = a.lastModified();
        const QDateTime db = b.lastModified();
        if (!da.isValid() || !db.isValid())
            return da.isValid() && !db.isValid();
        return da > db;
    });
    for (qsizetype i = keep; i < backups.size(); ++i)
        QFile::remove(backups[i].filePath());
}
