/*
 * Runs the importer against a real library in a temporary folder and checks each outcome in up to
 * three places: the returned result, the database rows and the files in the epubs folder. A test
 * usually writes a small EPUB, imports it, then compares those places, so a mismatch between
 * record and stored copy shows. The fixture shares one database and one set of paths, while an
 * importer is made anew for each call, so what carries over between imports lives in the library.
 * The later tests disturb that path on purpose with cancellation, a failing save, a lost copy and
 * imports on two threads.
 */
#include "Core/Import/EPUBImporter.h"
#include "Core/Canon/Canon.h"
#include "Core/Import/StagedEpubCopy.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Support/AppLog.h"

#include "Core/EPUB/MiniBible.h"
#include "Support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

// Loaded on the first call and kept until the process ends, so the reference stays valid for each
// importer. Initialising a local static is thread-safe in C++, which matters because the
// concurrent tests get here from two threads at once.
const Canon& canon()
{
    static const Canon loaded = Canon::loadOrEmpty(TestSupport::resourcesDir());
    return loaded;
}

QString sha256(const QByteArray& bytes)
{
    // Lower-case hex text, the same form as the contentHash of a version, so the two can be
    // compared as strings.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Collects the progress reports of one import. The callback holds a pointer to this object, so the
// log must outlive the import it is given to. Appending takes the lock; the tests read steps
// without it, and only once the import has returned.
struct ProgressLog
{
    std::mutex mutex;
    QList<std::pair<double, QString>> steps;
    EPUBImporter::Progress callback()
    {
        return [this](double fraction, const QString& text) {
            std::lock_guard lock(mutex);
            steps.append({ fraction, text });
        };
    }
};

class Importer : public testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use m_database
    // without checking it.
    void SetUp() override
    {
        m_dir = TestSupport::makeTempDir();
        m_paths = AppPaths(m_dir->filePath(QStringLiteral("lib")));
        auto database = AppDatabase::open(m_paths);
        ASSERT_TRUE(database.ok()) << database.error().message.toStdString();
        m_database = *database;
    }

    // Built for each call from the shared database and paths, which also lets the threads of the
    // concurrent tests work with an importer of their own.
    EPUBImporter importer() const { return EPUBImporter(m_database, m_paths, canon(), TestSupport::resourcesDir()); }
    ScriptureRepository scripture() const { return ScriptureRepository(m_database); }

    // Creates the parent folders first, so relative may name a subfolder such as in/Mini.epub. The
    // checks are EXPECT because ASSERT can't be used in a function that returns a value.
    QString writeBible(const QString& relative, const MiniBible::Bible& bible = MiniBible::sample()) const
    {
        const QString path = m_dir->filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(MiniBible::write(path, bible));
        return path;
    }

    Result<EPUBImporter::Imported> import(const QString& path, const EPUBImporter::Options& options = {}) const
    {
        return importer().importEPUB(path, options);
    }

    // Hidden files are listed too: a staged copy has a name that starts with a dot, and a leftover
    // one must make the comparison fail. The list is sorted by name, so expected lists have to be
    // written in that order.
    QStringList epubFiles() const
    {
        return QDir(m_paths.epubsDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Runs on the writer's connection and takes the value without an ok() check, so pass only SQL
    // that is sure to run and gives one number.
    qint64 count(const QString& sql) const
    {
        return m_database->writer().read([&](SqliteConnection& c) { return c.scalar(sql); }).value();
    }

    // Declared first and so destroyed last: the fixture lets go of the database before the folder
    // under it is deleted.
    std::unique_ptr<QTemporaryDir> m_dir;
    // A placeholder path until SetUp puts the library root in the temporary folder.
    AppPaths m_paths { QStringLiteral("/nonexistent") };
    std::shared_ptr<AppDatabase> m_database;
};

TEST_F(Importer, BibleIsStoredWithItsRecordCopyAndProgress)
{
    // The capital in the file name is deliberate: Mini.epub gives the id mini and the copy
    // epubs/mini.epub, while the progress text keeps the name as it was written.
    MiniBible::Bible bible = MiniBible::sample();
    bible.rights = QStringLiteral("Public domain");
    const QString path = writeBible(QStringLiteral("in/Mini.epub"), bible);
    ProgressLog progress;
    auto imported = importer().importEPUB(path, {}, progress.callback());
    ASSERT_TRUE(imported.ok()) << imported.error().message.toStdString();

    const VersionRecord& record = imported->version;
    EXPECT_EQ(record.id, QStringLiteral("mini"));
    EXPECT_EQ(record.title, QStringLiteral("Mini Bible"));
    EXPECT_EQ(record.abbrev, QStringLiteral("MB"));
    EXPECT_EQ(record.language, QStringLiteral("en"));
    EXPECT_EQ(record.source, QStringLiteral("ebible"));
    EXPECT_EQ(record.sourceId, std::optional<QString>(QStringLiteral("urn:uuid:mini-bible")));
    EXPECT_EQ(record.license, std::optional<QString>(QStringLiteral("Public domain")));
    EXPECT_EQ(record.versificationScheme, QStringLiteral("kjv"));
    EXPECT_TRUE(record.verseLevel);
    EXPECT_EQ(record.epubPath, std::optional<QString>(QStringLiteral("epubs/mini.epub")));
    // The hash is that of the source file's bytes. The stored copy is compared with the same file
    // further down, so record, copy and source are tied together.
    EXPECT_EQ(record.contentHash, std::optional<QString>(sha256(TestSupport::readFile(path))));
    EXPECT_EQ(record.parserVersion, 1);
    EXPECT_EQ(record.kind, QStringLiteral("bible"));
    EXPECT_EQ(record.report(), std::optional<ImportReport>(imported->report));
    EXPECT_EQ(imported->report.profile, QStringLiteral("ebible"));
    EXPECT_EQ(imported->report.booksFound, 3);

    // Reading the version back and comparing whole records shows that what the import returned is
    // what was saved, including the report.
    EXPECT_EQ(scripture().version(QStringLiteral("mini"))->value(), record);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM verse WHERE versionId = 'mini'")), 5);
    // Each of the five verses contains the word, so a count of 5 shows that the search covers all
    // the verses counted above.
    EXPECT_EQ(scripture().searchCount(QStringLiteral("mini"), QStringLiteral("light")).value(), 5);
    EXPECT_EQ(TestSupport::readFile(m_paths.path(QStringLiteral("epubs/mini.epub"))), TestSupport::readFile(path));
    EXPECT_EQ(epubFiles(), QStringList({ QStringLiteral("mini.epub") }));

    // Guards the indexing below, which looks at two steps from the front and two from the back.
    // The steps between them are not pinned down.
    ASSERT_GE(progress.steps.size(), 5);
    EXPECT_EQ(progress.steps.first(), std::make_pair(0.0, QStringLiteral("Reading Mini.epub")));
    EXPECT_EQ(progress.steps[1], std::make_pair(0.05, QStringLiteral("Detected ebible layout")));
    EXPECT_EQ(progress.steps[progress.steps.size() - 2], std::make_pair(0.92, QStringLiteral("Saving")));
    EXPECT_EQ(progress.steps.last(), std::make_pair(1.0, QStringLiteral("Imported MB")));
}

TEST_F(Importer, OptionsOverrideAndPackageGapsFallBack)
{
    // With no title, language or identifier in the package, the title comes from the file name
    // Psalms.epub, the abbreviation P from that title, and the language becomes en. A missing
    // identifier or licence stays an empty optional and does not turn into an empty string.
    MiniBible::Bible bare = MiniBible::sample();
    bare.title.clear();
    bare.language.clear();
    bare.identifier.clear();
    auto plain = import(writeBible(QStringLiteral("Psalms.epub"), bare));
    ASSERT_TRUE(plain.ok()) << plain.error().message.toStdString();
    EXPECT_EQ(plain->version.title, QStringLiteral("Psalms"));
    EXPECT_EQ(plain->version.abbrev, QStringLiteral("P"));
    EXPECT_EQ(plain->version.language, QStringLiteral("en"));
    EXPECT_FALSE(plain->version.sourceId.has_value());
    EXPECT_FALSE(plain->version.license.has_value());

    // No options are passed, so the scheme and abbreviation have to come from the package. DRA is
    // not made of the title's initials, unlike MB for Mini Bible, so this title is recognised as a
    // known one.
    MiniBible::Bible douay = MiniBible::sample(QStringLiteral("grace"));
    douay.title = QStringLiteral("Douay-Rheims Bible");
    douay.language = QStringLiteral("la");
    auto guessed = import(writeBible(QStringLiteral("dr.epub"), douay));
    ASSERT_TRUE(guessed.ok()) << guessed.error().message.toStdString();
    EXPECT_EQ(guessed->version.versificationScheme, QStringLiteral("vulgate"));
    EXPECT_EQ(guessed->version.abbrev, QStringLiteral("DRA"));
    EXPECT_EQ(guessed->version.language, QStringLiteral("la"));

    // Each option set here must win over what the package or file name offers. The source is
    // called other.epub, yet the copy becomes epubs/chosen.epub: its name follows the version id.
    EPUBImporter::Options options;
    options.versionId = QStringLiteral("chosen");
    options.title = QStringLiteral("Chosen Title");
    options.abbrev = QStringLiteral("CT");
    options.source = QStringLiteral("catalog");
    options.sourceId = QStringLiteral("eng-x");
    options.license = QStringLiteral("CC0");
    options.versificationScheme = QStringLiteral("kjv");
    auto overridden
        = import(writeBible(QStringLiteral("other.epub"), MiniBible::sample(QStringLiteral("mercy"))), options);
    ASSERT_TRUE(overridden.ok()) << overridden.error().message.toStdString();
    const VersionRecord& r = overridden->version;
    EXPECT_EQ(std::tie(r.id, r.title, r.abbrev, r.source),
        std::tie(*options.versionId, *options.title, *options.abbrev, *options.source));
    EXPECT_EQ(r.sourceId, options.sourceId);
    EXPECT_EQ(r.license, options.license);
    EXPECT_EQ(r.epubPath, std::optional<QString>(QStringLiteral("epubs/chosen.epub")));
}

// The same file is imported three times. The second attempt is refused and leaves no extra copy;
// the third, with allowDuplicate, finds the id mini taken and becomes mini-2.
TEST_F(Importer, DuplicateIsRefusedUnlessAllowedWhenItGetsItsOwnIdAndCopy)
{
    const QString path = writeBible(QStringLiteral("mini.epub"));
    ASSERT_TRUE(import(path).ok());
    auto again = import(path);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, QStringLiteral("This EPUB is already installed (mini)."));
    EXPECT_EQ(epubFiles(), QStringList({ QStringLiteral("mini.epub") }));

    EPUBImporter::Options allow;
    allow.allowDuplicate = true;
    auto second = import(path, allow);
    ASSERT_TRUE(second.ok()) << second.error().message.toStdString();
    EXPECT_EQ(second->version.id, QStringLiteral("mini-2"));
    // The hyphen sorts before the dot, so mini-2.epub comes first.
    EXPECT_EQ(epubFiles(), QStringList({ QStringLiteral("mini-2.epub"), QStringLiteral("mini.epub") }));
    // Two versions of five verses each: the duplicate was added beside the first and did not
    // replace its rows.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM verse")), 10);
}

// A version whose stored copy is gone (deleted by hand, or lost to a kill in an older release) is not a reason to
// refuse its own file: importing that file again brings the copy back under the version's id and values.
TEST_F(Importer, TheFileOfAVersionThatLostItsCopyImportsIntoThatVersion)
{
    const QString original = writeBible(QStringLiteral("mini.epub"));
    // The title given here differs from the package's own, so it later shows whether the restored
    // version kept its stored values or took them from the file again.
    EPUBImporter::Options named;
    named.title = QStringLiteral("My Mini");
    ASSERT_TRUE(import(original, named).ok());
    // With the copy still in place the file is refused as usual, so it is the removal below that
    // makes the later import succeed.
    auto duplicate = import(original);
    ASSERT_FALSE(duplicate.ok());
    EXPECT_EQ(duplicate.error().message, QStringLiteral("This EPUB is already installed (mini)."));

    ASSERT_TRUE(QFile::remove(m_paths.path(QStringLiteral("epubs/mini.epub"))));
    auto lost = scripture().version(QStringLiteral("mini"))->value();
    // A reimport reads the stored copy, so it can't help while that copy is gone; only the
    // original file can bring it back.
    auto stored = importer().reimport(lost);
    ASSERT_FALSE(stored.ok());
    auto restored = import(original);
    ASSERT_TRUE(restored.ok()) << restored.error().message.toStdString();
    EXPECT_EQ(restored->version.id, QStringLiteral("mini"));
    EXPECT_EQ(restored->version.title, QStringLiteral("My Mini"));
    // Still one version: the import went into the existing row and did not create mini-2.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM version")), 1);
    EXPECT_EQ(TestSupport::readFile(m_paths.path(QStringLiteral("epubs/mini.epub"))), TestSupport::readFile(original));
    EXPECT_TRUE(importer().reimport(scripture().version(QStringLiteral("mini"))->value()).ok());
}

TEST_F(Importer, ReimportReadsTheStoredCopyAndReplacesContentUnderTheSameId)
{
    auto first = import(writeBible(QStringLiteral("mini.epub")));
    ASSERT_TRUE(first.ok());
    const QString stored = m_paths.path(QStringLiteral("epubs/mini.epub"));
    // Alters the verses behind the importer's back. If the reimport left the old rows alone, the
    // search for light below would have nothing to find in the verse text.
    ASSERT_TRUE(
        m_database->writer()
            .write([](SqliteConnection& c) { return c.exec(QStringLiteral("UPDATE verse SET text = 'changed'")); })
            .ok());
    // Compared again after the reimport: an unchanged time shows that the stored file was read and
    // not written anew.
    const QDateTime storedAt = QFileInfo(stored).lastModified();

    VersionRecord record = first->version;
    // Without a recorded path the reimport has to work it out from the id, mini giving
    // epubs/mini.epub, and the new record must carry it again.
    record.epubPath.reset();
    auto again = importer().reimport(record);
    ASSERT_TRUE(again.ok()) << again.error().message.toStdString();
    EXPECT_EQ(again->version.id, QStringLiteral("mini"));
    EXPECT_EQ(again->version.epubPath, std::optional<QString>(QStringLiteral("epubs/mini.epub")));
    EXPECT_EQ(scripture().searchCount(QStringLiteral("mini"), QStringLiteral("changed")).value(), 0);
    EXPECT_EQ(scripture().searchCount(QStringLiteral("mini"), QStringLiteral("light")).value(), 5);
    EXPECT_EQ(QFileInfo(stored).lastModified(), storedAt);
    EXPECT_EQ(epubFiles(), QStringList({ QStringLiteral("mini.epub") }));

    // Now the reimport has nothing to read. It must fail before it touches the old content, so the
    // five verses are still there afterwards.
    QFile::remove(stored);
    auto missing = importer().reimport(again->version);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().message.startsWith(QStringLiteral("Could not read mini.epub")))
        << missing.error().message.toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM verse WHERE versionId = 'mini'")), 5);
}

