/*
 * Tests backup and restore on real files: archives are made by BackupService or by hand, staged
 * with restore() and swapped in with completePendingRestore(), and the outcome is compared by
 * digests and raw bytes. Staging runs while the library is open, but the swap needs it closed, so
 * the tests reset live.database between the two. SourceLibrary is shared by the whole process and
 * must stay unchanged, while each LiveLibrary is new and may be replaced. Failures come from the
 * hooks in BackupService::Environment, from crafted archives or from the operating system.
 */
#include "Core/Backup/BackupService.h"

#include "BackupLibrary.h"
#include "Core/Backup/BackupZip.h"
#include "Core/Backup/LibraryFiles.h"
#include "Core/Canon/Canon.h"
#include "Core/EPUB/ZipBuilder.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/DatabasePool.h"
#include "Core/Store/SearchRepository.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <zip.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// A fixed clock makes names and dates predictable: the manifest shows it as 2026-12-15T20:40:05Z,
// the aside folder as 2026-12-15T20-40-05Z.
const QDateTime kMoment(QDate(2026, 12, 15), QTime(20, 40, 5), Qt::UTC);

using TestSupport::writeFile;

// Hidden entries and folders are listed too, so a leftover working file or staging folder cannot
// escape the checks. A folder that does not exist gives an empty list.
QStringList entriesOf(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({ pattern }, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The library the round trips start from: both real Bibles, notes, Studies and assets, built once per process.
struct SourceLibrary
{
    // Must stand before paths, whose initializer uses it. Members are initialized in the order of
    // their declaration.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppPaths paths { dir->filePath(QStringLiteral("source")) };
    std::shared_ptr<AppDatabase> database;

    static SourceLibrary& shared()
    {
        // The static local runs this lambda on the first call only. Checks inside it are EXPECT,
        // because the ASSERT macros return without a value and do not compile in a function that
        // returns one.
        static SourceLibrary library = [] {
            SourceLibrary made;
            auto opened = AppDatabase::open(made.paths);
            EXPECT_TRUE(opened);
            made.database = *opened;
            Status imported = BackupLibrary::importBibles(made.database, made.paths,
                { TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub")),
                    TestSupport::sharedTestData(QStringLiteral("epub/gutenberg/pg10-images-3.epub")) });
            EXPECT_TRUE(imported) << (imported ? "" : imported.error().message.toStdString());
            // The default Content: three notes, two studies and two image files.
            EXPECT_TRUE(BackupLibrary::addAnnotations(made.database, made.paths, {}));
            return made;
        }();
        return library;
    }
};

// A live library with content of its own, to be replaced.
struct LiveLibrary
{
    // Declared first so that it is destroyed last: the database reference goes before the folder
    // beneath it is removed.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppPaths paths { dir->filePath(QStringLiteral("live")) };
    QString temp = dir->filePath(QStringLiteral("tmp"));
    std::shared_ptr<AppDatabase> database;

    LiveLibrary()
    {
        QDir().mkpath(temp);
        database = *AppDatabase::open(paths);
        // A value the backups do not hold, so a test can tell whether the library was replaced.
        EXPECT_TRUE(database->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("mine")));
        writeFile(paths.assetsDir() + QStringLiteral("/old.png"), "old image");
    }

    BackupService service(BackupService::Environment environment = {}) const
    {
        // A folder set by the caller wins, which lets a test pass one that cannot be made. The
        // clock is replaced in either case.
        if (environment.temporaryFolder.isEmpty())
            environment.temporaryFolder = temp;
        environment.clock = [] { return kMoment; };
        return BackupService(database, paths, environment);
    }

    // Every byte of the live files a restore may move.
    QByteArray liveState() const
    {
        // Raw bytes rather than rows: even a checkpoint, which leaves the rows as they are, would
        // show up as a change. The journal files count because a restore has to move them together
        // with the database.
        QByteArray state;
        for (const char* name : { "library.sqlite", "library.sqlite-wal", "library.sqlite-shm" })
            state += QByteArray(name) + ':' + TestSupport::readFile(paths.path(QLatin1String(name))) + '\n';
        return state + BackupLibrary::folderDigest(paths.assetsDir());
    }
};

QString makeBackup(const QString& folder)
{
    // Backs up the shared library, so this needs no LiveLibrary. The path is returned even when
    // the backup failed, since the check below does not stop the caller.
    SourceLibrary& source = SourceLibrary::shared();
    BackupService::Environment environment;
    environment.clock = [] { return kMoment; };
    // A test can look for leftover staging folders under tmp without meeting the finished zip,
    // which lies one level up.
    environment.temporaryFolder = folder + QStringLiteral("/tmp");
    const QString target = folder + QStringLiteral("/Verdanth Backup 2026-12-15.zip");
    Status made = BackupService(source.database, source.paths, environment).backup(target);
    EXPECT_TRUE(made) << (made ? "" : made.error().message.toStdString());
    return target;
}

// Reads the archive twice: through libzip for what its headers say about each entry, then through
// BackupZip::extract() for the contents.
TEST(BackupService, BackupHoldsStoredEntriesWithExactNamesAndTheManifest)
{
    auto dir = TestSupport::makeTempDir();
    const QString zipPath = makeBackup(dir->path());

    int error = 0;
    // ZIP_CHECKCONS makes libzip refuse an archive whose headers disagree with its central
    // directory, so opening it is already a check.
    zip_t* archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr);
    QStringList names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        names << QString::fromUtf8(stat.name);
        // No entry may be compressed, small text files included.
        EXPECT_EQ(stat.comp_method, ZIP_CM_STORE) << stat.name;
    }
    zip_close(archive);
    // The order of the entries in the archive is not under test, only the set of names. Folders
    // have entries of their own, ending in a slash.
    names.sort();
    EXPECT_EQ(names,
        (QStringList { "assets/", "assets/asset-0000.png", "assets/asset-0001.png", "backup.json", "export/",
            "export/notes.md", "export/studies.md", "library.sqlite" }));

    const QString out = dir->filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    ASSERT_TRUE(BackupZip::extract(zipPath, out));
    const QJsonObject manifest
        = QJsonDocument::fromJson(TestSupport::readFile(out + QStringLiteral("/backup.json"))).object();
    EXPECT_EQ(manifest.value("app").toString(), "Verdanth");
    EXPECT_EQ(manifest.value("format").toInteger(), 1);
    EXPECT_EQ(manifest.value("createdAt").toString(), "2026-12-15T20:40:05Z");
    // The array is compared as a whole, so a new migration has to be added here, in the order in
    // which it is applied.
    EXPECT_EQ(manifest.value("migrations").toArray(),
        (QJsonArray { "v1", "v2-companions", "v3-ask-cost", "v4-notes-fts-owner", "v4-verse-by-version" }));
    // The line break and the four spaces show that the manifest is written indented, for people to
    // read.
    EXPECT_TRUE(TestSupport::readFile(out + QStringLiteral("/backup.json")).contains("\n    \"app\""));
    EXPECT_TRUE(
        TestSupport::readFile(out + QStringLiteral("/export/notes.md")).startsWith("# Verdanth \xE2\x80\x94 Notes\n"));

    // The copy is closed: no journal beside it, and its rows are the live library's.
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/library.sqlite-wal")));
    // Compares rows instead of file bytes, because a copy may lay out its pages differently and
    // still hold the same library.
    EXPECT_EQ(*BackupLibrary::rowsDigest(out + QStringLiteral("/library.sqlite")),
        *BackupLibrary::rowsDigest(SourceLibrary::shared().paths.databaseFile()));
    // The staging folder is gone.
    EXPECT_TRUE(entriesOf(dir->filePath(QStringLiteral("tmp")), QStringLiteral("VerdanthBackup-*")).isEmpty());
}

