/*
 * Checks the import card by driving an ImportCenter and reading the widgets the card builds for
 * its jobs. Downloads go to a loopback server whose replies the test chooses, while file imports
 * run a lambda that blocks on a semaphore, so the test decides when a job moves on. A test starts
 * jobs, looks at the rows, releases permits, then polls with a time limit until the outcome has
 * arrived. The parts of a row are found by object name, so renaming a child widget of the card
 * breaks these tests.
 */
#include "Features/Library/ImportProgressView.h"

#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Features/Library/ClampedLabel.h"
#include "Features/Library/ImportCenter.h"
#include "ShellTestEnvironment.h"
#include "Support/Eventually.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/TestSupport.h"

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <semaphore>

namespace {

using State = ImportCenter::Job::State;
using Response = LoopbackHttpServer::Response;

// A library, a local server and a center whose file imports wait for the test or fail with a given text.
struct Fixture
{
    // Members are destroyed in reverse order: the window goes first and takes its child card
    // along, then the center, and only then the semaphore and failure text that the import
    // function reads, the server, the database and the directory. Anything new that the import
    // function uses belongs above center.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppPaths paths { dir->filePath(QStringLiteral("lib")) };
    std::shared_ptr<AppDatabase> database = *AppDatabase::open(paths);
    LoopbackHttpServer server;
    // Each permit lets one file import go on. It starts at 0, so an import stays running until the
    // test releases it.
    std::counting_semaphore<16> release { 0 };
    QString failure;
    int failureCode = 0;
    ImportCenter center { database, paths,
        [this](const QString& path, const ImportCenter::Progress&, const std::atomic_bool&) -> Result<QString> {
            // The failure text and code are read only after a permit arrives, so a test that sets
            // them before releasing can be sure the import sees them.
            release.acquire();
            if (!failure.isEmpty())
                return fail(failure, failureCode);
            return QFileInfo(path).baseName();
        } };
    QWidget window;
    ImportProgressView* card = new ImportProgressView(&center, &window);

    Fixture()
    {
        window.resize(600, 400);
        window.show();
    }
    // Frees imports that are still waiting, for instance after a failed assertion, before any
    // member goes; otherwise they would stay blocked in acquire(). Eight is more than the three
    // file imports a test here starts on this center.
    ~Fixture() { release.release(8); }

    CatalogEntry entry(const QString& id, const QByteArray& path) const
    {
        CatalogEntry e;
        e.id = id;
        e.title = QStringLiteral("Title of ") + id;
        e.abbrev = id.toUpper();
        e.url = server.url(QString::fromLatin1(path)).toString();
        e.license = QStringLiteral("public domain");
        e.versificationScheme = QStringLiteral("kjv");
        return e;
    }

    QList<QWidget*> rows() const
    {
        // In the order the card lays them out.
        QList<QWidget*> shown;
        for (int i = 0; i < card->layout()->count(); ++i) {
            // Items without a widget, such as spacers, are skipped. isHidden() looks at the row's
            // own flag, so the result doesn't depend on whether its parents are on screen.
            if (QWidget* row = card->layout()->itemAt(i)->widget(); row && !row->isHidden())
                shown << row;
        }
        return shown;
    }
};

// Gives null when the row has no child of that type and name. nameOf() and symbolOf() dereference
// the result at once, so they need a row that has the part.
template <typename T> T* part(QWidget* row, const char* name)
{
    return row->findChild<T*>(QLatin1String(name));
}

// A missing widget counts as not shown, so the negative checks pass whether the card hides a
// button or never builds it.
bool shown(QWidget* widget)
{
    return widget && !widget->isHidden();
}

QString nameOf(QWidget* row)
{
    return part<ClampedLabel>(row, "name")->text();
}

// Compares no pixels: the label carries the name of its symbol in a property.
QString symbolOf(QWidget* row)
{
    return part<QLabel>(row, "symbol")->property("symbolName").toString();
}

} // namespace