TEST_F(Importer, PathsFromVersionIdsStayInsideEpubs)
{
    const QString path = writeBible(QStringLiteral("mini.epub"));
    // The ids climb out of the folder, point into a subfolder, name the parent itself, or are
    // empty. allowDuplicate rules out the duplicate check as the cause of a refusal.
    for (const char* bad : { "../escape", "a/b", "..", "" }) {
        EPUBImporter::Options options;
        options.versionId = QString::fromUtf8(bad);
        options.allowDuplicate = true;
        EXPECT_FALSE(import(path, options).ok()) << bad;
    }
    VersionRecord outside;
    outside.id = QStringLiteral("mini");
    // From the library root lib this path leads to lib/epubs/../../mini.epub, which is the
    // mini.epub written at the start of the test. The file exists, so the refusal has to come from
    // the path and not from a failed read.
    outside.epubPath = QStringLiteral("epubs/../../mini.epub");
    auto refused = importer().reimport(outside);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message.contains(QStringLiteral("not inside epubs")));
    EXPECT_TRUE(epubFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_dir->filePath(QStringLiteral("escape.epub"))));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM version")), 0);
}

TEST_F(Importer, FailedSaveKeepsTheInstalledCopyAndLeavesNoNewOne)
{
    const QString original = writeBible(QStringLiteral("mini.epub"));
    ASSERT_TRUE(import(original).ok());
    const QByteArray installed = TestSupport::readFile(m_paths.path(QStringLiteral("epubs/mini.epub")));
    // The trigger makes the save fail part way, at the first row for version_book. RAISE(ABORT)
    // undoes only the statement that fired it, so the import has to roll back the rest of its
    // transaction itself; the message given here comes back as the import's error.
    ASSERT_TRUE(m_database->writer()
                    .write([](SqliteConnection& c) {
                        // A temporary trigger, as the save switches the schema's own off while it writes books.
                        return c.exec(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.version_book "
                                                     "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
                    })
                    .ok());

    // Naming the installed id makes this import a replacement, the case where the old copy's file
    // name is also the new one's. The other word in the text changes the bytes, so the file isn't
    // refused as a duplicate.
    EPUBImporter::Options sameId;
    sameId.versionId = QStringLiteral("mini");
    auto replaced = import(writeBible(QStringLiteral("newer.epub"), MiniBible::sample(QStringLiteral("dark"))), sameId);
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error().message, QStringLiteral("disk is full"));
    EXPECT_EQ(TestSupport::readFile(m_paths.path(QStringLiteral("epubs/mini.epub"))), installed);
    EXPECT_EQ(scripture().searchCount(QStringLiteral("mini"), QStringLiteral("light")).value(), 5);

    // This time there is no earlier version to return to, so neither a row nor a file, staged or
    // final, may remain for fresh.
    auto fresh = import(writeBible(QStringLiteral("fresh.epub"), MiniBible::sample(QStringLiteral("dawn"))));
    ASSERT_FALSE(fresh.ok());
    EXPECT_EQ(epubFiles(), QStringList({ QStringLiteral("mini.epub") }));
    EXPECT_FALSE(scripture().version(QStringLiteral("fresh"))->has_value());
}

