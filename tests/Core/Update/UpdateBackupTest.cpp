/*
 * Tests the database backup taken before an update: its name and contents, what a failure leaves
 * on disk, and which older backups are kept. The tests read from one shared imported library, and
 * each makes its own temporary updates folder. Failures come from two sources: a writer that
 * copies and then reports an error, and a file size limit that stops the copy itself. Older
 * backups get their modification times set by hand, since age decides which ones stay.
 */
#include "Core/Update/UpdateBackup.h"

#include "BackupLibrary.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqliteConnection.h"
#include "Support/FileSizeLimit.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/time.h>

namespace {

// A KJV library, imported once per process.
struct KjvLibrary
{
    // Member order matters: the paths are built from the folder, and members are destroyed in
    // reverse, so the database handle goes before the temporary folder is deleted.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppPaths paths { dir->filePath(QStringLiteral("data")) };
    std::shared_ptr<AppDatabase> database;

    static KjvLibrary& shared()
    {
        // A static local is initialized on first use and then reused. The lambda uses EXPECT
        // because ASSERT returns without a value, which doesn't compile in a function that returns
        // one.
        static KjvLibrary library = [] {
            KjvLibrary made;
            auto opened = AppDatabase::open(made.paths);
            EXPECT_TRUE(opened);
            made.database = *opened;
            const Status imported = BackupLibrary::importBibles(
                made.database, made.paths, { TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub")) });
            EXPECT_TRUE(imported) << (imported ? "" : imported.error().message.toStdString());
            return made;
        }();
        return library;
    }
};

// Copies as the real writer does, then reports a failure, as a disk that fills up at the last page would.
class FailingCopy final : public DatabaseWriter
{
public:
    explicit FailingCopy(DatabaseWriter& inner)
        : m_inner(inner)
    {
    }

protected:
    // The inner writer runs the work for real and its result is dropped, so the backup learns of
    // the failure when copied data already exists. A backup that wrote straight over its target
    // would have lost the old file by then.
    Status readImpl(const Work& work) override
    {
        (void)m_inner.read([&](SqliteConnection& connection) { return work(connection); });
        return fail(QStringLiteral("database or disk is full"));
    }
    Status writeImpl(const Work&, bool) override { return fail(QStringLiteral("not used")); }

private:
    // Not owned; the wrapped writer must outlive this object.
    DatabaseWriter& m_inner;
};

void writeFile(const QString& path, const QByteArray& bytes, qint64 ageSeconds)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    // Closed before the times are set, as a later flush would move the modification time back to
    // now.
    file.close();
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= ageSeconds;
    // utimes takes the access time first and the modification time second; both get the same age.
    times[1] = times[0];
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

TEST(UpdateBackup, CopiesTheKjvLibraryIntoASoundStandaloneDatabase)
{
    KjvLibrary& library = KjvLibrary::shared();
    auto dir = TestSupport::makeTempDir();
    const QString updates = dir->filePath(QStringLiteral("updates"));
    const auto backup = UpdateInstaller::backupDatabase(
        library.database->writer(), updates, QStringLiteral("1.4"), QStringLiteral("27"));
    ASSERT_TRUE(backup) << backup.error().message.toStdString();
    EXPECT_EQ(*backup, updates + QStringLiteral("/backups/pre-1.4-27.sqlite"));
    // Hidden files are included so that a leftover journal or partial copy would fail the match.
    EXPECT_EQ(QDir(updates + QStringLiteral("/backups")).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("pre-1.4-27.sqlite") });

    auto copy = SqliteConnection::open(*backup, SqliteConnection::Mode::ReadOnly);
    ASSERT_TRUE(copy);
    EXPECT_EQ(
        (*copy)->textColumn(QStringLiteral("PRAGMA integrity_check"))->join(QLatin1Char(';')), QStringLiteral("ok"));
    // The KJV has a little over 31,000 verses, so a copy cut short would fall below this.
    EXPECT_GT(*(*copy)->scalar(QStringLiteral("SELECT count(*) FROM verse")), 31000);
    copy->reset();
    EXPECT_EQ(*BackupLibrary::rowsDigest(*backup), *BackupLibrary::rowsDigest(library.paths.databaseFile()));
}

TEST(UpdateBackup, AFailedCopyKeepsTheEarlierBackupOfThatName)
{
    KjvLibrary& library = KjvLibrary::shared();
    auto dir = TestSupport::makeTempDir();
    const QString updates = dir->filePath(QStringLiteral("updates"));
    const QString folder = UpdateInstaller::backupFolder(updates);
    QDir().mkpath(folder);
    // Same name as the backup about to be made, so an early overwrite or removal would show.
    writeFile(folder + QStringLiteral("/pre-1.4-27.sqlite"), "the earlier backup", 60);
    writeFile(folder + QStringLiteral("/pre-1.3-20.sqlite"), "an older backup", 120);

    FailingCopy failing(library.database->writer());
    const auto backup = UpdateInstaller::backupDatabase(failing, updates, QStringLiteral("1.4"), QStringLiteral("27"));
    ASSERT_FALSE(backup);
    EXPECT_EQ(backup.error().message, QStringLiteral("database or disk is full"));
    EXPECT_EQ(TestSupport::readFile(folder + QStringLiteral("/pre-1.4-27.sqlite")), QByteArray("the earlier backup"));
    EXPECT_EQ(TestSupport::readFile(folder + QStringLiteral("/pre-1.3-20.sqlite")), QByteArray("an older backup"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// A disk that fills up during the backup: the install stops with the reason, and the backups folder holds what it held
// before, no unfinished copy or journal of it.
TEST(UpdateBackup, ABackupThatFillsTheDiskLeavesNothingBehind)
{
    KjvLibrary& library = KjvLibrary::shared();
    auto dir = TestSupport::makeTempDir();
    const QString updates = dir->filePath(QStringLiteral("updates"));
    const QString folder = UpdateInstaller::backupFolder(updates);
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/pre-1.3-20.sqlite"), "an older backup", 120);
    // Declared out here so that the checks can run after the limit's block has ended.
    Result<QString> backup = fail(QStringLiteral("not run"));
    {
        // 1 << 20 is 1,048,576 bytes; the test needs the library's copy to be larger than this, or
        // the backup would succeed.
        FileSizeLimit limit(1 << 20);
        backup = UpdateInstaller::backupDatabase(
            library.database->writer(), updates, QStringLiteral("1.4"), QStringLiteral("27"));
    }
    ASSERT_FALSE(backup);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("pre-1.3-20.sqlite") })
        << backup.error().message.toStdString();
}

TEST(UpdateBackup, KeepsTheTwoNewestBackupsAndNothingElseIsTouched)
{
    KjvLibrary& library = KjvLibrary::shared();
    auto dir = TestSupport::makeTempDir();
    const QString updates = dir->filePath(QStringLiteral("updates"));
    const QString folder = UpdateInstaller::backupFolder(updates);
    QDir().mkpath(folder);
    // With the new backup there are four, aged 300, 200, 100 and about 0 seconds. Keeping two
    // leaves 1.3 and 1.2, and drops 1.1 and 1.0.
    writeFile(folder + QStringLiteral("/pre-1.0-10.sqlite"), "1.0", 300);
    writeFile(folder + QStringLiteral("/pre-1.1-11.sqlite"), "1.1", 200);
    writeFile(folder + QStringLiteral("/pre-1.2-12.sqlite"), "1.2", 100);
    // Both are older than the backups, so age alone would remove them; they stay because one lacks
    // the `pre-` start and the other the `.sqlite` ending.
    writeFile(folder + QStringLiteral("/notes.sqlite"), "not a backup", 400);
    writeFile(folder + QStringLiteral("/pre-1.0-10.db"), "not a backup", 400);

    ASSERT_TRUE(UpdateInstaller::backupDatabase(
        library.database->writer(), updates, QStringLiteral("1.3"), QStringLiteral("13")));
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(left,
        (QStringList { QStringLiteral("notes.sqlite"), QStringLiteral("pre-1.0-10.db"),
            QStringLiteral("pre-1.2-12.sqlite"), QStringLiteral("pre-1.3-13.sqlite") }));

    // Installing twice from one version leaves its newer copy and the newest older backup.
    ASSERT_TRUE(UpdateInstaller::backupDatabase(
        library.database->writer(), updates, QStringLiteral("1.3"), QStringLiteral("13")));
    // Had the second run counted its replaced copy as a separate backup, 1.2 would have been
    // pushed out.
    left = QDir(folder).entryList(QStringList { QStringLiteral("pre-*.sqlite") }, QDir::Files, QDir::Name);
    EXPECT_EQ(left, (QStringList { QStringLiteral("pre-1.2-12.sqlite"), QStringLiteral("pre-1.3-13.sqlite") }));
}

} // namespace
