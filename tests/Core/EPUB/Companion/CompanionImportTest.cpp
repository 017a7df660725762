/*
 * Imports small generated story books through EPUBImporter and checks what is left behind: the
 * version record, the report, the stored stories and the copy of the EPUB. The fixture class gives
 * each test its own temporary directory and database, and the books come from bookCiting, which
 * turns a list of citations into a book with one story per citation. The failure tests check that
 * a refused import changes neither the database nor the stored files. The last test runs the
 * program itself on three files, then opens the data directory it wrote to compare the result with
 * the printed lines.
 */
#include "Core/Canon/Canon.h"
#include "Core/Canon/Versification.h"
#include "Core/Companion/CompanionRepository.h"
#include "Core/EPUB/EPUBPackage.h"
#include "Core/EPUB/EPUBParser.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"

#include "StoryEpub.h"
#include "Support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// The fixed tail of the companion warning, shared by the test that counts stories and the one that
// reads the program's output. The counts are put in front of it.
const QString kAlsoToldIn
    = QStringLiteral("It is read in its own order; each story links to the passages it covers, and those chapters show "
                     "\u201CAlso told in\u201D in your Bibles.");

// Owns the directory, paths and database of one test. GoogleTest builds a new object for each
// test, so no version or file carries over from one to the next.
class CompanionImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = TestSupport::makeTempDir();
        // The data directory is a subdirectory, which keeps the source books that write() puts at
        // the top of m_dir apart from the copies the importer stores.
        m_paths = AppPaths(m_dir->filePath(QStringLiteral("data")));
        auto database = AppDatabase::open(m_paths);
        ASSERT_TRUE(database.ok());
        m_database = *database;
    }

    // Builds a new importer on each call, all on the same database and paths, so a second import
    // in a test sees what the first one stored.
    EPUBImporter importer() const
    {
        return EPUBImporter(m_database, m_paths, Canon::shared(), TestSupport::resourcesDir());
    }

    QString write(const QString& name, const StoryEpub::Book& book) const
    {
        const QString path = m_dir->filePath(name);
        EXPECT_TRUE(StoryEpub::write(path, book));
        return path;
    }

    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up
    // in the comparison.
    QStringList storedFiles() const
    {
        return QDir(m_paths.epubsDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Declared first and so destroyed last: the fixture lets go of its database before the
    // directory under it is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    AppPaths m_paths { QString() };
    std::shared_ptr<AppDatabase> m_database;
};

// Puts all the stories into a single document. A book needs at least ten citations over at least
// five books to be accepted, which is why the lists in these tests are that long.
StoryEpub::Book bookCiting(const QStringList& citations)
{
    StoryEpub::Book book;
    book.title = QStringLiteral("Story Time");
    book.documents = { StoryEpub::stories(citations) };
    return book;
}

} // namespace

