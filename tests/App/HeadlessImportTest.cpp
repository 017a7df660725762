// The headless import as users run it: the built verdanth binary on real EPUB Bibles and small generated ones,
// checked through its output, exit status and the library it leaves.
#include "Core/Backup/BackupService.h"
#include "Core/Canon/Canon.h"
#include "Core/Scripture/ImportReport.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/LibraryLock.h"
#include "Core/Support/JsonText.h"

#include "Core/EPUB/MiniBible.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::runVerdanth;

namespace {

// Fixture shared by the tests below. A test writes its EPUBs into the temporary folder, runs the
// binary as a separate process, then compares what it printed with what query() and storedReport()
// find in the library file. The process has ended by the time run() returns, so these reads see
// the state it left behind.
class HeadlessImport : public testing::Test
{
protected:
    // Sets the path of the library without making the folder; a run of the binary or a test's own
    // AppDatabase::open is what first puts a library there.
    void SetUp() override
    {
        m_dir = TestSupport::makeTempDir();
        m_root = m_dir->filePath(QStringLiteral("lib"));
    }

    // Library, configuration and home all point into the temporary folder, so the user's own data
    // stays out of the test. `extra` adds variables such as a locale for a single run.
    TestSupport::ProcessResult run(const QStringList& arguments, const QStringList& extra = {}) const
    {
        QStringList environment { QStringLiteral("VERDANTH_DATA_DIR=") + m_root,
            QStringLiteral("XDG_CONFIG_HOME=") + m_dir->filePath(QStringLiteral("config")),
            QStringLiteral("HOME=") + m_dir->path() };
        auto result = runVerdanth(QStringList { QStringLiteral("--import") } + arguments, environment + extra);
        // Anything on the error stream fails the test, even when the import succeeds. It is an
        // EXPECT, so the caller still gets the result and can check the rest.
        EXPECT_EQ(result.err, QByteArray()) << result.err.constData();
        return result;
    }

    // The file's base name matters to callers: the version id is taken from it, so first.epub is
    // later looked up as `first`.
    QString writeBible(const QString& name, const MiniBible::Bible& bible) const
    {
        const QString path = m_dir->filePath(name);
        EXPECT_TRUE(MiniBible::write(path, bible));
        return path;
    }

    // One column of every row of a query on the library (or another database file), as text.
    QStringList query(const QString& sql, const QString& file = {}) const
    {
        QStringList values;
        sqlite3* db = nullptr;
        const QString path = file.isEmpty() ? m_root + QStringLiteral("/library.sqlite") : file;
        // Read-only, so that a library the import failed to make is reported here instead of being
        // created empty by the query.
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open the library";
            // SQLite normally hands out a handle even when opening fails, and it has to be closed
            // as well.
            sqlite3_close(db);
            return values;
        }
        sqlite3_stmt* statement = nullptr;
        // On an SQL error `statement` stays null: the loop below is skipped, finalizing null does
        // nothing, and the caller gets an empty list along with the recorded failure.
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
            ADD_FAILURE() << sqlite3_errmsg(db);
        while (statement && sqlite3_step(statement) == SQLITE_ROW)
            values << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        // The statement goes before the connection, since sqlite3_close refuses to close one that
        // still has statements open.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return values;
    }

    // Reads back the report saved in the version's row. On a failure it records it and returns an
    // empty report, so callers go on to compare against empty values instead of stopping here.
    ImportReport storedReport(const QString& versionId) const
    {
        const QStringList json
            = query(QStringLiteral("SELECT importReport FROM version WHERE id = '%1'").arg(versionId));
        // No row means that the version was not imported under this id, which is the usual way for
        // a wrong id to show up.
        if (json.size() != 1) {
            ADD_FAILURE() << "no report for " << versionId.toStdString();
            return {};
        }
        auto report = ImportReport::fromJson(JsonText::decode(json[0].toUtf8()).value());
        EXPECT_TRUE(report.ok());
        return report.ok() ? *report : ImportReport {};
    }