// Follows one restore through its states: staged beside an untouched library, refused while that
// library is open, and swapped in once it is closed.
TEST(BackupService, RoundTripReplacesTheLibraryAndKeepsTheOldOneAside)
{
    auto dir = TestSupport::makeTempDir();
    const QString zipPath = makeBackup(dir->path());
    LiveLibrary live;
    // Taken now, since after the swap these rows have to be found in the aside folder.
    const QByteArray oldRows = *BackupLibrary::rowsDigest(live.paths.databaseFile());

    // Staging touches nothing the open library uses.
    const QByteArray before = live.liveState();
    Status restored = live.service().restore(zipPath);
    ASSERT_TRUE(restored) << restored.error().message.toStdString();
    EXPECT_EQ(live.liveState(), before);
    EXPECT_TRUE(BackupService::hasPendingRestore(live.paths));
    EXPECT_TRUE(entriesOf(live.temp, QStringLiteral("VerdanthRestore-*")).isEmpty());

    // While this process has the library open the swap waits.
    auto refused = BackupService::completePendingRestore(live.paths);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.contains(QStringLiteral("still open")));
    EXPECT_EQ(live.liveState(), before);

    // Drops the test's reference so that the library closes; the swap below would otherwise be
    // refused again.
    live.database.reset();
    QStringList heldDuringMoves;
    BackupService::Environment environment;
    environment.clock = [] { return kMoment; };
    // Called before each change with the path to be moved. Descriptors this process still holds on
    // that path are collected instead of failing the step, so the swap runs to its end and the
    // check below can list them all. The empty Status lets the step go ahead.
    environment.beforeChange = [&](const QString& from, const QString&) {
        heldDuringMoves << LibraryFiles::openDescriptors({ from });
        return Status();
    };
    auto swapped = BackupService::completePendingRestore(live.paths, environment);
    ASSERT_TRUE(swapped) << swapped.error().message.toStdString();
    EXPECT_TRUE(heldDuringMoves.isEmpty()) << heldDuringMoves.join(", ").toStdString();
    // The time in the folder name has dashes where the manifest has colons: 20:40:05 becomes
    // 20-40-05.
    const QString aside = live.paths.path(QStringLiteral("library-before-restore-2026-12-15T20-40-05Z"));
    // The result holds an optional path, which is empty when nothing was staged. value_or() turns
    // that case into a readable mismatch.
    EXPECT_EQ(swapped->value_or(QString()), aside);
    EXPECT_FALSE(BackupService::hasPendingRestore(live.paths));

    // The old library waits in the aside folder; the backup's rows and images are live.
    EXPECT_EQ(*BackupLibrary::rowsDigest(aside + QStringLiteral("/library.sqlite")), oldRows);
    EXPECT_EQ(TestSupport::readFile(aside + QStringLiteral("/assets/old.png")), "old image");
    EXPECT_EQ(*BackupLibrary::rowsDigest(live.paths.databaseFile()),
        *BackupLibrary::rowsDigest(SourceLibrary::shared().paths.databaseFile()));
    // The two folders have different roots, but the digest uses relative names, so equal contents
    // compare equal.
    EXPECT_EQ(BackupLibrary::folderDigest(live.paths.assetsDir()),
        BackupLibrary::folderDigest(SourceLibrary::shared().paths.assetsDir()));
    auto reopened = AppDatabase::open(live.paths);
    ASSERT_TRUE(reopened);
    // One dereference opens the Result, the other the optional inside it. The backup stores this
    // setting as JSON with quotes, and reading it as a QString gives the text without them.
    EXPECT_EQ(**(*reopened)->setting<QString>(QStringLiteral("library.defaultVersion")), QStringLiteral("eng-kjv"));
    EXPECT_EQ((*reopened)->checkHealth()->integrity, QStringLiteral("ok"));
}

