/*
 * Plants what killed restores, backups and downloads leave on disk, starts the application
 * environment and checks what was removed. Each planted path is listed in gone or kept, and a
 * WorkLock stored in held plays the part of a live process that still owns its work. A first start
 * creates the library, and a second one, with the temporary folder redirected, does the clearing.
 * After that the locks are dropped and the removal functions are called directly to show that the
 * locks alone had protected the work.
 */
#include "Core/Backup/BackupService.h"
#include "Core/Support/WorkLock.h"
#include "Features/Environment/AppEnvironment.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Upper case and without braces, the form of id that the planted names carry. Names with plain
// words in that place, such as "partial-mine", must survive.
QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Creates the parent folders as needed. A failed assertion leaves only this helper and not the
// test that called it.
void plant(const QString& path, const QByteArray& bytes = "left over")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The journal a backup keeps in the data root while it writes its partial archive beside the target.
QString plantJournal(const AppPaths& paths, const QString& id, const QString& partial)
{
    const QString journal = paths.path(QStringLiteral("backups-in-progress/%1.json").arg(id));
    // The path goes into the JSON without escaping, so it must not contain quotes or backslashes.
    plant(journal, QStringLiteral("{\"partial\":\"%1\"}").arg(partial).toUtf8());
    return journal;
}

// Work left by killed processes goes at the next start; work a running process holds stays, whatever it is.
TEST(AbandonedWork, IsRemovedAtTheNextStartUnlessALiveProcessHoldsIt)
{
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("lib")));
    const QString temporary = dir->filePath(QStringLiteral("tmp"));
    const QString user = dir->filePath(QStringLiteral("My Backups"));
    ASSERT_TRUE(QDir().mkpath(temporary));
    ASSERT_TRUE(QDir().mkpath(user));
    {
        // Creates the data root and the database, then closes them at the end of the block so that
        // the second start finds an existing library.
        AppEnvironment first(paths);
        ASSERT_TRUE(first.database());
    }

    QStringList gone;
    QStringList kept;
    std::vector<WorkLock> held;
    // Locks a planted path and lists it under kept in one step.
    const auto hold = [&](const QString& path) {
        auto lock = WorkLock::hold(path);
        ASSERT_TRUE(lock) << lock.error().message.toStdString();
        // The lock lasts as long as its object, so it is moved into held to outlive this call.
        held.push_back(std::move(lock).value());
        kept << path;
    };

    // A restore killed while it unpacked into the data root.
    const QString staged = paths.path(QStringLiteral("library-restore-pending.partial-") + uuid());
    plant(staged + QStringLiteral("/library.sqlite"));
    plant(staged + QStringLiteral("/assets/a.png"));
    gone << staged;
    const QString stagedLive = paths.path(QStringLiteral("library-restore-pending.partial-") + uuid());
    plant(stagedLive + QStringLiteral("/library.sqlite"));
    hold(stagedLive);

    // Backups killed while they staged, and while they wrote beside the user's target.
    const QString backupStaging = temporary + QStringLiteral("/VerdanthBackup-") + uuid();
    plant(backupStaging + QStringLiteral("/library.sqlite"));
    gone << backupStaging;
    const QString backupStagingLive = temporary + QStringLiteral("/VerdanthBackup-") + uuid();
    plant(backupStagingLive + QStringLiteral("/library.sqlite"));
    hold(backupStagingLive);

    const QString id = uuid();
    const QString partial = user + QStringLiteral("/.Verdanth Backup.zip.%1.partial").arg(id);
    plant(partial);
    plant(partial + QStringLiteral(".a1B2c3"));
    // All three go together: the partial archive, the file beside it with six more characters on
    // its name, and the journal that leads to them.
    gone << partial << partial + QStringLiteral(".a1B2c3") << plantJournal(paths, id, partial);
    const QString liveId = uuid();
    const QString livePartial = user + QStringLiteral("/.Verdanth Backup.zip.%1.partial").arg(liveId);
    plant(livePartial + QStringLiteral(".Zz9Yy8"));
    kept << livePartial + QStringLiteral(".Zz9Yy8");
    // The lock is on the journal alone, yet it has to protect the unfinished archive in the user's
    // folder as well.
    hold(plantJournal(paths, liveId, livePartial));

    // A download killed before its import ended.
    const QString download = temporary + QStringLiteral("/Verdanth-%1.epub").arg(uuid());
    plant(download);
    gone << download;
    const QString downloadLive = temporary + QStringLiteral("/Verdanth-%1.epub").arg(uuid());
    plant(downloadLive);
    hold(downloadLive);

    // What only looks alike, and a journal that names anything but its own partial archive, is never touched.
    const QString strangerId = uuid();
    kept << user + QStringLiteral("/Verdanth Backup.zip") << user + QStringLiteral("/.notes.zip.%1.partial").arg(uuid())
         << user + QStringLiteral("/.Verdanth Backup.zip.%1.partial.keep-me").arg(id)
         << user + QStringLiteral("/.x.zip.%1.partial").arg(strangerId) << user + QStringLiteral("/important.txt")
         << temporary + QStringLiteral("/Verdanth-notes.epub") << temporary + QStringLiteral("/VerdanthBackup-mine")
         << paths.path(QStringLiteral("library-restore-pending.partial-mine"));
    // The last eight entries are the look-alikes just added; the earlier ones exist already. The
    // number must follow when a look-alike is added.
    for (const QString& path : kept.mid(kept.size() - 8))
        plant(path);
    // Both journals have ids of their own that do not occur in the file they name. The journals
    // are removed, but the files they point to stay.
    gone << plantJournal(paths, uuid(), user + QStringLiteral("/important.txt"))
         << plantJournal(paths, uuid(), user + QStringLiteral("/.x.zip.%1.partial").arg(strangerId));

    {
        // Qt takes its temporary folder from TMPDIR on Unix, so the start clears the test's folder
        // and not the machine's.
        const ScopedEnv tmpdir("TMPDIR", temporary);
        AppEnvironment second(paths);
        ASSERT_TRUE(second.database());
    }
    for (const QString& path : gone)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString& path : kept)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo(paths.databaseFile()).isFile());

    // Once the live processes are gone, their work goes too.
    held.clear();
    // The three are the unpacked restore, the backup's staging folder, and the backup whose
    // journal and partial archive count as one.
    EXPECT_EQ(BackupService::removeAbandonedWork(paths, temporary), 3);
    EXPECT_EQ(ImportCenter::removeAbandonedDownloads(temporary), 1);
    EXPECT_FALSE(QFileInfo::exists(stagedLive));
    EXPECT_FALSE(QFileInfo::exists(livePartial + QStringLiteral(".Zz9Yy8")));
    EXPECT_FALSE(QFileInfo::exists(downloadLive));
}

} // namespace