    // The block a successful import prints, built from the report the import stored, after its first line.
    QStringList reportLines(const QString& versionId) const
    {
        const ImportReport report = storedReport(versionId);
        QStringList books;
        // A book with its chapter count, as in `GEN(50)`, in the order the report keeps them.
        for (const ImportReport::BookLine& line : report.books)
            books << QStringLiteral("%1(%2)").arg(line.bookId).arg(line.chapters);
        // These two lines are in every block; the ones below appear only when there is something
        // to list. Tests that read a line by its index, such as the missing books at 3, depend on
        // this order.
        QStringList lines { QStringLiteral("  ") + report.summary(),
            QStringLiteral("  books: ") + books.join(QLatin1Char(' ')) };
        if (!report.missingBooks.isEmpty())
            lines << QStringLiteral("  missing: ") + report.missingBooks.join(QLatin1Char(' '));
        if (!report.chapterMismatches.isEmpty())
            lines << QStringLiteral("  chapter mismatches: ") + report.chapterMismatches.join(QStringLiteral("; "));
        // At most 20 warnings are printed although the stored report may hold more. With fewer
        // than 20, mid() returns them all.
        for (const QString& warning : report.warnings.mid(0, 20))
            lines << QStringLiteral("  warning: ") + warning;
        return lines;
    }

    // Splits output into lines without the empty piece after the final line feed: `a\nb\n` splits
    // into three pieces and gives two lines. Empty output passes too and gives an empty list.
    static QStringList lines(const QByteArray& out)
    {
        QStringList all = QString::fromUtf8(out).split(QLatin1Char('\n'));
        EXPECT_EQ(all.last(), QString()) << "output must end with a line feed";
        all.removeLast();
        return all;
    }

    // Checks the first line of a successful import, for example `first.epub → first [MB]
    // profile=ebible 0.12 s`. The time varies from run to run, so only its form is checked:
    // digits, a point, two decimals. A decimal comma would not match.
    static void expectHeader(
        const QString& line, const QString& file, const QString& id, const QString& abbrev, const QString& profile)
    {
        // The fixed part is escaped because it holds characters with a meaning in a pattern, such
        // as the dot of the file name and the square brackets.
        const QRegularExpression header(QRegularExpression::escape(file + QStringLiteral(" \u2192 ") + id
                                            + QStringLiteral(" [") + abbrev + QStringLiteral("] profile=") + profile)
            + QStringLiteral(R"( \d+\.\d\d s)"));
        // The pattern has no anchors, so the match must also be as long as the line, which rules
        // out text before or after it. hasMatch() is needed as well: on an empty line a failed
        // match has length 0, equal to the line's.
        EXPECT_TRUE(header.match(line).hasMatch() && header.match(line).capturedLength() == line.size())
            << line.toStdString();
    }

    // Held by the fixture so that the folder outlasts every process and path a test makes in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Read anew by run() and query() at each call, so a test that assigns another path moves both
    // to another library.
    QString m_root;
};