TEST(BackupService, BackingUpOverAFileReplacesIt)
{
    auto dir = TestSupport::makeTempDir();
    const QString target = dir->filePath(QStringLiteral("Verdanth Backup 2026-12-15.zip"));
    // The earlier file is a valid zip, so a backup that added entries to it would succeed and
    // leave stale-entry inside.
    writeFile(target, ZipBuilder().add(QStringLiteral("stale-entry"), "old").build());
    LiveLibrary live;
    ASSERT_TRUE(live.service().backup(target));
    const QString out = dir->filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    ASSERT_TRUE(BackupZip::extract(target, out));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/stale-entry")));
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/library.sqlite")));
    // Looks for hidden names ending in partial beside the target; the new file must have taken its
    // final name.
    EXPECT_TRUE(entriesOf(dir->path(), QStringLiteral(".*partial")).isEmpty());
}

TEST(BackupService, AFailedBackupLeavesTheEarlierFileAsItWas)
{
    struct Case
    {
        const char* name;
        // Prepares one failure, either by setting a hook or by changing the library below the
        // given root.
        std::function<void(BackupService::Environment&, const QString& dir)> inject;
    };
    // The cases fail at different places: at the rename, in the notes export, among the assets and
    // at the staging folder. A fifo is neither a file nor a folder, and opening one for reading
    // can block until a writer comes. New folders cannot be made in /proc, not even by root.
    const Case cases[] = {
        { "rename over the target",
            [](BackupService::Environment& e, const QString&) {
                e.beforeChange
                    = [](const QString&, const QString&) { return Status(fail(QStringLiteral("disk full"))); };
            } },
        { "notes export",
            [](BackupService::Environment& e, const QString&) {
                e.notesMarkdown = []() -> Result<QString> { return fail(QStringLiteral("database is locked")); };
            } },
        { "a fifo among the assets",
            [](BackupService::Environment&, const QString& root) {
                ::mkfifo(QFile::encodeName(root + QStringLiteral("/assets/pipe")).constData(), 0600);
            } },
        { "no temporary folder",
            [](BackupService::Environment& e, const QString&) { e.temporaryFolder = QStringLiteral("/proc/none"); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own library, since one of them leaves a fifo among the assets.
        LiveLibrary live;
        auto dir = TestSupport::makeTempDir();
        const QString target = dir->filePath(QStringLiteral("backup.zip"));
        writeFile(target, "the earlier backup");
        BackupService::Environment environment;
        c.inject(environment, live.paths.root());
        Status made = live.service(environment).backup(target);
        EXPECT_FALSE(made);
        EXPECT_EQ(TestSupport::readFile(target), "the earlier backup");
        // The listing includes hidden entries, so this also shows that no half-written archive was
        // left beside the target.
        EXPECT_EQ(entriesOf(dir->path(), QStringLiteral("*")), QStringList { QStringLiteral("backup.zip") });
        EXPECT_TRUE(entriesOf(live.temp, QStringLiteral("VerdanthBackup-*")).isEmpty());
    }
}

TEST(BackupService, StagingFoldersArePrivateWhileTheyExist)
{
    LiveLibrary live;
    QList<QFile::Permissions> seen;
    BackupService::Environment environment;
    // Looks at the staging folder from inside the backup, because it is gone by the time backup()
    // returns.
    environment.beforeChange = [&](const QString&, const QString&) {
        for (const QString& name : entriesOf(live.temp, QStringLiteral("VerdanthBackup-*")))
            seen << QFileInfo(live.temp + u'/' + name).permissions();
        return Status();
    };
    auto dir = TestSupport::makeTempDir();
    ASSERT_TRUE(live.service(environment).backup(dir->filePath(QStringLiteral("b.zip"))));
    // Shows that the hook ran and found one folder. Without it, seen.first() could be called on an
    // empty list.
    ASSERT_EQ(seen.size(), 1);
    // Masks out the owner's bits; what remains must be empty, so neither group nor others may
    // read, write or enter.
    EXPECT_EQ(seen.first()
            & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                | QFile::ExeOther),
        QFile::Permissions());
}

// A database file for a hand-made archive: a fresh library, closed.
QByteArray libraryBytes(
    const QString& folder, const std::function<void(SqliteConnection&)>& change = {}, const QString& upTo = {})
{
    // The name is fixed, so a second call with the same folder opens the same file again. The case
    // with a name given twice relies on no more than that.
    const QString path = folder + QStringLiteral("/made.sqlite");
    {
        // The queue lives in this inner block so that it is closed before the file is read. While
        // a library is open, some of its pages may still be in the journal and missing from the
        // bytes.
        auto queue = DatabaseQueue::open(path);
        EXPECT_TRUE(queue);
        EXPECT_TRUE(AppDatabase::migrator().migrate(**queue, upTo));
        // The change runs outside a transaction. A caller that depends on its statements checks
        // them inside its own function.
        if (change)
            (void)(*queue)->writeWithoutTransaction([&](SqliteConnection& c) {
                change(c);
                return Status();
            });
    }
    return TestSupport::readFile(path);
}

// A zip of the library and then the entries given as (name, bytes), all deflated or all stored.
QByteArray libraryThen(
    const QString& folder, const std::vector<std::pair<QString, QByteArray>>& entries, bool deflate = true)
{
    // A sound library goes in first, so a refusal comes from the entries after it and not from a
    // missing database.
    ZipBuilder zip;
    zip.add(QStringLiteral("library.sqlite"), libraryBytes(folder), deflate);
    for (const auto& [name, bytes] : entries)
        zip.add(name, bytes, deflate);
    return zip.build();
}

// One archive and the exact message its refusal must give. The bytes come from a function because
// most archives need a folder to build their database in, and that exists only once the test runs.
struct BadArchive
{
    const char* name;
    std::function<QByteArray(const QString& folder)> bytes;
    const char* text;
    // Refused before it writes this many bytes; 0: not looked at.
    qint64 writesUnder = 0;
};

class RestoreOfABadArchive : public testing::TestWithParam<BadArchive>
{
};

// Checks the promises of a refused restore for every case: the exact text, live files unchanged
// byte for byte, and nothing left staged in the library folder or the temporary one.
TEST_P(RestoreOfABadArchive, FailsWithItsTextAndLeavesTheLibraryAlone)
{
    LiveLibrary live;
    auto dir = TestSupport::makeTempDir();
    const QString zipPath = dir->filePath(QStringLiteral("bad.zip"));
    writeFile(zipPath, GetParam().bytes(dir->path()));
    const QByteArray before = live.liveState();

    // However much the archive claims, the disk would hold it.
    BackupService::Environment roomy;
    // Reports 2^40 bytes free, so that a lack of space cannot refuse the archive before the check
    // under test does.
    roomy.limits.freeBytes = [](const QString&) -> std::optional<qint64> { return qint64(1) << 40; };
    // The counter covers the whole process, so it is read right before and right after the
    // restore, and the archive is written earlier.
    const qint64 writtenBefore = TestSupport::bytesWrittenByThisProcess();
    Status restored = live.service(roomy).restore(zipPath);
    const qint64 written = TestSupport::bytesWrittenByThisProcess() - writtenBefore;
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message.toStdString(), GetParam().text);
    if (GetParam().writesUnder > 0) {
        EXPECT_LT(written, GetParam().writesUnder);
    }
    EXPECT_EQ(live.liveState(), before);
    EXPECT_FALSE(BackupService::hasPendingRestore(live.paths));
    // The star also matches a staging folder that was still being built under a longer name.
    EXPECT_TRUE(entriesOf(live.paths.root(), QStringLiteral("library-restore-pending*")).isEmpty());

    // Runs the unpacking step alone as well, here with the default limits, and checks that it
    // cleans up its temporary folder when it fails.
    auto unpacked = live.service().unpack(zipPath);
    EXPECT_FALSE(unpacked);
    EXPECT_TRUE(entriesOf(live.temp, QStringLiteral("VerdanthRestore-*")).isEmpty());
}