TEST(ImportProgressView, DrawsNothingWithoutVisibleJobs)
{
    Fixture f;
    EXPECT_TRUE(f.card->isHidden());
    EXPECT_EQ(f.card->accessibleName(), "Imports");

    // A job that succeeds leaves the card at once, although it stays in the list for a while.
    f.center.importFiles({ QStringLiteral("/books/kjv.epub") });
    // Checked without polling: the card must be showing by the time importFiles() returns, and the
    // job can't finish before the permit below.
    EXPECT_FALSE(f.card->isHidden());
    f.release.release();
    ASSERT_EQ_EVENTUALLY(f.center.libraryRevision(), 1, 30000);
    EXPECT_EQ(f.center.jobs().size(), 1);
    EXPECT_TRUE(f.card->isHidden());
    EXPECT_TRUE(f.rows().isEmpty());
}

TEST(ImportProgressView, ShowsEachStateWithItsSymbolBarAndButtons)
{
    Fixture f;
    // 70,000 bytes without a length, then nothing: the first 64 KiB already read as 100 %.
    Response unknownLength = Response::bytes(200, QByteArray(70000, 'x'));
    unknownLength.framing = Response::Framing::closeDelimited;
    // The stalled reply keeps this download unfinished, so its row stays at one percent while the
    // others are checked.
    unknownLength.stall = true;
    f.server.route("/running.epub", unknownLength);
    f.server.route("/broken.epub", Response::text(500, "no"));

    const QUuid running = *f.center.download(f.entry("running", "/running.epub"));
    const QUuid broken = *f.center.download(f.entry("broken", "/broken.epub"));
    f.failure = QStringLiteral("This EPUB has no readable package document, so none of its books could be found. "
                               "Check that the file is a complete EPUB and not a damaged or partial download.");
    f.center.importFiles({ QStringLiteral("/books/Damaged.epub") });
    // One permit is enough: the first download stalls and the second gets HTTP 500, so only the
    // file import reaches the import function.
    f.release.release();
    // Jobs keep the order they were started in: 0 is the stalled download, 1 the HTTP 500, 2 the
    // file. They settle independently, so all three are awaited before the rows are read.
    ASSERT_EQ_EVENTUALLY(f.center.jobs().value(0).message, QStringLiteral("Downloading 50%"), 30000);
    ASSERT_EQ_EVENTUALLY(f.center.jobs().value(1).state, State::Failed, 30000);
    ASSERT_EQ_EVENTUALLY(f.center.jobs().value(2).state, State::Failed, 30000);
    const QList<QWidget*> rows = f.rows();
    ASSERT_EQ(rows.size(), 3);

    // Running: the accent arrow, the bar at half as its percent says, Cancel only.
    QWidget* row = rows[0];
    EXPECT_EQ(nameOf(row), "RUNNING — Title of running");
    EXPECT_EQ(symbolOf(row), "arrow.down.doc");
    EXPECT_EQ(
        part<QLabel>(row, "symbol")->property("tint").value<QColor>(), f.card->palette().color(QPalette::Highlight));
    ASSERT_TRUE(shown(part<QProgressBar>(row, "progress")));
    // The bar counts in thousandths: 50 % gives 500, just as a progress of 0.7 gives 700 in
    // UpdatesRowsInPlace.
    EXPECT_EQ(part<QProgressBar>(row, "progress")->value(), 500);
    EXPECT_EQ(part<ClampedLabel>(row, "message")->text(), "Downloading 50%");
    EXPECT_TRUE(shown(part<QPushButton>(row, "cancel")));
    EXPECT_EQ(part<QPushButton>(row, "cancel")->text(), "Cancel");
    EXPECT_FALSE(shown(part<QPushButton>(row, "retry")));
    EXPECT_FALSE(shown(part<QToolButton>(row, "dismiss")));

    // A failed catalogue job: the orange triangle, its message, Retry and Dismiss, no bar.
    row = rows[1];
    EXPECT_EQ(symbolOf(row), "exclamationmark.triangle.fill");
    EXPECT_EQ(part<ClampedLabel>(row, "message")->text(), "Download failed (HTTP 500).");
    EXPECT_FALSE(shown(part<QProgressBar>(row, "progress")));
    EXPECT_TRUE(shown(part<QPushButton>(row, "retry")));
    EXPECT_TRUE(shown(part<QToolButton>(row, "dismiss")));
    EXPECT_EQ(part<QToolButton>(row, "dismiss")->accessibleName(), "Dismiss");

    // A failed file import: no Retry, and its long message cut after two lines (laid out as the window does).
    f.card->resize(f.card->sizeForWidth(f.window.width()));
    // Applies the new geometry at once instead of on a later event, so the labels have their final
    // width when shownLines() is read.
    f.card->layout()->activate();
    row = rows[2];
    EXPECT_EQ(symbolOf(row), "exclamationmark.triangle.fill");
    EXPECT_FALSE(shown(part<QPushButton>(row, "retry")));
    EXPECT_TRUE(shown(part<QToolButton>(row, "dismiss")));
    const QStringList lines = part<ClampedLabel>(row, "message")->shownLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…"))) << lines.join('|').toStdString();
    // The maximum applies to the card without its shadow, which adds one margin on the left and
    // one on the right.
    EXPECT_LE(f.card->width(), ImportProgressView::kMaximumWidth + 2 * ImportProgressView::kShadowMargin);

    // Cancel turns the first row into a cancelled one with Retry; Retry puts a new running row last.
    QTest::mouseClick(part<QPushButton>(rows[0], "cancel"), Qt::LeftButton);
    // Read straight after the click, without polling: cancelling has to take effect within the
    // click itself.
    EXPECT_EQ(f.center.jobs()[0].state, State::Cancelled);
    row = f.rows()[0];
    EXPECT_EQ(symbolOf(row), "xmark.circle");
    EXPECT_EQ(part<ClampedLabel>(row, "message")->text(), "Cancelled");
    EXPECT_TRUE(shown(part<QPushButton>(row, "retry")));
    QTest::mouseClick(part<QPushButton>(row, "retry"), Qt::LeftButton);
    // Still three, because the retried job's row replaces the cancelled one. The order is now
    // broken, Damaged, running, so the dismiss click below lands on the broken download.
    ASSERT_EQ(f.rows().size(), 3);
    EXPECT_NE(f.center.jobs().last().id, running);
    EXPECT_EQ(nameOf(f.rows().last()), "RUNNING — Title of running");
    EXPECT_EQ(symbolOf(f.rows().last()), "arrow.down.doc");

    // Dismiss takes a row away; dismissing every job hides the card.
    QTest::mouseClick(part<QToolButton>(f.rows()[0], "dismiss"), Qt::LeftButton);
    EXPECT_FALSE(std::any_of(f.center.jobs().cbegin(), f.center.jobs().cend(),
        [&](const ImportCenter::Job& job) { return job.id == broken; }));
    EXPECT_EQ(f.rows().size(), 2);
    for (const ImportCenter::Job& job : f.center.jobs()) {
        // The retried download is still running at this point, so each job is cancelled before it
        // is dismissed.
        f.center.cancel(job.id);
        f.center.dismiss(job.id);
    }
    EXPECT_TRUE(f.card->isHidden());
}