// Covers one library through three runs: a first import of two Bibles, a refused duplicate, and a
// duplicate let in by --reimport. The later runs depend on what the earlier ones stored.
TEST_F(HeadlessImport, RealBiblesImportWithEveryVerseThenRefuseOrAllowTheirDuplicates)
{
    const QString kjv = TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub"));
    const QString gutenberg = TestSupport::sharedTestData(QStringLiteral("epub/gutenberg/pg10-images-3.epub"));
    // A locale with a decimal comma must not change the output. It is compiled into a private folder so that the
    // C library's formatting would switch too, not only Qt's.
    const QString locales = m_dir->filePath(QStringLiteral("locales"));
    ASSERT_TRUE(TestSupport::compileGermanLocale(locales));
    const auto first = run({ kjv, gutenberg },
        { QStringLiteral("LOCPATH=") + locales, QStringLiteral("LC_ALL=de_DE.UTF-8"),
            QStringLiteral("LANG=de_DE.UTF-8") });
    ASSERT_EQ(first.exitCode, 0) << first.out.constData();

    const QStringList out = lines(first.out);
    const QStringList kjvBlock = reportLines(QStringLiteral("eng-kjv"));
    const QStringList gutenbergBlock = reportLines(QStringLiteral("pg10-images-3"));
    // Two header lines plus both blocks and nothing else. It is an ASSERT because the fixed
    // indexes below would otherwise run past the end. With a first block of n lines, the second
    // header is at 1 + n and its block starts at 2 + n.
    ASSERT_EQ(out.size(), 2 + kjvBlock.size() + gutenbergBlock.size()) << first.out.constData();
    expectHeader(out[0], QStringLiteral("eng-kjv.epub"), QStringLiteral("eng-kjv"), QStringLiteral("KJV"),
        QStringLiteral("ebible"));
    EXPECT_EQ(out.mid(1, kjvBlock.size()), kjvBlock);
    expectHeader(out[1 + kjvBlock.size()], QStringLiteral("pg10-images-3.epub"), QStringLiteral("pg10-images-3"),
        QStringLiteral("KJV"), QStringLiteral("gutenberg"));
    EXPECT_EQ(out.mid(2 + kjvBlock.size()), gutenbergBlock);
    EXPECT_TRUE(out[2].startsWith(QStringLiteral("  books: GEN(50) EXO(40) LEV(27) "))) << out[2].toStdString();
    EXPECT_EQ(out[2 + kjvBlock.size()], QStringLiteral("  66 books, verse coverage 100.0%"));

    // Every verse of the Old and New Testament is in both versions.
    const Canon canon = Canon::loadOrEmpty(TestSupport::resourcesDir());
    for (const QString& versionId : { QStringLiteral("eng-kjv"), QStringLiteral("pg10-images-3") }) {
        const QStringList stored = query(QStringLiteral("SELECT bookId || '.' || chapter || '.' || verse FROM verse "
                                                        "WHERE versionId = '%1'")
                                             .arg(versionId));
        // A set, since each of the canon's verses is looked up in it once.
        const QSet<QString> present(stored.begin(), stored.end());
        int missing = 0;
        int expected = 0;
        for (const Book& book : canon.books()) {
            // Books marked dc are left out of the count: these two Bibles are only required to
            // hold the others.
            if (book.testament == Testament::dc)
                continue;
            // The list is indexed from 0 and chapters count from 1, so index 2 of JHN with v = 16
            // becomes the key `JHN.3.16`, the same form the query builds.
            for (qsizetype c = 0; c < book.versesPerChapter.size(); ++c) {
                for (qint64 v = 1; v <= book.versesPerChapter[c]; ++v) {
                    ++expected;
                    missing += present.contains(QStringLiteral("%1.%2.%3").arg(book.id).arg(c + 1).arg(v)) ? 0 : 1;
                }
            }
        }
        // Proves that the loops ran over the whole canon. Had it loaded empty, nothing would be
        // looked up and `missing` would be 0 as well.
        EXPECT_EQ(expected, 31102);
        EXPECT_EQ(missing, 0) << versionId.toStdString();
        EXPECT_TRUE(query(QStringLiteral("SELECT text FROM verse WHERE versionId = '%1' AND bookId = 'JHN' AND "
                                         "chapter = 3 AND verse = 16")
                              .arg(versionId))
                        .value(0)
                        .contains(QStringLiteral("For God so loved the world")))
            << versionId.toStdString();
    }
    // The library keeps its own copy of the EPUB, named after the version id and equal to the
    // source byte for byte.
    EXPECT_EQ(TestSupport::readFile(m_root + QStringLiteral("/epubs/eng-kjv.epub")), TestSupport::readFile(kjv));
    // The full-text index has to cover the same verses as the table. The prefix search finds words
    // that begin with `shepherd`, and LIKE ignores ASCII case, so both count verses with shepherd,
    // Shepherds and the like, across both versions.
    EXPECT_EQ(
        query(QStringLiteral("SELECT count(*) FROM verse_fts WHERE verse_fts MATCH 'shepherd*'")).value(0).toInt(),
        query(QStringLiteral("SELECT count(*) FROM verse WHERE text LIKE '%shepherd%'")).value(0).toInt());

    // Same file, same library, without the flag: it is refused with the id of the installed
    // version, and the exit status is 1.
    const auto again = run({ kjv });
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(QString::fromUtf8(again.out),
        QStringLiteral("eng-kjv.epub: FAILED \u2014 This EPUB is already installed (eng-kjv).\n"));

    // With the flag the duplicate goes in beside the first under a new id ending in -2, with its
    // own copy of the EPUB. The list of ids further down shows that nothing was replaced.
    const auto allowed = run({ QStringLiteral("--reimport"), kjv });
    EXPECT_EQ(allowed.exitCode, 0) << allowed.out.constData();
    expectHeader(lines(allowed.out).value(0), QStringLiteral("eng-kjv.epub"), QStringLiteral("eng-kjv-2"),
        QStringLiteral("KJV"), QStringLiteral("ebible"));
    EXPECT_TRUE(QFileInfo(m_root + QStringLiteral("/epubs/eng-kjv-2.epub")).isFile());
    EXPECT_EQ(query(QStringLiteral("SELECT id FROM version ORDER BY id")),
        QStringList({ QStringLiteral("eng-kjv"), QStringLiteral("eng-kjv-2"), QStringLiteral("pg10-images-3") }));
}