const BadArchive kBadArchives[] = {
    { "NotAZip", [](const QString&) { return QByteArray("PK\3\4 but nothing after it"); },
        "This file isn't a Verdanth backup (not a zip file)." },
    { "FlippedByte",
        [](const QString& folder) {
            QByteArray bytes = ZipBuilder().add(QStringLiteral("library.sqlite"), libraryBytes(folder), false).build();
            // A local zip header has 30 bytes and the name library.sqlite 14, so this is byte 5000
            // of the stored database. Flipping one bit there leaves the headers intact, but the
            // data no longer matches its checksum.
            bytes[30 + 14 + 5000] = char(bytes[30 + 14 + 5000] ^ 0x20);
            return bytes;
        },
        "This file isn't a Verdanth backup (not a zip file)." },
    { "ParentName",
        [](const QString& folder) {
            return libraryThen(folder, { { QStringLiteral("../x"), "escape" } });
        },
        "This file isn't a Verdanth backup (it holds a name that leads outside the backup)." },
    { "AbsoluteName",
        [](const QString& folder) {
            return libraryThen(folder, { { QStringLiteral("/tmp/verdanth-x"), "abs" } });
        },
        "This file isn't a Verdanth backup (it holds a name that leads outside the backup)." },
    { "Symlink",
        [](const QString& folder) {
            // If this were unpacked as a link, entries below assets/ would be written into /etc.
            ZipBuilder::Entry link;
            link.name = "assets";
            link.data = "/etc";
            link.symlink = true;
            return ZipBuilder().add(QStringLiteral("library.sqlite"), libraryBytes(folder)).add(link).build();
        },
        "This file isn't a Verdanth backup (it holds a symbolic link)." },
    { "NameGivenTwice",
        [](const QString& folder) {
            // Both entries are the same valid database, so only the repeated name can be the
            // reason for the refusal.
            return libraryThen(folder, { { QStringLiteral("library.sqlite"), libraryBytes(folder) } }, false);
        },
        "This file isn't a Verdanth backup (it holds two entries with the same name)." },
    { "FileWhereAFolderGoes",
        [](const QString& folder) {
            // The second entry needs assets to be a folder, but the first has already made it a
            // file. A later case gives the same two in the opposite order and expects the same
            // text.
            return libraryThen(
                folder, { { QStringLiteral("assets"), "file" }, { QStringLiteral("assets/a.png"), "image" } }, false);
        },
        "This file isn't a Verdanth backup (it holds two entries with the same name)." },
    { "ParentBelowAFolder",
        [](const QString& folder) {
            // The first .. cancels assets and the second climbs out, so the name leads to ../x
            // although it begins inside the backup.
            return libraryThen(folder, { { QStringLiteral("assets/../../x"), "escape" } });
        },
        "This file isn't a Verdanth backup (it holds a name that leads outside the backup)." },
    { "DotPart",
        [](const QString& folder) {
            // The name would resolve to assets/a.png, but a part that is only a dot is refused and
            // not tidied up.
            return libraryThen(folder, { { QStringLiteral("assets/./a.png"), "image" } });
        },
        "This file isn't a Verdanth backup (it holds an entry without a usable name)." },
    { "FolderGivenAfterAFileOfItsName",
        [](const QString& folder) {
            return libraryThen(
                folder, { { QStringLiteral("assets/a.png"), "image" }, { QStringLiteral("assets"), "file" } }, false);
        },
        "This file isn't a Verdanth backup (it holds two entries with the same name)." },
    { "AssetsStoredAsAFile",
        [](const QString& folder) {
            // No entry lies below assets here, so there is no clash of names and the wrong kind of
            // entry has to be noticed by itself.
            return libraryThen(folder, { { QStringLiteral("assets"), "file" } }, false);
        },
        "This file isn't a Verdanth backup (its \u201Cassets\u201D is a file, not a folder)." },
    { "DatabaseOnlyInASubFolder",
        [](const QString& folder) {
            return ZipBuilder().add(QStringLiteral("sub/library.sqlite"), libraryBytes(folder)).build();
        },
        "This file isn't a Verdanth backup (no library.sqlite)." },
    { "NotSQLite",
        [](const QString&) {
            return ZipBuilder().add(QStringLiteral("library.sqlite"), QByteArray(8192, 'n')).build();
        },
        "This file isn't a Verdanth backup (its database could not be read)." },
    { "NotSQLiteAndLarge",
        [](const QString&) {
            // The entry holds 16 MiB of the letter n, yet less than 1 MiB may be written: the
            // wrong start has to be noticed before the whole entry is unpacked.
            return ZipBuilder().add(QStringLiteral("library.sqlite"), QByteArray(16 << 20, 'n'), false).build();
        },
        "This file isn't a Verdanth backup (its database could not be read).", 1 << 20 },
    // Verdanth writes its backups stored; these claim gigabytes from a few kilobytes or megabytes.
    { "Bzip2Bomb",
        [](const QString&) {
            return TestSupport::readFile(TestSupport::fixture(QStringLiteral("backup/bzip2-bomb.zip")));
        },
        "This file isn't a Verdanth backup (it unpacks to far more than any backup holds).", 1 << 20 },
    { "DeflateBomb",
        [](const QString&) {
            // Claims 1936 MiB, which is 1936 << 20 = 2030043136 bytes and still fits in 32 bits.
            // The checksum is that of the zeros, so the size is the only thing wrong with the
            // entry.
            return ZipBuilder()
                .addDeflated(QStringLiteral("library.sqlite"), ZipBuilder::deflatedZeros(1936),
                    ZipBuilder::crc32OfZeros(1936), quint32(1936) << 20)
                .build();
        },
        "This file isn't a Verdanth backup (it unpacks to far more than any backup holds).", 1 << 20 },
    { "TruncatedDatabase",
        [](const QString& folder) {
            // A third of the file keeps the SQLite header but lacks later pages, so a look at the
            // first bytes is not enough to refuse it.
            const QByteArray bytes = libraryBytes(folder);
            return ZipBuilder().add(QStringLiteral("library.sqlite"), bytes.left(bytes.size() / 3)).build();
        },
        "This file isn't a Verdanth backup (its database could not be read)." },
    { "AnotherProgramsDatabase",
        [](const QString& folder) {
            const QString path = folder + QStringLiteral("/other.sqlite");
            {
                // A valid SQLite file without the tables of a library. The inner block closes the
                // connection before the file is read.
                auto connection = SqliteConnection::open(path);
                EXPECT_TRUE((*connection)->exec(QStringLiteral("CREATE TABLE notes(body TEXT)")));
            }
            return ZipBuilder().add(QStringLiteral("library.sqlite"), TestSupport::readFile(path)).build();
        },
        "This file isn't a Verdanth backup (its database is not a Verdanth library)." },
    { "NewerDatabase",
        [](const QString& folder) {
            // The database itself lists a migration that this version does not know. There is no
            // manifest, so the refusal rests on the database alone.
            return ZipBuilder()
                .add(QStringLiteral("library.sqlite"),
                    libraryBytes(folder,
                        [](SqliteConnection& c) {
                            (void)c.exec(QStringLiteral(
                                "INSERT INTO schema_migrations(identifier) VALUES ('v9-later-feature')"));
                        }))
                .build();
        },
        "This backup was made by a newer version of Verdanth. Update Verdanth, then restore it." },
    { "NewerManifest",
        [](const QString& folder) {
            // The reverse of the case before: the database is one this version knows, and only the
            // manifest names the later migration.
            return ZipBuilder()
                .add(QStringLiteral("library.sqlite"), libraryBytes(folder))
                .add(QStringLiteral("backup.json"),
                    R"({"app": "Verdanth", "format": 1, "migrations": ["v1", "v2-companions", "v3-ask-cost",
                        "v9-later-feature"]})")
                .build();
        },
        "This backup was made by a newer version of Verdanth. Update Verdanth, then restore it." },
    { "FailedIntegrity",
        [](const QString& folder) {
            // The index is declared over a column it was not built from, so its entries no longer match the rows.
            return ZipBuilder()
                .add(QStringLiteral("library.sqlite"),
                    libraryBytes(folder,
                        [](SqliteConnection& c) {
                            (void)c.exec(QStringLiteral(
                                "CREATE TABLE t(a, b); CREATE INDEX t_a ON t(a);"
                                "INSERT INTO t VALUES (1, 9), (2, 8), (3, 7);"
                                "PRAGMA writable_schema = ON;"
                                "UPDATE sqlite_master SET sql = 'CREATE INDEX t_a ON t(b)' WHERE name = 't_a';"
                                "PRAGMA writable_schema = OFF;"));
                        }))
                .build();
        },
        "This file isn't a Verdanth backup (database failed its integrity check)." },
};