TEST_F(Importer, CancellationWritesNothing)
{
    const QString path = writeBible(QStringLiteral("mini.epub"));
    // Set before the call, so the import must give up without any progress report to prompt it.
    std::atomic_bool cancelled = true;
    auto before = importer().importEPUB(path, {}, {}, &cancelled);
    ASSERT_FALSE(before.ok());
    EXPECT_EQ(before.error().message, QStringLiteral("The import was cancelled."));

    // Cancelled while the parser runs, once the layout is known.
    std::atomic_bool duringParse = false;
    // The progress callback doubles as the trigger: 0.05 is the fraction reported with the
    // detected layout. The flag is combined with its old value, so once set it stays set.
    auto during = importer().importEPUB(
        path, {}, [&](double fraction, const QString&) { duringParse = duringParse || fraction >= 0.05; },
        &duringParse);
    ASSERT_FALSE(during.ok());
    EXPECT_EQ(during.error().message, QStringLiteral("The import was cancelled."));
    EXPECT_TRUE(epubFiles().isEmpty());
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM version")), 0);
}

// A cancel that comes once the book is parsed still keeps the save from committing, whether it comes before the
// save starts or while the import waits behind another writer.
TEST_F(Importer, CancellationDuringTheSaveWritesNothing)
{
    const QString path = writeBible(QStringLiteral("mini.epub"));
    std::atomic_bool atSaving = false;
    // The flag goes up inside the report that announces the save, that is, before the callback has
    // returned to the importer.
    auto saving = importer().importEPUB(
        path, {}, [&](double, const QString& text) { atSaving = atSaving || text == QStringLiteral("Saving"); },
        &atSaving);
    ASSERT_FALSE(saving.ok());
    EXPECT_EQ(saving.error().message, QStringLiteral("The import was cancelled."));

    std::atomic_bool whileWaiting = false;
    std::atomic_bool reachedSaving = false;
    std::thread import;
    // Holds the writer for as long as the lambda runs. The import is started from inside it, so
    // the thread can parse its book but has to queue once it wants to save. Its join comes after
    // this write has ended; joining inside would deadlock, each side waiting for the other.
    Status held = m_database->writer().write(
        [&](SqliteConnection&) -> Status {
        import = std::thread([&] {
            auto result = importer().importEPUB(
                path, {}, [&](double, const QString& text) { reachedSaving = reachedSaving || text == "Saving";
        },
        &whileWaiting);
    EXPECT_FALSE(result.ok());
    if (!result.ok()) {
        EXPECT_EQ(result.error().message, QStringLiteral("The import was cancelled."));
    }
});
// The report arrives on the import's thread, so the flag is atomic and polled here. Cancelling
// before this point would test the parser's check and not the save's.
while (!reachedSaving)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
// The import now waits for this write to end.
std::this_thread::sleep_for(std::chrono::milliseconds(50));
// Set while the writer is still held: the import sees the flag when its turn comes and must not
// commit.
whileWaiting = true;
return {};
});
ASSERT_TRUE(held.ok());
import.join();
EXPECT_TRUE(epubFiles().isEmpty());
EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM version")), 0);
EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM verse")), 0);
}