// The bad files stand between two good ones, so the test shows both that a failure does not end
// the run and that results come out in the order of the arguments.
TEST_F(HeadlessImport, FailedFilesAreReportedAndTheOthersStillImport)
{
    // The two samples are made with different arguments so that the second is not taken for a
    // duplicate of the first.
    const QString first = writeBible(QStringLiteral("first.epub"), MiniBible::sample(QStringLiteral("one")));
    const QString last = writeBible(QStringLiteral("last.epub"), MiniBible::sample(QStringLiteral("two")));
    QFile text(m_dir->filePath(QStringLiteral("notes.epub")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just some notes");
    text.close();
    // A path relative to the process's folder is read from there.
    const QString relative = QDir::current().relativeFilePath(last);

    const auto result = run({ first, text.fileName(), m_dir->filePath(QStringLiteral("gone.epub")), relative });
    // One failed file is enough for status 1, even though two others were imported.
    EXPECT_EQ(result.exitCode, 1);
    const QStringList out = lines(result.out);
    const QStringList firstBlock = reportLines(QStringLiteral("first"));
    const QStringList lastBlock = reportLines(QStringLiteral("last"));
    // Each of the four files has one line of its own, and only the two imported ones are followed
    // by a block.
    ASSERT_EQ(out.size(), 4 + firstBlock.size() + lastBlock.size()) << result.out.constData();
    expectHeader(
        out[0], QStringLiteral("first.epub"), QStringLiteral("first"), QStringLiteral("MB"), QStringLiteral("ebible"));
    EXPECT_EQ(out.mid(1, firstBlock.size()), firstBlock);
    // Steps through the output from here on, past the first header and its block. Each failure
    // takes exactly one line.
    qsizetype next = 1 + firstBlock.size();
    EXPECT_EQ(out[next++],
        QStringLiteral("notes.epub: FAILED \u2014 The file is not a valid EPUB (it isn't a zip archive)."));
    EXPECT_TRUE(out[next++].startsWith(QStringLiteral("gone.epub: FAILED \u2014 ")));
    expectHeader(out[next++], QStringLiteral("last.epub"), QStringLiteral("last"), QStringLiteral("MB"),
        QStringLiteral("ebible"));
    EXPECT_EQ(out.mid(next), lastBlock);
    EXPECT_EQ(query(QStringLiteral("SELECT id FROM version ORDER BY id")),
        QStringList({ QStringLiteral("first"), QStringLiteral("last") }));
}

// Uses a Bible with far too few books so that each optional line of the block appears, and with
// more warnings than the output shows.
TEST_F(HeadlessImport, ReportLinesShowMissingBooksMismatchesAndAtMostTwentyWarnings)
{
    MiniBible::Bible bible = MiniBible::sample();
    // Books without chapters are dropped with a warning each.
    int empty = 0;
    const Canon canon = Canon::loadOrEmpty(TestSupport::resourcesDir());
    for (const Book& book : canon.books()) {
        // 25 is above the limit of 20 printed warnings, so the cut is really put to the test.
        if (empty == 25)
            break;
        // The sample already has these three books with chapters; adding them again without any
        // would make duplicates instead of empty books.
        if (book.id == QStringLiteral("GEN") || book.id == QStringLiteral("EXO") || book.id == QStringLiteral("MAT"))
            continue;
        bible.books.append({ book.id, book.name, {} });
        ++empty;
    }
    const auto result = run({ writeBible(QStringLiteral("sparse.epub"), bible) });
    EXPECT_EQ(result.exitCode, 0) << result.out.constData();
    const ImportReport report = storedReport(QStringLiteral("sparse"));
    ASSERT_GE(report.warnings.size(), 25);
    ASSERT_FALSE(report.missingBooks.isEmpty());
    ASSERT_FALSE(report.chapterMismatches.isEmpty());

    const QStringList out = lines(result.out);
    EXPECT_EQ(out.mid(1), reportLines(QStringLiteral("sparse")));
    // The stored report has at least 25 warnings and the output exactly 20, so what is dropped is
    // dropped in printing only.
    EXPECT_EQ(out.filter(QRegularExpression(QStringLiteral("^  warning: "))).size(), 20);
    EXPECT_TRUE(out.value(1).startsWith(QStringLiteral("  3 books, verse coverage "))) << out.value(1).toStdString();
    EXPECT_EQ(out.value(2), QStringLiteral("  books: GEN(2) EXO(1) MAT(1)"));
    // LEV, NUM and DEU were in the EPUB but had no chapters, so they count as missing like books
    // that were never there.
    EXPECT_TRUE(out.value(3).startsWith(QStringLiteral("  missing: LEV NUM DEU "))) << out.value(3).toStdString();
    EXPECT_TRUE(out.value(4).startsWith(
        QStringLiteral("  chapter mismatches: GEN: 2 chapters (canon 50); EXO: 1 chapters (canon 40)")))
        << out.value(4).toStdString();
}

} // namespace

namespace {

// The good file comes last, so its import shows that the run got past all five refusals before it.
TEST_F(HeadlessImport, PathsThatAreNoRegularFileFailAtOnceAndTheRunGoesOn)
{
    const QString fifo = m_dir->filePath(QStringLiteral("pipe.epub"));
    // Nothing ever opens this pipe for writing, so a plain blocking open for reading would wait
    // forever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(m_dir->path()).mkdir(QStringLiteral("Books")));
    // Sparse: past the byte bound without taking the disk space.
    QFile huge(m_dir->filePath(QStringLiteral("huge.epub")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // 600 * 1024 * 1024 is 629,145,600 bytes, above the 512 MB named in the message.
    ASSERT_TRUE(huge.resize(600LL * 1024 * 1024));
    huge.close();
    const QString good = writeBible(QStringLiteral("good.epub"), MiniBible::sample(QStringLiteral("good")));

    // Reading the device or the pipe would never end: run() fails the test once its limit passes.
    const auto result = run({ QStringLiteral("/dev/zero"), fifo, QString(), m_dir->filePath(QStringLiteral("Books/")),
        huge.fileName(), good });
    EXPECT_EQ(result.exitCode, 1);
    const QStringList out = lines(result.out);
    // Five failures and one header at least. The lines of the good file's block are not counted
    // here.
    ASSERT_GE(out.size(), 6) << result.out.constData();
    // The messages name the file without its folder. The trailing slash of `Books/` is dropped, so
    // the name does not come out empty, and an empty argument is shown as a pair of quotes.
    EXPECT_EQ(out.mid(0, 5),
        QStringList({
            QStringLiteral("zero: FAILED \u2014 Could not read zero: it is not a regular file."),
            QStringLiteral("pipe.epub: FAILED \u2014 Could not read pipe.epub: it is not a regular file."),
            QStringLiteral("\"\": FAILED \u2014 No file was named."),
            QStringLiteral("Books: FAILED \u2014 Could not read Books: it is a folder."),
            QStringLiteral("huge.epub: FAILED \u2014 Could not read huge.epub: it is larger than 512 MB, far more "
                           "than any EPUB Bible."),
        }));
    expectHeader(
        out[5], QStringLiteral("good.epub"), QStringLiteral("good"), QStringLiteral("MB"), QStringLiteral("ebible"));
    // No refused path left a version behind, and the folder listing below shows that none left a
    // file in epubs either.
    EXPECT_EQ(query(QStringLiteral("SELECT id FROM version")), QStringList { QStringLiteral("good") });
    EXPECT_EQ(
        QDir(m_root + QStringLiteral("/epubs")).entryList(QDir::Files), QStringList { QStringLiteral("good.epub") });
}

// A restore the window staged (or a crash left half done) is the window's to finish: an import meanwhile would go into
// the library that is about to be set aside.
TEST_F(HeadlessImport, AStagedRestoreStopsTheImportWithAClearLineAndChangesNothing)
{
    const AppPaths paths(m_root);
    const QString archive = m_dir->filePath(QStringLiteral("b.zip"));
    {
        // Limited to this block so that the test has let go of its database before the binary runs
        // on the same library.
        auto database = *AppDatabase::open(paths);
        ASSERT_TRUE(BackupService(database, paths).backup(archive));
        // This only stages the restore: the library file stays in place until the swap, which is
        // why hasPendingRestore() still holds at the end.
        ASSERT_TRUE(BackupService(database, paths).restore(archive));
    }
    const QString epub = writeBible(QStringLiteral("one.epub"), MiniBible::sample(QStringLiteral("one")));
    const QByteArray epubBytes = TestSupport::readFile(epub);
    // Read after staging, so the comparison below covers just what the import does.
    const QByteArray libraryBytes = TestSupport::readFile(paths.databaseFile());

    const auto result = run({ epub });
    // Status 2 means that the library could not be opened and no file was tried; a file that fails
    // to import gives 1.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out,
        "Could not open library: a restore from a backup has not finished yet. Start Verdanth to finish it, then "
        "import again.\n");
    EXPECT_EQ(TestSupport::readFile(paths.databaseFile()), libraryBytes);
    EXPECT_EQ(TestSupport::readFile(epub), epubBytes);
    EXPECT_TRUE(BackupService::hasPendingRestore(paths));
}

// Runs the swap in the test's own process and starts the import from inside it, so that the two
// are sure to meet. The import has to wait and then succeed, unlike the one above, where no swap
// was under way.
TEST_F(HeadlessImport, AnImportThatMeetsARunningSwapWaitsForItAndGoesIntoTheRestoredLibrary)
{
    const AppPaths paths(m_root);
    const QString archive = m_dir->filePath(QStringLiteral("b.zip"));
    {
        auto database = *AppDatabase::open(paths);
        // The setting marks the two libraries: the backup holds `from-backup`, while the live
        // library is changed to `previous` before the restore is staged. Whichever value is read
        // later tells which library is in place.
        ASSERT_TRUE(database->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("from-backup")));
        ASSERT_TRUE(BackupService(database, paths).backup(archive));
        ASSERT_TRUE(database->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("previous")));
        ASSERT_TRUE(BackupService(database, paths).restore(archive));
    }
    const QString epub = writeBible(QStringLiteral("one.epub"), MiniBible::sample(QStringLiteral("one")));
    const QString lockFile = paths.path(QLatin1String(LibraryLock::kFileName));

    // Driven by hand instead of through run(), since the import must be left running while the
    // swap goes on.
    QProcess import;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XCTestConfigurationFilePath"));
    environment.insert(QStringLiteral("VERDANTH_DATA_DIR"), m_root);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("HOME"), m_dir->path());
    import.setProcessEnvironment(environment);
    // Tells whether the import has the lock file open, by following the links to its open files
    // that Linux keeps under /proc. Having it open does not mean holding the lock: here it means
    // that the import has got as far as asking for it.
    const auto holdsLockFile = [&] {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(import.processId()));
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            if (QFile::symLinkTarget(fds.filePath(fd)) == lockFile)
                return true;
        }
        return false;
    };
    // The import starts while the swap holds the library, and the swap goes on once the import is at its lock.
    BackupService::Environment swap;
    // The hook can be called for more than one change. The first call starts the import; later
    // ones find it running and let the swap continue at once.
    swap.beforeChange = [&](const QString&, const QString&) -> Status {
        if (import.state() != QProcess::NotRunning)
            return {};
        import.start(QStringLiteral(VERDANTH_TEST_BINARY), { QStringLiteral("--import"), epub });
        EXPECT_TRUE(import.waitForStarted());
        EXPECT_EVENTUALLY(holdsLockFile(), 30000);
        return {};
    };
    // Returns after the swap is done, with the hook having run within this call. The inner value
    // is the folder of the library set aside, opened further down to check that it got no version.
    auto swapped = BackupService::completePendingRestore(paths, swap);
    ASSERT_TRUE(swapped && swapped->has_value());
    ASSERT_TRUE(import.waitForFinished(120000));
    const QString out = QString::fromUtf8(import.readAllStandardOutput());
    // Status 0, not 2: once the import gets the lock, the restore is no longer pending.
    EXPECT_EQ(import.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.startsWith(QStringLiteral("one.epub \u2192 "))) << out.toStdString();

    // The Bible is in the restored library, not in the one set aside.
    EXPECT_EQ(query(QStringLiteral("SELECT value FROM setting WHERE key = 'library.defaultVersion'")),
        QStringList { QStringLiteral("\"from-backup\"") });
    // One version here and none in the library set aside: the import opened the database after the
    // swap, not before it.
    EXPECT_EQ(query(QStringLiteral("SELECT count(*) FROM version")), QStringList { QStringLiteral("1") });
    EXPECT_EQ(query(QStringLiteral("SELECT count(*) FROM version"), **swapped + QStringLiteral("/library.sqlite")),
        QStringList { QStringLiteral("0") });
}