// The name becomes part of the test's name, so it must be unique and made of letters and digits
// only, without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, RestoreOfABadArchive, testing::ValuesIn(kBadArchives),
    [](const testing::TestParamInfo<BadArchive>& info) { return std::string(info.param.name); });

TEST(BackupService, AnOlderSchemaIsMigratedBeforeItIsStaged)
{
    LiveLibrary live;
    auto dir = TestSupport::makeTempDir();
    const QString zipPath = dir->filePath(QStringLiteral("v1.zip"));
    // libraryBytes() stops after the migration v1, which gives the library of an early version.
    writeFile(zipPath,
        ZipBuilder()
            .add(QStringLiteral("library.sqlite"), libraryBytes(dir->path(), {}, QStringLiteral("v1")))
            .build());

    // On success unpack() leaves its folder to the caller, so the test can look inside and has to
    // remove it further down.
    auto unpacked = live.service().unpack(zipPath);
    ASSERT_TRUE(unpacked) << unpacked.error().message.toStdString();
    {
        // Opened in a block of its own so that the database is closed before its folder is
        // removed.
        auto queue = DatabaseQueue::open(*unpacked + QStringLiteral("/library.sqlite"));
        auto health = AppDatabase::checkHealth(**queue);
        EXPECT_EQ(health->appliedMigrations,
            (QStringList { "v1", "v2-companions", "v3-ask-cost", "v4-notes-fts-owner", "v4-verse-by-version" }));
    }
    QDir(*unpacked).removeRecursively();

    // The archive still holds the v1 database, so this goes through the migration again, now on
    // the full path of staging and swap.
    ASSERT_TRUE(live.service().restore(zipPath));
    live.database.reset();
    ASSERT_TRUE(BackupService::completePendingRestore(live.paths));
    auto reopened = AppDatabase::open(live.paths);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE((*reopened)->checkHealth()->pendingMigrations.isEmpty());
}

