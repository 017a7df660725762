/*
 * Tests the model behind the library settings pane and the content shown for an import report,
 * with no widgets involved. Model tests build an import center and a model on one database, call
 * reload() to fill the rows, then trigger an action and read back the model, the database or the
 * center's jobs. Tests that change data use a temporary library of their own; those on the
 * imported Bibles share one library across tests and must only read it. The report tests turn a
 * version record into plain rows and sections and compare them as text.
 */
#include "Features/Library/LibrarySettingsModel.h"

#include "LibraryFixtures.h"

#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Scripture/ImportReport.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Library/ImportReportContent.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Kind = LibrarySettingsModel::Action::Kind;

// An empty library of its own with an import center whose file imports fail at once.
struct Empty
{
    // Members are initialised from top to bottom and destroyed from bottom to top, and the later
    // ones take the earlier ones as arguments. The folder therefore has to stay first: it must
    // exist before the database opens in it and outlive the center and the model that work there.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppPaths paths { dir->filePath(QStringLiteral("lib")) };
    std::shared_ptr<AppDatabase> database = *AppDatabase::open(paths);
    // The replaced function stands in for imports of chosen files only. A re-import goes through
    // this same center and still succeeds, as a test further down shows.
    ImportCenter center { database, paths,
        [](const QString&, const ImportCenter::Progress&, const std::atomic_bool&) -> Result<QString> {
            return fail(QStringLiteral("not in this test"));
        } };
    LibrarySettingsModel model { database, center, paths };

    // Imports with EPUBImporter directly and not through the center, so the version is stored when
    // this returns, no job is listed and the center's revision does not move. The model is not
    // told either: callers run reload() before they look at its rows.
    VersionRecord importStories()
    {
        const EPUBImporter importer(database, paths, Canon::shared());
        auto imported = importer.importEPUB(TestSupport::fixture(QStringLiteral("companion/retold-stories.epub")), {});
        // A fatal ASSERT cannot stand here, as it returns without a value and this function
        // returns a record.
        EXPECT_TRUE(imported);
        return imported->version;
    }
};

// The default QLocale belongs to the whole process, and sizes are formatted with it. Without this
// fixture a machine set to German would write "4,2 MB" and fail the patterns below, which expect a
// point.
class EnglishLocale : public testing::Test
{
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

using LibraryPane = EnglishLocale;

// LibraryPane is just another name for EnglishLocale; it gives the tests their suite name while
// the fixture code stays the same.
TEST_F(LibraryPane, ListsTheRealBiblesWithBooksSizesAndTheDefault)
{
    // This library is shared with other tests, which count on two versions and on eng-kjv as the
    // default. Selecting a row and opening a report change only the model, so nothing here is
    // written back.
    Bibles& bibles = Bibles::shared();
    ImportCenter center(bibles.database, bibles.paths);
    LibrarySettingsModel model(bibles.database, center, bibles.paths);
    EXPECT_TRUE(model.versions().empty()) << "nothing is read at construction";
    model.reload();

    ASSERT_EQ(model.versions().size(), 2u);
    EXPECT_LT(model.versions()[0].title, model.versions()[1].title);
    const VersionRecord kjv = *model.version(QStringLiteral("eng-kjv"));
    const VersionRecord gutenberg = *model.version(bibles.gutenbergId);
    EXPECT_EQ(model.bookCount(kjv.id), 80);
    EXPECT_EQ(model.bookCount(gutenberg.id), 66);
    EXPECT_EQ(model.defaultId(), QStringLiteral("eng-kjv"));

    // The pattern fixes the visible shape independently of Qt, while the comparison in the loop
    // fixes the value. The SI format divides by 1000: 4,200,000 bytes read "4.2 MB", where the
    // binary format would give "4.0 MiB".
    const QRegularExpression megabytes(QStringLiteral("^\\d+\\.\\d MB$"));
    for (const VersionRecord& version : model.versions()) {
        const QString size = model.size(version);
        EXPECT_TRUE(megabytes.match(size).hasMatch()) << size.toStdString();
        const qint64 bytes = QFileInfo(bibles.paths.path(*version.epubPath)).size();
        EXPECT_EQ(size, QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat));
    }