// Staged copies that no process holds any more go, and so do stored copies that no version names; a copy that a
// running import holds stays, staged or placed under its final name, and so do the stored copies of versions.
TEST_F(Importer, AbandonedCopiesAreRemovedAndLiveOnesKept)
{
    // No import has run yet in this test, so the folders have to be made before files are put into
    // them.
    ASSERT_TRUE(m_paths.ensureDirectories().ok());
    const QString epubs = m_paths.epubsDir();
    // The first two names have the staged form: a dot, the final name ending in .epub, another dot
    // and six characters. The last three are near misses, with another extension, a suffix that is
    // too short, or no staged form at all, and must survive each sweep.
    for (const char* name : { ".kjv.epub.a1B2c3", ".web.epub.Zz9yY8", "kjv.epub", "stray.epub", ".notes.txt.a1B2c3",
             ".web.epub.x", "notes.txt" }) {
        QFile file(QDir(epubs).filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
    }
    // source.epub is never written; the bytes passed in are what gets staged. The object keeps its
    // hold on the file until commit.
    auto live = StagedEpubCopy::stage(m_dir->filePath(QStringLiteral("source.epub")),
        QDir(epubs).filePath(QStringLiteral("asv.epub")), QByteArray("staged bytes"));
    ASSERT_TRUE(live.ok());
    const QString liveName = QFileInfo(live->temporaryPath()).fileName();
    ASSERT_TRUE(liveName.startsWith(QStringLiteral(".asv.epub.")));
    // Placed but not committed, so it already has its final name though no version names it yet.
    // Without the hold it would look just like stray.epub.
    auto placed = StagedEpubCopy::stage(m_dir->filePath(QStringLiteral("source.epub")),
        QDir(epubs).filePath(QStringLiteral("ylt.epub")), QByteArray("placed bytes"));
    ASSERT_TRUE(placed.ok());
    ASSERT_TRUE(placed->place().ok());

    // The names function captures this set by reference, so a name added later counts in the next
    // sweep.
    QSet<QString> named { QStringLiteral("kjv.epub") };
    StagedEpubCopy::Owners owners;
    owners.names = [&](const QString& name) { return std::optional<bool>(named.contains(name)); };
    // A library that cannot be read keeps every stored copy.
    EXPECT_EQ(StagedEpubCopy::removeAbandoned(epubs, {}).removed, 2);
    // With owners to ask, only stray.epub goes. ylt.epub is not named either, but is still held.
    EXPECT_EQ(StagedEpubCopy::removeAbandoned(epubs, owners).removed, 1);
    EXPECT_EQ(epubFiles(),
        QStringList({ liveName, QStringLiteral(".notes.txt.a1B2c3"), QStringLiteral(".web.epub.x"),
            QStringLiteral("kjv.epub"), QStringLiteral("notes.txt"), QStringLiteral("ylt.epub") }));

    // Committing moves the staged copy to asv.epub and ends both holds, so from here on only the
    // names protect the files.
    ASSERT_TRUE(live->commit().ok());
    ASSERT_TRUE(placed->commit().ok());
    EXPECT_EQ(TestSupport::readFile(QDir(epubs).filePath(QStringLiteral("asv.epub"))), QByteArray("staged bytes"));
    EXPECT_EQ(TestSupport::readFile(QDir(epubs).filePath(QStringLiteral("ylt.epub"))), QByteArray("placed bytes"));
    named << QStringLiteral("asv.epub");
    // asv.epub has been named and ylt.epub has not, so ylt.epub is the one removed. That confirms
    // that its hold alone had kept it before.
    EXPECT_EQ(StagedEpubCopy::removeAbandoned(epubs, owners).removed, 1);
    EXPECT_EQ(epubFiles(),
        QStringList({ QStringLiteral(".notes.txt.a1B2c3"), QStringLiteral(".web.epub.x"), QStringLiteral("asv.epub"),
            QStringLiteral("kjv.epub"), QStringLiteral("notes.txt") }));
}

TEST_F(Importer, ConcurrentImportsThatDeriveOneIdKeepTheirOwnVersionAndCopy)
{
    // Several rounds give the two threads more chances to collide.
    for (int round = 0; round < 4; ++round) {
        const QString name = QStringLiteral("same%1.epub").arg(round);
        // Same file name in two folders, so both imports derive the same id, while the different
        // words keep them from being duplicates of each other.
        const QString a
            = writeBible(QStringLiteral("a/") + name, MiniBible::sample(QStringLiteral("alpha%1").arg(round)));
        const QString b
            = writeBible(QStringLiteral("b/") + name, MiniBible::sample(QStringLiteral("beta%1").arg(round)));
        // Starts as a failure, so a thread that never stored its result can't pass for a success.
        // Each thread writes its own variable, which is read only after the join.
        Result<EPUBImporter::Imported> first = fail(QStringLiteral("not run"));
        Result<EPUBImporter::Imported> second = fail(QStringLiteral("not run"));
        std::thread one([&] { first = import(a); });
        std::thread two([&] { second = import(b); });
        one.join();
        two.join();
        ASSERT_TRUE(first.ok()) << first.error().message.toStdString();
        ASSERT_TRUE(second.ok()) << second.error().message.toStdString();
        EXPECT_NE(first->version.id, second->version.id);
        // Each copy is hashed against its own version. If one import had written over the other's
        // file, the ids could still differ, but one of these hashes would not match.
        for (const auto* imported : { &*first, &*second }) {
            const QByteArray copy = TestSupport::readFile(m_paths.path(*imported->version.epubPath));
            EXPECT_EQ(sha256(copy), *imported->version.contentHash) << imported->version.id.toStdString();
            EXPECT_EQ(scripture().version(imported->version.id)->value().contentHash, imported->version.contentHash);
        }
    }
}

TEST_F(Importer, ConcurrentImportsOfOneFileInstallItOnce)
{
    const QString path = writeBible(QStringLiteral("mini.epub"));
    Result<EPUBImporter::Imported> first = fail(QStringLiteral("not run"));
    Result<EPUBImporter::Imported> second = fail(QStringLiteral("not run"));
    std::thread one([&] { first = import(path); });
    std::thread two([&] { second = import(path); });
    one.join();
    two.join();
    // Exactly one may succeed, and which one depends on timing. Looking for duplicates only at the
    // start would not be enough, as both threads could pass before either had saved.
    EXPECT_NE(first.ok(), second.ok());
    const auto& failed = first.ok() ? second : first;
    EXPECT_EQ(failed.error().message, QStringLiteral("This EPUB is already installed (mini)."));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM version")), 1);
    EXPECT_EQ(epubFiles(), QStringList({ QStringLiteral("mini.epub") }));
}

TEST_F(Importer, PackageWithoutBooksFailsWithTheBibleParsersError)
{
    // One tale under a heading that is no Bible book is not accepted as a companion edition
    // either, so the error reported is the one about Bible books.
    MiniBible::Bible stories;
    stories.books = { { QStringLiteral("Chapter1"), QStringLiteral("Once"), { { QStringLiteral("A tale.") } } } };
    auto result = import(writeBible(QStringLiteral("stories.epub"), stories));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, QStringLiteral("No Bible books were recognised in this EPUB."));
    EXPECT_TRUE(epubFiles().isEmpty());

    QFile text(m_dir->filePath(QStringLiteral("plain.epub")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text");
    // Closing flushes QFile's buffer, so the import finds the text on disk. The extension says
    // EPUB, and the content must still be what decides.
    text.close();
    EXPECT_EQ(import(text.fileName()).error().message,
        QStringLiteral("The file is not a valid EPUB (it isn't a zip archive)."));
}

TEST_F(Importer, StoryCollectionIsStoredAsCompanionEdition)
{
    EPUBImporter::Options options;
    // Asks for a scheme that the result must not have: a companion edition is stored with kjv
    // whatever the option says.
    options.versificationScheme = QStringLiteral("vulgate");
    ProgressLog progress;
    auto imported = importer().importEPUB(
        TestSupport::fixture(QStringLiteral("companion/retold-stories.epub")), options, progress.callback());
    ASSERT_TRUE(imported.ok()) << imported.error().message.toStdString();
    EXPECT_EQ(imported->version.kind, QStringLiteral("companion"));
    EXPECT_EQ(imported->version.versificationScheme, QStringLiteral("kjv"));
    EXPECT_FALSE(imported->version.verseLevel);
    EXPECT_EQ(imported->report.profile, QStringLiteral("companion"));
    // Fatal on purpose, as the lines below index the first warning.
    ASSERT_EQ(imported->report.warnings.size(), 1);
    EXPECT_TRUE(imported->report.warnings[0].startsWith(QStringLiteral("Imported as a companion edition: ")));
    EXPECT_TRUE(imported->report.warnings[0].endsWith(
        QStringLiteral("those chapters show \u201CAlso told in\u201D in your Bibles.")));
    EXPECT_EQ(progress.steps.last(),
        std::make_pair(
            1.0, QString(QStringLiteral("Imported ") + imported->version.abbrev + QStringLiteral(" (companion)"))));
    EXPECT_GT(count(QStringLiteral("SELECT count(*) FROM companion_section")), 0);
    EXPECT_EQ(epubFiles(), QStringList({ QString(imported->version.id + QStringLiteral(".epub")) }));
}

TEST_F(Importer, LogLineGivesProfileTimeAndSummary)
{
    auto imported = import(writeBible(QStringLiteral("logged.epub")));
    ASSERT_TRUE(imported.ok());
    // Makes sure that the line has reached the file before it is read.
    AppLog::flush();
    // The log belongs to the shared paths and not to this fixture's library, so it may hold lines
    // of other tests. The search therefore looks for the id logged anywhere in it.
    const QString log
        = QString::fromUtf8(TestSupport::readFile(AppPaths::shared().path(QStringLiteral("logs/app.log"))));
    // The time varies, so only its form with two decimals is checked. The summary is escaped, or
    // its punctuation would be read as pattern syntax.
    const QRegularExpression line(QStringLiteral(R"(\[INFO\] Imported logged \(ebible\) in \d+\.\d\d s: )")
        + QRegularExpression::escape(imported->report.summary()) + QStringLiteral("\n"));
    EXPECT_TRUE(line.match(log).hasMatch()) << log.toStdString();
}

} // namespace