// A backup of a library from before the notes index kept an owner table: it restores, migrates, and its notes,
// Studies and favorites are found and stay in step with later edits.
TEST(BackupService, ABackupFromBeforeTheNotesIndexOwnersRestoresAndSearches)
{
    LiveLibrary live;
    auto dir = TestSupport::makeTempDir();
    const QString zipPath = dir->filePath(QStringLiteral("v3.zip"));
    writeFile(zipPath,
        ZipBuilder()
            .add(QStringLiteral("library.sqlite"),
                libraryBytes(
                    dir->path(),
                    [](SqliteConnection& c) {
                        // One row of each kind mentions love: the note as "loved", the study in
                        // its title and question, the favorite in its label. "kind" stands only in
                        // the study's answer, which is edited below.
                        EXPECT_TRUE(c.exec(QStringLiteral(
                            "INSERT INTO verse_note VALUES ('n1', 'JHN', 3, 16, 3, 16, 'so loved', 'x', 'x');"
                            "INSERT INTO study(id, title, question, answerMarkdown, createdAt, updatedAt) VALUES "
                            "('s1', 'Love', 'What is love?', 'Patient and kind', 'x', 'x');"
                            "INSERT INTO favorite(id, bookId, chapter, label, createdAt) VALUES ('f1', '1CO', 13, "
                            "'Love chapter', 'x');")));
                    },
                    QStringLiteral("v3-ask-cost")))
            .add(QStringLiteral("backup.json"),
                R"({"app": "Verdanth", "format": 1, "migrations": ["v1", "v2-companions", "v3-ask-cost"]})")
            .build());

    ASSERT_TRUE(live.service().restore(zipPath));
    live.database.reset();
    ASSERT_TRUE(BackupService::completePendingRestore(live.paths));
    auto reopened = AppDatabase::open(live.paths);
    ASSERT_TRUE(reopened);
    std::shared_ptr<AppDatabase> db = *reopened;
    EXPECT_TRUE(db->checkHealth()->pendingMigrations.isEmpty());
    // Gives each hit as kind:id and sorts them, so that the ranking of the search does not matter
    // to the comparisons.
    auto kindsFound = [&](const char* text) {
        auto hits
            = SearchRepository(db, Canon::shared()).searchNotes(QString::fromUtf8(text), std::nullopt, false, 200);
        EXPECT_TRUE(hits);
        QStringList kinds;
        for (const NoteHit& hit : hits.value())
            kinds << hit.kind + QLatin1Char(':') + hit.refId;
        kinds.sort();
        return kinds;
    };
    EXPECT_EQ(kindsFound("love"), (QStringList { "favorite:f1", "note:n1", "study:s1" }));
    // The edits go straight to the tables, with no call that would refresh an index. The searches
    // below therefore show whether the index follows by itself.
    ASSERT_TRUE(db->writer().write([](SqliteConnection& c) {
        return c.exec(QStringLiteral("UPDATE study SET answerMarkdown = 'Bears all things' WHERE id = 's1';"
                                     "DELETE FROM favorite WHERE id = 'f1';"));
    }));
    // The old answer was the only text with this word, so a hit here would mean that its entry had
    // stayed in the index.
    EXPECT_EQ(kindsFound("kind"), QStringList());
    EXPECT_EQ(kindsFound("bears"), QStringList { "study:s1" });
    // The study is still found by its title and question, which the edit left alone, while the
    // deleted favorite is gone.
    EXPECT_EQ(kindsFound("love"), (QStringList { "note:n1", "study:s1" }));
    EXPECT_TRUE(db->checkHealth()->ftsProblems.isEmpty());
}