TEST_F(CompanionImportTest, WarningCountsStoriesDistinctChaptersAndBooks)
{
    // Eight books with one chapter each. Together with Genesis they make nine books, and they add
    // eight chapters to a case.
    const QStringList others = { "Exod 1", "Lev 1", "Num 1", "Deut 1", "Josh 1", "Judg 1", "Ruth 1", "Job 1" };
    // Chapters are counted once however many stories cite them. Genesis 1-3 and 2-4 cover chapters
    // 1 to 4, so 4 + 8 gives 12. Genesis 5-3 counts as chapter 5 alone, and with the eight others
    // and Exodus 7 that makes 10. In the last case the first six citations give 10 + 5 + 5 + 5 + 3
    // + 2 = 30 chapters, and the other six repeat chapters already counted.
    const struct
    {
        const char* name;
        QStringList citations;
        int stories;
        int chapters;
        int books;
    } cases[] = {
        { "overlapping spans", QStringList { "Gen 1-3", "Gen 2-4" } + others, 10, 4 + 8, 9 },
        { "backwards span counts its start", QStringList { "Gen 5-3" } + others + QStringList { "Exod 7" }, 10, 1 + 9,
            9 },
        { "twelve stories",
            { "Gen 1-10", "Exod 1-5", "Lev 1-5", "Num 1-5", "Deut 1-3", "Josh 1-2", "Gen 1-2", "Exod 2", "Lev 3",
                "Num 4", "Deut 1", "Josh 2" },
            12, 30, 6 },
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case a file name of its own, so that no case replaces the file of
        // the one before.
        const QString file = write(QStringLiteral("counts-%1.epub").arg(++n), bookCiting(c.citations));
        auto imported = importer().importEPUB(file, {});
        ASSERT_TRUE(imported.ok()) << c.name << ": " << imported.error().message.toStdString();
        const QString expected = QStringLiteral("Imported as a companion edition: %1 stories linked to %2 chapters in "
                                                "%3 books. ")
                                     .arg(c.stories)
                                     .arg(c.chapters)
                                     .arg(c.books)
            + kAlsoToldIn;
        // Comparing the whole list also proves that the import gives no second warning.
        EXPECT_EQ(imported->report.warnings, QStringList { expected }) << c.name;
        EXPECT_EQ(imported->report.booksFound, c.books) << c.name;
    }
}

TEST_F(CompanionImportTest, RecordAndReportOfACompanionEdition)
{
    // Ten stories over five books is the smallest book the parser takes as a companion edition.
    StoryEpub::Book book
        = bookCiting({ "Gen 1", "Exod 1", "Lev 1", "Num 1", "Deut 1", "Gen 9", "Exod 9", "Lev 9", "Num 9", "Deut 9" });
    book.identifier = QStringLiteral("http://www.gutenberg.org/ebooks/23580");
    book.rights = QStringLiteral("Public domain in the USA.");
    book.language = QStringLiteral("de");
    const QString file = write(QStringLiteral("kids.epub"), book);

    EPUBImporter::Options options;
    // Asks for another scheme on purpose: the record is still expected to say kjv.
    options.versificationScheme = QStringLiteral("vulgate");
    // The lock lets the progress callback run on any thread. The list is read without it further
    // down, once importEPUB has returned.
    std::mutex mutex;
    QList<std::pair<double, QString>> progress;
    auto imported = importer().importEPUB(file, options, [&](double fraction, const QString& text) {
        const std::lock_guard lock(mutex);
        progress.append({ fraction, text });
    });
    ASSERT_TRUE(imported.ok()) << imported.error().message.toStdString();

    const VersionRecord& record = imported->version;
    // With no id in the options, the id is the file name without its extension, and the
    // abbreviation is made of the initials of the title, so Story Time gives ST.
    EXPECT_EQ(record.id, QStringLiteral("kids"));
    EXPECT_EQ(record.title, QStringLiteral("Story Time"));
    EXPECT_EQ(record.abbrev, QStringLiteral("ST"));
    EXPECT_EQ(record.language, QStringLiteral("de"));
    EXPECT_EQ(record.source, QStringLiteral("gutenberg"));
    // The identifier is kept whole as the source id, while the source itself is reduced to a short
    // name.
    EXPECT_EQ(record.sourceId, book.identifier);
    EXPECT_EQ(record.license, book.rights);
    EXPECT_EQ(record.versificationScheme, QStringLiteral("kjv"));
    EXPECT_FALSE(record.verseLevel);
    EXPECT_EQ(record.epubPath, QStringLiteral("epubs/kids.epub"));
    // The hash is taken over the bytes of the source file and stored as lowercase hex.
    EXPECT_EQ(record.contentHash,
        QString::fromLatin1(QCryptographicHash::hash(TestSupport::readFile(file), QCryptographicHash::Sha256).toHex()));
    EXPECT_TRUE(record.importedAt.has_value());
    EXPECT_EQ(record.parserVersion, 1);
    EXPECT_EQ(record.kind, QStringLiteral("companion"));

    const ImportReport& report = imported->report;
    EXPECT_EQ(report.profile, QStringLiteral("companion"));
    EXPECT_EQ(report.parserVersion, 1);
    // booksFound counts the five books that the stories cite. The per-book list stays empty, as do
    // the lists of missing books and chapter mismatches.
    EXPECT_EQ(report.booksFound, 5);
    EXPECT_TRUE(report.books.isEmpty());
    EXPECT_TRUE(report.missingBooks.isEmpty());
    EXPECT_TRUE(report.chapterMismatches.isEmpty());
    EXPECT_EQ(report.verseCoverage, 0);
    EXPECT_FALSE(report.verseLevel);
    EXPECT_TRUE(report.frontBackMatter.isEmpty());
    EXPECT_EQ(report.summary(), QStringLiteral("5 books, verse coverage 0.0%"));
    // The report is also stored inside the record, so it has to survive being encoded and decoded
    // there.
    EXPECT_EQ(record.report(), report);

    // Guards the index size() - 2 below. Only the first step and the last two are fixed; the
    // number and text of the steps between them are left open.
    ASSERT_GE(progress.size(), 3);
    EXPECT_EQ(progress.front(), std::make_pair(0.0, QStringLiteral("Reading kids.epub")));
    EXPECT_EQ(progress[progress.size() - 2], std::make_pair(0.92, QStringLiteral("Saving")));
    EXPECT_EQ(progress.back(), std::make_pair(1.0, QStringLiteral("Imported ST (companion)")));

    auto stored = ScriptureRepository(m_database).version(QStringLiteral("kids"));
    ASSERT_TRUE(stored.ok());
    ASSERT_TRUE(stored->has_value());
    // Compares the whole record with the one read back from the database, so a field that is lost
    // or changed when saving fails here.
    EXPECT_EQ(**stored, record);
    auto stories = CompanionRepository(m_database).sections(QStringLiteral("kids"));
    ASSERT_TRUE(stories.ok());
    EXPECT_EQ(stories->size(), 10);
    EXPECT_EQ(storedFiles(), QStringList { QStringLiteral("kids.epub") });
    EXPECT_EQ(TestSupport::readFile(m_paths.epubsDir() + QStringLiteral("/kids.epub")), TestSupport::readFile(file));
}