    // The default's own "Set as Default" is disabled; the menu and the bar offer the same four actions.
    const QList<LibrarySettingsModel::Action> expected {
        { Kind::ImportReport, QStringLiteral("Import Report\u2026") },
        { Kind::SetAsDefault, QStringLiteral("Set as Default"), false },
        { Kind::Reimport, QStringLiteral("Re-import") },
        { Kind::Remove, QStringLiteral("Remove\u2026"), true, true },
    };
    EXPECT_EQ(model.actions(kjv), expected);
    EXPECT_TRUE(model.actions(gutenberg)[1].enabled);

    model.setSelection(gutenberg.id);
    EXPECT_EQ(model.selected()->id, gutenberg.id);
    // The action works on the version passed in, not on the selection, and opening a report only
    // records which version it is for.
    model.trigger(Kind::ImportReport, gutenberg);
    EXPECT_EQ(model.reportVersion()->id, gutenberg.id);
    model.closeReport();
    EXPECT_FALSE(model.reportVersion());
}

TEST_F(LibraryPane, SizeIsADashWithoutAReadableStoredCopy)
{
    Empty library;
    LibrarySettingsModel& model = library.model;
    VersionRecord version;
    version.id = QStringLiteral("x");
    EXPECT_EQ(model.size(version), QStringLiteral("\u2014"));
    // In turn: a file that is not there, a path that leaves the library folder and comes back, a
    // file name directly in that folder, an absolute path, and a folder in place of a file. The
    // root is "lib", so the second and third resolve to the same place.
    for (const char* stored :
        { "epubs/gone.epub", "../lib/library.sqlite", "library.sqlite", "/etc/passwd", "epubs" }) {
        version.epubPath = QLatin1String(stored);
        EXPECT_EQ(model.size(version), QStringLiteral("\u2014")) << stored;
    }
}

TEST_F(LibraryPane, SetAsDefaultMovesTheMarkerOnlyWhenTheRowWasWritten)
{
    Empty library;
    const VersionRecord stories = library.importStories();
    library.model.reload();
    // Importing does not choose a default by itself; the id stays empty until the setting is
    // written.
    EXPECT_FALSE(library.model.defaultId());
    QSignalSpy moved(&library.model, &LibrarySettingsModel::defaultChanged);
    library.model.trigger(Kind::SetAsDefault, stories);
    EXPECT_EQ(library.model.defaultId(), stories.id);
    // The first star unwraps the result of the read, the second the optional value of the row.
    // Reading the database directly shows that the marker was stored and not just kept in the
    // model.
    EXPECT_EQ(**library.database->setting<QString>(QStringLiteral("library.defaultVersion")), stories.id);
    EXPECT_EQ(moved.count(), 1);
    EXPECT_FALSE(library.model.actions(stories)[1].enabled);

    // The write fails: neither the row nor the marker moves.
    ASSERT_TRUE(library.database->writer().write([](SqliteConnection& c) {
        return c.exec(QStringLiteral("CREATE TRIGGER frozen BEFORE UPDATE ON setting BEGIN "
                                     "SELECT RAISE(ABORT, 'settings are frozen'); END"));
    }));
    VersionRecord other = stories;
    other.id = QStringLiteral("other");
    library.model.trigger(Kind::SetAsDefault, other);
    EXPECT_EQ(library.model.defaultId(), stories.id);
    EXPECT_EQ(**library.database->setting<QString>(QStringLiteral("library.defaultVersion")), stories.id);
}

TEST_F(LibraryPane, RemovalWaitsForConfirmationAndReloadsAfterIt)
{
    Empty library;
    const VersionRecord stories = library.importStories();
    // Written before reload(), which is when the model picks up the default.
    ASSERT_TRUE(library.database->setSetting(QStringLiteral("library.defaultVersion"), stories.id));
    library.model.reload();
    library.model.setSelection(stories.id);

    // Triggering Remove only asks. The version stays stored until confirmRemoval(), and
    // cancelRemoval() drops the question, as the read from the repository confirms.
    library.model.trigger(Kind::Remove, stories);
    EXPECT_EQ(library.model.removalTitle(), QStringLiteral("Remove %1?").arg(stories.title));
    library.model.cancelRemoval();
    EXPECT_FALSE(library.model.removing());
    EXPECT_TRUE(ScriptureRepository(library.database).version(stories.id)->has_value());

    library.model.trigger(Kind::Remove, stories);
    // The removal is finished when this call returns, so the checks that follow need no wait.
    library.model.confirmRemoval();
    EXPECT_FALSE(library.model.removing());
    EXPECT_TRUE(library.model.versions().empty()) << "the removal's new revision reloads the table";
    // The selection is a plain id and survives the removal, while selected() looks that id up
    // among the rows and finds nothing.
    EXPECT_EQ(library.model.selection(), stories.id);
    EXPECT_FALSE(library.model.selected());
    // The setting row stays, naming a version that is gone: no row shows "Default".
    EXPECT_EQ(**library.database->setting<QString>(QStringLiteral("library.defaultVersion")), stories.id);
}