TEST(BackupService, ABackupWithoutAssetsLeavesAnEmptyAssetsFolder)
{
    LiveLibrary live;
    auto dir = TestSupport::makeTempDir();
    const QString zipPath = dir->filePath(QStringLiteral("bare.zip"));
    // The archive has neither assets nor a manifest; the database alone is enough for a restore.
    writeFile(zipPath, ZipBuilder().add(QStringLiteral("library.sqlite"), libraryBytes(dir->path())).build());
    ASSERT_TRUE(live.service().restore(zipPath));
    live.database.reset();
    auto swapped = BackupService::completePendingRestore(live.paths);
    ASSERT_TRUE(swapped);
    // The old images must not stay live beside the rows of the backup. The folder is there but
    // empty, and old.png is found in the aside folder.
    EXPECT_TRUE(QFileInfo(live.paths.assetsDir()).isDir());
    EXPECT_TRUE(QDir(live.paths.assetsDir()).isEmpty());
    EXPECT_EQ(TestSupport::readFile(**swapped + QStringLiteral("/assets/old.png")), "old image");
}

TEST(BackupService, AFailureAtAnyStepOfTheSwapLeavesOneWholeLibrary)
{
    auto dir = TestSupport::makeTempDir();
    const QString zipPath = dir->filePath(QStringLiteral("small.zip"));
    {
        // The block ends the source library before the loop starts; from then on only its zip is
        // used.
        LiveLibrary source;
        ASSERT_TRUE(source.database->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("backup")));
        writeFile(source.paths.assetsDir() + QStringLiteral("/new.png"), "new image");
        ASSERT_TRUE(source.service().backup(zipPath));
    }
    // Every step of a swap over a library with a journal fails once: its journal writes, three database files and
    // assets aside, the two staged items in, the commit and the removal of what was staged.
    for (int failing = 1;; ++failing) {
        // Names the step that was made to fail, since the same checks run on every round.
        SCOPED_TRACE(failing);
        LiveLibrary live;
        ASSERT_TRUE(live.service().restore(zipPath));
        live.database.reset();
        // Closing the library normally removes its journal files. They are put back so that the
        // swap has three database files to move and each of those moves can fail.
        writeFile(live.paths.path(QStringLiteral("library.sqlite-wal")), "");
        writeFile(live.paths.path(QStringLiteral("library.sqlite-shm")), "shm");
        const QByteArray before = live.liveState();

        // Counts the calls of the hook during this one swap.
        int steps = 0;
        BackupService::Environment environment;
        environment.clock = [] { return kMoment; };
        environment.beforeChange = [&](const QString&, const QString&) {
            // Only the call whose number equals failing is refused. Later calls succeed, so the
            // way back to the old library is not disturbed.
            return ++steps == failing ? Status(fail(QStringLiteral("Injected failure"))) : Status();
        };
        auto swapped = BackupService::completePendingRestore(live.paths, environment);
        // Holds for both outcomes: a restore that failed is dropped and not tried again at the
        // next start.
        EXPECT_FALSE(BackupService::hasPendingRestore(live.paths));
        if (swapped) {
            // Past the commit a failure only leaves a leftover behind: the backup is live.
            EXPECT_EQ(TestSupport::readFile(live.paths.assetsDir() + QStringLiteral("/new.png")), "new image");
            EXPECT_EQ(**(*AppDatabase::open(live.paths))->setting<QString>(QStringLiteral("library.defaultVersion")),
                QStringLiteral("backup"));
            // Fewer calls than failing means that nothing was refused this time, so every step has
            // had its turn. If a clean swap makes 10 calls, round 11 ends the loop.
            if (steps < failing)
                break;
            // The refused step came after the commit, so the swap still counts as done; the next
            // round tries the step after it.
            continue;
        }
        EXPECT_EQ(
            swapped.error().message, QStringLiteral("The restore could not finish; your previous library was kept."));
        // Before the commit the way back has to be complete: the same bytes under the same names,
        // journal files and assets included.
        EXPECT_EQ(live.liveState(), before);
        EXPECT_TRUE(entriesOf(live.paths.root(), QStringLiteral("library-before-restore-*")).isEmpty());
        // The wider pattern also catches other working names that start with library-restore-, not
        // only the pending folder.
        EXPECT_TRUE(entriesOf(live.paths.root(), QStringLiteral("library-restore-*")).isEmpty());
        EXPECT_TRUE(AppDatabase::open(live.paths));
    }
}