TEST_F(CompanionImportTest, SourceFallsBackToUserUnlessTheIdentifierNamesGutenberg)
{
    // An address on gutenberg.org gives the source gutenberg, but the bare name in Gutenberg-1
    // does not. A source set in the options wins over the identifier, as the last case shows.
    const struct
    {
        const char* identifier;
        std::optional<QString> option;
        const char* source;
    } cases[] = {
        { "https://www.gutenberg.org/ebooks/1", std::nullopt, "gutenberg" },
        { "Gutenberg-1", std::nullopt, "user" },
        { "urn:uuid:1", std::nullopt, "user" },
        { "gutenberg", QStringLiteral("catalogue"), "catalogue" },
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter is raised here, before the file name below uses it: the first case cites
        // Deuteronomy 1 and is written as source-1.epub. The changing last chapter makes each
        // book's text differ, yet leaves it at ten stories over five books.
        StoryEpub::Book book = bookCiting({ "Gen 1", "Exod 1", "Lev 1", "Num 1", "Deut 1", "Gen 9", "Exod 9", "Lev 9",
            "Num 9", QStringLiteral("Deut %1").arg(++n) });
        book.identifier = QString::fromLatin1(c.identifier);
        EPUBImporter::Options options;
        options.source = c.option;
        auto imported = importer().importEPUB(write(QStringLiteral("source-%1.epub").arg(n), book), options);
        ASSERT_TRUE(imported.ok()) << c.identifier;
        EXPECT_EQ(imported->version.source, QString::fromLatin1(c.source)) << c.identifier;
    }
}