TEST(ImportProgressView, CutsALongNameToOneLineAndShowsFileNamesAsPlainText)
{
    Fixture f;
    // Read as rich text, the tags would vanish from the shown line, which the check for a leading
    // tag below would catch. The name has no slash, so all of it counts as the file name.
    const QString name = QStringLiteral("<b>A translation with a very long file name that cannot fit on one line "
                                        "of the card<br>.epub");
    f.center.importFiles({ QStringLiteral("/books/") + name });
    ASSERT_EQ(f.rows().size(), 1);
    // Laid out as the window does it.
    f.card->resize(f.card->sizeForWidth(f.window.width()));
    f.card->layout()->activate();
    auto* label = part<ClampedLabel>(f.rows()[0], "name");
    EXPECT_LT(label->width(), ImportProgressView::kMaximumWidth);
    EXPECT_EQ(label->text(), name);
    const QStringList lines = label->shownLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("<b>A translation")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("…")));
    f.release.release();
}

// A progress report replaces only the row's texts and bar: the buttons a user may be pressing stay the same.
TEST(ImportProgressView, UpdatesRowsInPlace)
{
    Fixture f;
    std::counting_semaphore<4> step { 0 };
    // Two stops within one import are needed, so this test has its own center and card, and
    // f.card, which watches f.center, takes no part. The import function holds step by reference,
    // so step is declared first and outlives the center.
    ImportCenter center(f.database, f.paths,
        [&](const QString&, const ImportCenter::Progress& progress, const std::atomic_bool&) -> Result<QString> {
            progress(0.2, QStringLiteral("Reading"));
            // Holds the job at 20 % until the test has looked, so the second report can't overtake
            // the first.
            step.acquire();
            progress(0.7, QStringLiteral("Saving"));
            step.acquire();
            return fail(QStringLiteral("Disk full"));
        });
    // On the stack although it has a parent: declared after f, it is destroyed first and leaves
    // the window's child list, so the window doesn't delete it again.
    ImportProgressView card(&center, &f.window);
    center.importFiles({ QStringLiteral("/books/a.epub") });
    ASSERT_EQ_EVENTUALLY(center.jobs().value(0).message, QStringLiteral("Reading"), 30000);
    QPushButton* cancel = card.findChild<QPushButton*>(QStringLiteral("cancel"));
    ASSERT_TRUE(cancel);
    step.release();
    ASSERT_EQ_EVENTUALLY(center.jobs().value(0).message, QStringLiteral("Saving"), 30000);
    // A rebuilt row would give a different button here, and a press begun on the old one would be
    // lost.
    EXPECT_EQ(card.findChild<QPushButton*>(QStringLiteral("cancel")), cancel);
    EXPECT_EQ(card.findChild<QProgressBar*>(QStringLiteral("progress"))->value(), 700);
    step.release();
    ASSERT_EQ_EVENTUALLY(center.jobs().value(0).state, State::Failed, 30000);
    EXPECT_EQ(card.findChild<ClampedLabel*>(QStringLiteral("message"))->text(), "Disk full");
}