// A version whose stored copy is gone says so, and its Re-import asks for the file and imports it under the same id.
TEST_F(LibraryPane, AVersionWithoutItsStoredCopyIsReimportedFromAChosenFile)
{
    Empty library;
    const VersionRecord stories = library.importStories();
    const QString stored = library.paths.path(*stories.epubPath);
    const QString original = library.dir->filePath(QStringLiteral("original.epub"));
    // The copy has to come before the removal, because it is the file the picker hands back later.
    ASSERT_TRUE(QFile::copy(stored, original));
    ASSERT_TRUE(QFile::remove(stored));
    library.model.reload();
    ASSERT_TRUE(library.model.isFileMissing(stories));
    // The ellipsis announces that a file will be asked for. Once the stored copy is back the title
    // loses it, as the last line of this test checks.
    EXPECT_EQ(library.model.actions(stories)[2], (LibrarySettingsModel::Action { Kind::Reimport, "Re-import\u2026" }));

    QString answer;
    int asked = 0;
    // The picker captures answer by reference, so the test changes its reply without installing
    // another one. An empty string, as at first, means that the user chose nothing.
    library.model.setReimportFilePicker([&](const VersionRecord& version) {
        EXPECT_EQ(version.id, stories.id);
        ++asked;
        return answer;
    });
    library.model.trigger(Kind::Reimport, stories);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(library.center.jobs().isEmpty()) << "no file chosen, no job";

    answer = original;
    library.model.trigger(Kind::Reimport, stories);
    ASSERT_EQ(library.center.jobs().size(), 1);
    EXPECT_EQ(library.center.jobs()[0].name, QStringLiteral("Re-import ") + stories.abbrev);
    // The re-import runs as a job, so the test waits for the revision to go from 0 to 1. The
    // direct import at the start did not count towards it.
    ASSERT_EQ_EVENTUALLY(library.center.libraryRevision(), 1, 30000);
    EXPECT_EQ(library.center.lastChangedVersionId(), stories.id);
    EXPECT_EQ(TestSupport::readFile(stored), TestSupport::readFile(original));
    // No reload() is called here: the model follows the center's new revision by itself. The count
    // of one row then shows that the version was replaced and not added a second time.
    EXPECT_FALSE(library.model.isFileMissing(stories));
    EXPECT_EQ(library.model.versions().size(), 1u);
    EXPECT_EQ(library.model.actions(stories)[2].title, QStringLiteral("Re-import"));
}

TEST_F(LibraryPane, ChosenFilesBecomeOneJobEach)
{
    Empty library;
    library.model.importFiles({});
    EXPECT_TRUE(library.center.jobs().isEmpty());
    // None of these paths exists, yet each gets its job as soon as the call returns. The name is
    // the last part of the path, and the capital extension is accepted too.
    library.model.importFiles(
        { QStringLiteral("/a/one.epub"), QStringLiteral("/a/two.EPUB"), QStringLiteral("/a/3.epub") });
    ASSERT_EQ(library.center.jobs().size(), 3);
    EXPECT_EQ(library.center.jobs()[0].name, QStringLiteral("one.epub"));
    EXPECT_EQ(library.center.jobs()[2].name, QStringLiteral("3.epub"));
}