// Installs a book, makes the database refuse new stories, then tries to replace the book. The
// stored file, the record and the stories must all still be those of the first import.
TEST_F(CompanionImportTest, FailedSaveKeepsTheInstalledCopyAndLeavesNoStagedFile)
{
    const StoryEpub::Book first
        = bookCiting({ "Gen 1", "Exod 1", "Lev 1", "Num 1", "Deut 1", "Gen 9", "Exod 9", "Lev 9", "Num 9", "Deut 9" });
    ASSERT_TRUE(importer().importEPUB(write(QStringLiteral("kids.epub"), first), {}).ok());
    // Read before the second import, as the reference for the byte comparison after it.
    const QByteArray installed = TestSupport::readFile(m_paths.epubsDir() + QStringLiteral("/kids.epub"));
    ASSERT_FALSE(installed.isEmpty());

    // The trigger aborts each insert into the story table, so the save fails partway through and
    // not at an earlier check of the book.
    ASSERT_TRUE(m_database->writer()
                    .write([](SqliteConnection& c) {
                        return c.exec(QStringLiteral("CREATE TRIGGER refuse_stories BEFORE INSERT ON companion_section "
                                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
                    })
                    .ok());
    StoryEpub::Book second = first;
    second.title = QStringLiteral("Second Edition");
    EPUBImporter::Options options;
    // Aims the second book at the installed id although its file has another name, so this import
    // is a replacement.
    options.versionId = QStringLiteral("kids");
    auto failed = importer().importEPUB(write(QStringLiteral("second.epub"), second), options);
    ASSERT_FALSE(failed.ok());

    EXPECT_EQ(storedFiles(), QStringList { QStringLiteral("kids.epub") });
    EXPECT_EQ(TestSupport::readFile(m_paths.epubsDir() + QStringLiteral("/kids.epub")), installed);
    auto record = ScriptureRepository(m_database).version(QStringLiteral("kids"));
    ASSERT_TRUE(record.ok() && record->has_value());
    // The old title and all ten old stories are still there, so whatever the failed save had
    // already changed was rolled back.
    EXPECT_EQ((*record)->title, QStringLiteral("Story Time"));
    auto stories = CompanionRepository(m_database).sections(QStringLiteral("kids"));
    ASSERT_TRUE(stories.ok());
    EXPECT_EQ(stories->size(), 10);

    // A new id gets no copy at all when its save fails.
    auto fresh = importer().importEPUB(write(QStringLiteral("other.epub"), second), {});
    // The trigger is still in place, so this import fails in the same way.
    ASSERT_FALSE(fresh.ok());
    EXPECT_EQ(storedFiles(), QStringList { QStringLiteral("kids.epub") });
}

TEST_F(CompanionImportTest, UnsafeVersionIdIsRefusedBeforeAnythingIsWritten)
{
    // This book meets the limits for a companion edition, so the refusals below come from the id
    // and not from the content.
    const QString file = write(QStringLiteral("kids.epub"),
        bookCiting({ "Gen 1", "Exod 1", "Lev 1", "Num 1", "Deut 1", "Gen 9", "Exod 9", "Lev 9", "Num 9", "Deut 9" }));
    // An empty id, the two dot names, and ids holding a slash or a backslash are refused, since
    // the id becomes the name of the stored file.
    for (const char* id : { "", ".", "..", "../escape", "a/b", "a\\b" }) {
        EPUBImporter::Options options;
        options.versionId = QString::fromLatin1(id);
        EXPECT_FALSE(importer().importEPUB(file, options).ok()) << id;
    }
    EPUBImporter::Options options;
    // Joined from parts because a C string would end at the NUL character, and the id would reach
    // the importer as plain nul.
    options.versionId = QStringLiteral("nul") + QChar(0) + QStringLiteral("x");
    EXPECT_FALSE(importer().importEPUB(file, options).ok());
    EXPECT_TRUE(storedFiles().isEmpty());
    EXPECT_FALSE(QFile::exists(m_dir->filePath(QStringLiteral("escape.epub"))));
    auto versions = ScriptureRepository(m_database).versions();
    ASSERT_TRUE(versions.ok());
    EXPECT_TRUE(versions->empty());
}

// One run is given a book that imports and two that don't. The good one must be stored even though
// the others fail.
TEST(CompanionImportEndToEnd, StoryCollectionImportsAsCompanionAndRealStoryBooksAreRefused)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->filePath(QStringLiteral("data"));
    const QString fixture = TestSupport::fixture(QStringLiteral("companion/retold-stories.epub"));
    const QString obs = TestSupport::sharedTestData(QStringLiteral("epub/companion/open-bible-stories-en.pandoc.epub"));
    const QString kids
        = TestSupport::sharedTestData(QStringLiteral("epub/companion/childrens-bible-pg23580.pandoc.epub"));

    // The environment variable points the program at the temporary directory, so it doesn't touch
    // a user's own data.
    const auto result = TestSupport::runVerdanth(
        { QStringLiteral("--import"), fixture, obs, kids }, { QStringLiteral("VERDANTH_DATA_DIR=") + root });
    // One failed file is enough for exit code 1. The failures are reported on standard output, and
    // standard error stays empty.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    QStringList lines = QString::fromUtf8(result.out).split(QLatin1Char('\n'));
    // The output ends with a newline, so split leaves an empty last piece that would spoil the
    // count.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Four lines belong to the imported book and one to each refused book.
    ASSERT_EQ(lines.size(), 6) << result.out.toStdString();
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("retold-stories.epub \u2192 retold-stories [SR] profile=companion ")))
        << lines[0].toStdString();
    // Only the start and the end of the line are compared; what stands between them isn't fixed
    // here.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" s")));
    EXPECT_EQ(lines[1], QStringLiteral("  7 books, verse coverage 0.0%"));
    EXPECT_EQ(lines[2], QStringLiteral("  books: "));
    // The overlap counts once here too: Genesis 15 has a story of its own but already lies in 12
    // to 17. Genesis gives 24 chapters, Exodus 6, Luke 4, and Numbers, Joshua, 1 Samuel and 2
    // Kings one each, 38 in all.
    EXPECT_EQ(lines[3],
        QStringLiteral("  warning: Imported as a companion edition: 15 stories linked to 38 chapters in 7 books. ")
            + kAlsoToldIn);

    // Each real story book fails with the Bible parser's own error, not the companion parser's.
    for (const auto& [line, path] : { std::make_pair(lines[4], obs), std::make_pair(lines[5], kids) }) {
        auto package = EPUBPackage::open(TestSupport::readFile(path));
        ASSERT_TRUE(package.ok());
        // Parses the same file again in this process to get the expected error text, so a change
        // in the wording of the message doesn't break the test.
        auto parsed = EPUBParser(Canon::shared(), Versification::load(QStringLiteral("kjv"))).parse(*package);
        ASSERT_FALSE(parsed.ok());
        EXPECT_TRUE(parsed.error().kind() == EPUBError::Kind::notABible
            || parsed.error().kind() == EPUBError::Kind::noBooksFound);
        EXPECT_EQ(line, QFileInfo(path).fileName() + QStringLiteral(": FAILED \u2014 ") + parsed.error().description());
    }

    auto database = AppDatabase::open(AppPaths(root));
    ASSERT_TRUE(database.ok());
    auto versions = ScriptureRepository(*database).versions();
    ASSERT_TRUE(versions.ok());
    // Neither refused book left a version behind.
    ASSERT_EQ(versions->size(), 1u);
    EXPECT_EQ(versions->front().id, QStringLiteral("retold-stories"));
    EXPECT_EQ(versions->front().kind, QStringLiteral("companion"));
    auto stories = CompanionRepository(*database).sections(QStringLiteral("retold-stories"));
    ASSERT_TRUE(stories.ok());
    EXPECT_EQ(stories->size(), 15);
    EXPECT_EQ(QDir(AppPaths(root).epubsDir()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("retold-stories.epub") });
}