TEST(BackupService, AStagingFailureSaysWhatHappenedWithoutInternalPaths)
{
    LiveLibrary live;
    auto dir = TestSupport::makeTempDir();
    const QString zipPath = dir->filePath(QStringLiteral("small.zip"));
    // The archive is sound, so the failure below can only come from where it is to be staged.
    ASSERT_TRUE(live.service().backup(zipPath));
    // A data root that is a file: the staged folder cannot be made in it.
    const QString blocked = dir->filePath(QStringLiteral("not-a-folder"));
    writeFile(blocked, "file");
    // The open database belongs to the live library; only the paths point to the blocked root.
    Status restored = BackupService(live.database, AppPaths(blocked)).restore(zipPath);
    ASSERT_FALSE(restored);
    // Comparing the whole message also shows that no path appears in it. The words in brackets are
    // the system's text for the error.
    EXPECT_EQ(restored.error().message,
        QStringLiteral("The backup could not be copied into the library folder (Not a directory)."));
}

// A disk that refuses the bytes (full, failing, or here a file size limit) is not a damaged archive: the user
// reads what went wrong, not "not a zip file".
TEST(BackupService, AWriteThatFailsWhileUnpackingIsNotCalledABadArchive)
{
    LiveLibrary live;
    auto dir = TestSupport::makeTempDir();
    const QString zipPath = dir->filePath(QStringLiteral("large.zip"));
    // The first 16 bytes are the SQLite signature with its closing zero, so the entry is not
    // refused for its start. The 4 MiB after them are more than the limit set below lets through.
    writeFile(zipPath,
        ZipBuilder()
            .add(QStringLiteral("library.sqlite"), QByteArray("SQLite format 3", 16) + QByteArray(4 << 20, '\0'), false)
            .build());
    const QByteArray before = live.liveState();

    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    struct rlimit small = limit;
    // Lowers only the soft limit, to 1 MiB. The hard limit stays, because a process without
    // privileges could not raise it again.
    small.rlim_cur = 1 << 20;
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Status restored = live.service().restore(zipPath);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Limit and handler are put back before the first assertion, because a failing ASSERT leaves
    // the test at once and later tests would run with the small limit.
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_FALSE(restored);
    // The text comes from strerror(), so the comparison does not depend on the wording of the
    // system.
    EXPECT_EQ(restored.error().message,
        QStringLiteral("The backup could not be copied into the library folder (%1).")
            .arg(QString::fromLocal8Bit(std::strerror(EFBIG))));
    EXPECT_EQ(live.liveState(), before);
    EXPECT_FALSE(BackupService::hasPendingRestore(live.paths));
}

TEST(BackupService, WithoutAStagedRestoreNothingHappens)
{
    LiveLibrary live;
    live.database.reset();
    const QByteArray before = live.liveState();
    auto swapped = BackupService::completePendingRestore(live.paths);
    ASSERT_TRUE(swapped);
    // Having nothing to do is a success with an empty optional, not an error.
    EXPECT_FALSE(swapped->has_value());
    EXPECT_EQ(live.liveState(), before);
}

} // namespace

namespace {

// Runs the same archive three times on one library: cancelled, refused for lack of space, then
// staged. The last run also shows that the first two left nothing in its way.
TEST(BackupService, RestoreStagingReportsProgressAndStopsWhenCancelledOrOutOfRoom)
{
    LiveLibrary live;
    auto dir = TestSupport::makeTempDir();
    // Holds two whole Bibles, so the extraction is long enough to report its progress many times.
    const QString archive = makeBackup(dir->path());
    const QByteArray before = live.liveState();
    // Checked after each stopped restore: live files unchanged, nothing pending and no partly
    // built staging folder.
    const auto nothingStaged = [&] {
        EXPECT_EQ(live.liveState(), before);
        EXPECT_FALSE(BackupService::hasPendingRestore(live.paths));
        EXPECT_TRUE(entriesOf(live.paths.root(), QStringLiteral("library-restore-pending*")).isEmpty());
    };

    // A quit half-way through the extraction.
    std::atomic_bool cancelled = false;
    BackupZip::Observer observer;
    observer.cancelled = &cancelled;
    // The flag is set from inside the progress report, so the cancel comes part-way through on any
    // machine, without timers.
    observer.progress = [&](double fraction) {
        if (fraction > 0.3)
            cancelled = true;
    };
    const Status stopped = live.service().restore(archive, observer);
    ASSERT_FALSE(stopped);
    // The code tells a cancel from a real failure without comparing texts.
    EXPECT_EQ(stopped.error().code, BackupZip::kCancelled);
    nothingStaged();

    // A disk without room for it: refused before anything is written, in words a user understands.
    BackupService::Environment cramped;
    // Reports 4096 bytes free, far less than the two Bibles need.
    cramped.limits.freeBytes = [](const QString&) -> std::optional<qint64> { return 4096; };
    const Status refused = live.service(cramped).restore(archive);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, BackupZip::kNotEnoughSpace);
    EXPECT_TRUE(refused.error().message.startsWith(QStringLiteral("There isn't enough free space for this backup")))
        << refused.error().message.toStdString();
    nothingStaged();

    QList<double> seen;
    // The observer still points to this flag, so without the reset the next restore would be
    // cancelled too.
    cancelled = false;
    observer.progress = [&](double fraction) { seen << fraction; };
    ASSERT_TRUE(live.service().restore(archive, observer));
    EXPECT_TRUE(BackupService::hasPendingRestore(live.paths));
    ASSERT_GE(seen.size(), 10);
    // Equal neighbours are allowed, but the fraction must never go back, and it has to end at
    // exactly the full 1.0.
    EXPECT_TRUE(std::is_sorted(seen.cbegin(), seen.cend()));
    EXPECT_DOUBLE_EQ(seen.last(), 1.0);
}

} // namespace