TEST(ImportReportSheet, TheKjvReportShowsItsBooksCoverageAndMismatch)
{
    const VersionRecord kjv = **ScriptureRepository(Bibles::shared().database).version(QStringLiteral("eng-kjv"));
    const ImportReportContent content = ImportReportContent::of(kjv);
    EXPECT_EQ(content.heading, kjv.title + QStringLiteral(" (KJV)"));
    ASSERT_TRUE(content.hasReport);
    ASSERT_EQ(content.summary.size(), 5);
    EXPECT_EQ(content.summary[1], (ImportReportContent::Row { "Books", "80" }));
    EXPECT_EQ(content.summary[2], (ImportReportContent::Row { "Verse coverage", "99.1%" }));
    EXPECT_EQ(content.summary[3], (ImportReportContent::Row { "Verse-level", "Yes" }));
    // Only the parser version is compared, since the seconds after it depend on the import run.
    EXPECT_TRUE(content.summary[4].value.startsWith(QStringLiteral("v1, "))) << content.summary[4].value.toStdString();
    EXPECT_EQ(content.books.size(), 80);
    // Looked up by title, because sections with nothing to list are left out and positions shift
    // with the report.
    const auto mismatches = std::find_if(content.sections.cbegin(), content.sections.cend(),
        [](const auto& s) { return s.title == QStringLiteral("Chapter counts differing from canon"); });
    ASSERT_NE(mismatches, content.sections.cend());
    EXPECT_EQ(mismatches->body, kjv.report()->chapterMismatches.join(u'\n'));
    EXPECT_FALSE(mismatches->body.isEmpty());
}

// Stores the report as JSON text in the record, so the tests below also cover decoding it again.
VersionRecord withReport(const ImportReport& report)
{
    VersionRecord version;
    version.title = QStringLiteral("Sample");
    version.abbrev = QStringLiteral("SMP");
    version.importReport = QString::fromUtf8(QJsonDocument(report.toJson()).toJson());
    return version;
}

TEST(ImportReportSheet, FormatsNumbersAndListsAsTheReportStoresThem)
{
    ImportReport report;
    report.profile = QStringLiteral("ebible");
    report.parserVersion = 1;
    // The Books row shows this stored number: the summary says 3 although only one book is listed
    // below.
    report.booksFound = 3;
    report.verseCoverage = 0.5;
    report.verseLevel = false;
    report.durationSeconds = 1.5;
    report.importedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    // The four numbers pair up as found and expected, first chapters and then verses: 49 and 50
    // become "49 / 50", 1500 and 1533 become "1500 / 1533".
    report.books = { { "GEN", "Genesis", 49, 50, 1500, 1533 } };

    ImportReportContent content = ImportReportContent::of(withReport(report));
    EXPECT_EQ(content.summary,
        (QList<ImportReportContent::Row> { { "Source layout", "ebible" }, { "Books", "3" },
            { "Verse coverage", "50.0%" }, { "Verse-level", "No (chapter navigation only)" },
            { "Parser", "v1, 1.50 s" } }));
    EXPECT_TRUE(content.sections.isEmpty());
    EXPECT_EQ(content.books, (QList<ImportReportContent::BookRow> { { "Genesis", "49 / 50", "1500 / 1533" } }));

    report.verseCoverage = 1;
    report.missingBooks = { "OBA", "JUD" };
    report.chapterMismatches = { "GEN: 49 chapters (canon 50)", "PSA: 151 chapters (canon 150)" };
    report.frontBackMatter = { "Preface", "Glossary" };
    report.warnings = { "one", "two" };
    report.books.clear();
    content = ImportReportContent::of(withReport(report));
    EXPECT_EQ(content.summary[2].value, QStringLiteral("100.0%"));
    // Missing books and front matter are joined by commas on one line; mismatches and warnings
    // take a line each. The sections keep this order.
    EXPECT_EQ(content.sections,
        (QList<ImportReportContent::Section> { { "Missing books", "OBA, JUD" },
            { "Chapter counts differing from canon", "GEN: 49 chapters (canon 50)\nPSA: 151 chapters (canon 150)" },
            { "Front/back matter (not navigable)", "Preface, Glossary" }, { "Warnings", "one\ntwo" } }));
    EXPECT_TRUE(content.books.isEmpty());
}

TEST(ImportReportSheet, WithoutADecodableReportOnlyTheHeadingShows)
{
    VersionRecord version;
    version.title = QStringLiteral("Plain <b>title</b>");
    version.abbrev = QStringLiteral("P");
    // No report at all, valid JSON whose profile is a number instead of text, and text that is not
    // JSON. They end up alike, and the heading keeps the title's angle brackets as they are.
    for (const std::optional<QString>& stored :
        { std::optional<QString>(), std::optional<QString>("{\"profile\": 3}"), std::optional<QString>("not json") }) {
        version.importReport = stored;
        const ImportReportContent content = ImportReportContent::of(version);
        EXPECT_EQ(content.heading, QStringLiteral("Plain <b>title</b> (P)"));
        EXPECT_FALSE(content.hasReport);
        EXPECT_TRUE(content.summary.isEmpty());
    }
}

} // namespace