// Names as the system keeps them, not all UTF-8 or printable: each imports, or fails, under its own name shown on
// the one line its result starts with (bytes that are not UTF-8 as U+FFFD, control characters escaped).
TEST_F(HeadlessImport, AnyFileNameImportsOrFailsUnderItsOwnName)
{
    // All created cases hold these same bytes, so their names are the only difference between
    // them.
    const QByteArray epub
        = TestSupport::readFile(writeBible(QStringLiteral("source.epub"), MiniBible::sample(QStringLiteral("names"))));
    ASSERT_FALSE(epub.isEmpty());
    const QByteArray folder = QFile::encodeName(m_dir->path()) + '/';
    // 250 letters and the 5 of `.epub` make 255 bytes, the longest name common Linux file systems
    // take. The last case adds one more letter and is too long.
    const QByteArray longest = QByteArray(250, 'n') + ".epub";
    const struct
    {
        // Label for failure messages only; the file's name is in `bytes`.
        const char* name;
        QByteArray bytes;
        // False for the names that must fail: they are passed to the import without a file behind
        // them.
        bool create;
        // The name as printed. A backslash in the name is doubled, so it can't be mistaken for the
        // start of an escape such as `\n`.
        QString shown;
        QString failure; // empty when it imports
    } cases[] = {
        { "Latin-1 bytes", "latin1-\xe9t\xe9.epub", true, QStringLiteral("latin1-\uFFFDt\uFFFD.epub"), {} },
        { "a line feed", "new\nline.epub", true, QStringLiteral("new\\nline.epub"), {} },
        { "a tab, an escape and a backslash", "tab\tesc\x1b\\.epub", true, QStringLiteral("tab\\tesc\\x1b\\\\.epub"),
            {} },
        { "a leading dash", "-dash.epub", true, QStringLiteral("-dash.epub"), {} },
        { "spaces", " two  spaces .epub", true, QStringLiteral(" two  spaces .epub"), {} },
        { "255 bytes", longest, true, QString::fromLatin1(longest), {} },
        { "a missing Latin-1 name", "gone-\xe9.epub", false, QStringLiteral("gone-\uFFFD.epub"),
            QStringLiteral("Could not read gone-\uFFFD.epub: No such file or directory.") },
        { "a missing name with a line feed", "gone\n.epub", false, QStringLiteral("gone\\n.epub"),
            QStringLiteral("Could not read gone\\n.epub: No such file or directory.") },
        { "256 bytes", "n" + longest, false, QLatin1Char('n') + QString::fromLatin1(longest),
            QStringLiteral("Could not read n%1: File name too long.").arg(QString::fromLatin1(longest)) },
    };
    QList<QByteArray> arguments;
    for (const auto& c : cases) {
        if (c.create) {
            const QByteArray path = folder + c.bytes;
            // Plain system calls take the name as bytes, whereas a QString could not carry a lone
            // 0xE9 unchanged. O_EXCL makes the test fail if two cases ever end up with the same
            // name.
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0) << c.name;
            ASSERT_EQ(::write(fd, epub.constData(), size_t(epub.size())), epub.size());
            ::close(fd);
        }
        // Added whether or not the file exists, which keeps the arguments in step with `cases`;
        // the checks below match them by index.
        arguments << folder + c.bytes;
    }
    // The names are the same bytes whatever the locale says the system's encoding is.
    for (const char* locale : { "C", "C.UTF-8" }) {
        SCOPED_TRACE(locale);
        // A fresh library for each locale, so that the count of versions at the end starts from
        // zero.
        m_root = m_dir->filePath(QStringLiteral("lib-") + QLatin1String(locale));
        const QStringList environment { QStringLiteral("VERDANTH_DATA_DIR=") + m_root,
            QStringLiteral("XDG_CONFIG_HOME=") + m_dir->filePath(QStringLiteral("config")),
            QStringLiteral("HOME=") + m_dir->path(), QStringLiteral("LC_ALL=") + QLatin1String(locale),
            QStringLiteral("LANG=") + QLatin1String(locale) };
        // The arguments go through as bytes for the same reason. --reimport is needed because the
        // files are copies of one EPUB and would be refused as duplicates after the first.
        const auto result = TestSupport::runVerdanthWithBytes(
            QList<QByteArray> { "--import", "--reimport" } + arguments, environment, 120000);
        EXPECT_EQ(result.err, QByteArray()) << result.err.constData();
        EXPECT_EQ(result.exitCode, 1);
        QStringList firstLines;
        for (const QString& line : lines(result.out)) {
            // Lines of a block are indented by two spaces, so the others are the first lines. The
            // case with spaces in its name still counts, since that name begins with a single
            // space.
            if (!line.startsWith(QLatin1String("  ")))
                firstLines << line;
        }
        // Also catches a line feed printed as it is: it would split one result over two lines and
        // make the count too high.
        ASSERT_EQ(firstLines.size(), qsizetype(std::size(cases))) << result.out.constData();
        int imported = 0;
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            if (cases[i].failure.isEmpty()) {
                EXPECT_TRUE(firstLines[qsizetype(i)].startsWith(cases[i].shown + QStringLiteral(" \u2192 ")))
                    << firstLines[qsizetype(i)].toStdString();
                ++imported;
            } else {
                EXPECT_EQ(
                    firstLines[qsizetype(i)], cases[i].shown + QStringLiteral(": FAILED \u2014 ") + cases[i].failure);
            }
        }
        // Six of the nine cases import, and each must have become a version of its own.
        EXPECT_EQ(query(QStringLiteral("SELECT count(*) FROM version")), QStringList { QString::number(imported) });
    }
}