// The files of one hand-over that are installed already take one row, which names them and lists each in its tooltip.
TEST(ImportProgressView, ABatchsDuplicatesShowAsOneRow)
{
    Fixture f;
    f.failure = QStringLiteral("This EPUB is already installed (kjv).");
    // Marks the failures as duplicates; the ordinary failure in the state test above leaves the
    // code at 0.
    f.failureCode = EPUBImporter::kDuplicateError;
    f.center.importFiles({ QStringLiteral("/b/c.epub"), QStringLiteral("/b/a.epub"), QStringLiteral("/b/b.epub") });
    // While they run, the files have a row each; the merging comes only once they have failed.
    ASSERT_EQ(f.rows().size(), 3);
    f.release.release(3);
    ASSERT_EQ_EVENTUALLY(f.rows().size(), 1, 30000);
    ASSERT_EQ_EVENTUALLY(nameOf(f.rows()[0]), QStringLiteral("3 files are already installed"), 30000);
    QWidget* row = f.rows()[0];
    EXPECT_EQ(symbolOf(row), QStringLiteral("exclamationmark.triangle.fill"));
    // Handed over as c, a, b but listed as a, b, c, here and in the tooltip.
    EXPECT_EQ(part<ClampedLabel>(row, "message")->text(), QStringLiteral("a.epub, b.epub, c.epub"));
    EXPECT_EQ(row->toolTip(),
        QStringLiteral("a.epub: This EPUB is already installed (kjv).\nb.epub: This EPUB is already installed "
                       "(kjv).\nc.epub: This EPUB is already installed (kjv)."));
    EXPECT_TRUE(shown(part<QToolButton>(row, "dismiss")));
}