// A write that fails for want of space names the file that could not grow. The file size limit stands in for a
// full disk: writes past it fail as they would on one, without a file system of the test's own.
TEST_F(HeadlessImport, AFailedWriteNamesTheFileThatCouldNotGrow)
{
    MiniBible::Bible bible = MiniBible::sample(QStringLiteral("big"));
    // Little in the archive, much in the library: long verses that compress well.
    QStringList verses;
    // A verse repeats 19 or 20 characters 40 times, which makes 760 or 800. Forty verses in each
    // of 50 chapters come to 1,582,000 characters, more than the 1,048,576 bytes the limit allows,
    // before any index is counted.
    for (int verse = 1; verse <= 40; ++verse)
        verses << QStringLiteral("In the beginning %1 ").arg(verse).repeated(40);
    bible.books[0].chapters = QList<QStringList>(50, verses);
    const QString epub = writeBible(QStringLiteral("big.epub"), bible);
    // Keeps the EPUB well below the limit, so that the library's copy of it fits and the database
    // is the file that cannot grow.
    ASSERT_LT(QFileInfo(epub).size(), 200 * 1024);
    // An import without files succeeds and creates the library. Doing it beforehand means that the
    // limited run fails while adding the Bible and not while setting up the database.
    ASSERT_EQ(run({}).exitCode, 0) << "the library is made without a limit";

    // Goes through a shell because the limit must be set in the process that becomes the import.
    // Ignoring XFSZ carries over the exec: without it, the signal would kill the import at the
    // first write past the limit, where now the write returns an error. The binary and the EPUB
    // are passed as $0 and $1, so their paths need no quoting.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XCTestConfigurationFilePath"));
    env.insert(QStringLiteral("VERDANTH_DATA_DIR"), m_root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("HOME"), m_dir->path());
    process.setProcessEnvironment(env);
    // 2048 blocks of 512 bytes: room for the new library, not for the import.
    process.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; ulimit -f 2048; exec \"$0\" --import \"$1\""),
            QStringLiteral(VERDANTH_TEST_BINARY), epub });
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 1);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // Names the database with its full path, after the EPUB the line belongs to. Only the start is
    // compared, so more detail may follow.
    EXPECT_TRUE(out.startsWith(
        QStringLiteral("big.epub: FAILED \u2014 ") + m_root + QStringLiteral("/library.sqlite: disk I/O error")))
        << out.toStdString();
    // The failed import is undone as a whole: the library still opens and has no half-written
    // version.
    EXPECT_EQ(query(QStringLiteral("SELECT count(*) FROM version")), QStringList { QStringLiteral("0") });
}

} // namespace
