/*
 * Runs the import center with scripted work in place of a real import, and follows its jobs from
 * waiting to done, failed or cancelled. The work runs on other threads, and its reports and
 * results are queued to the center, so the tests wait for a state instead of reading it at once.
 * Semaphores and atomic flags hold the work at a known point while the job list is checked.
 * Whatever the work captures is declared before the center, because the center's destructor waits
 * for work that is still running.
 */
#include "Features/Library/ImportCenter.h"

#include "Core/Store/AppDatabase.h"
#include "ShellTestEnvironment.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>
#include <semaphore>

namespace {

using State = ImportCenter::Job::State;

// Opens a library in a fresh folder for one test.
struct Library
{
    // The members depend on each other in this order: the folder, the paths inside it, the
    // database at those paths. Destruction runs backwards, so this handle to the database is let
    // go before the folder is removed.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppPaths paths { dir->filePath(QStringLiteral("lib")) };
    std::shared_ptr<AppDatabase> database = *AppDatabase::open(paths);
};

// Work that records what it was given and waits for the test to let it finish.
struct ScriptedWork
{
    std::mutex mutex;
    QStringList paths;
    bool ranOnMainThread = false;
    // Starts at zero, so each piece of work blocks until the test gives it a permit. A test has to
    // release one per job, or the center waits for that job without end.
    std::counting_semaphore<16> release { 0 };

    ImportCenter::ImportWork work(std::function<Result<QString>(const QString&)> outcome)
    {
        // The returned function keeps a pointer to this object, so the object must outlive the
        // center that runs it.
        return [this, outcome](const QString& path, const ImportCenter::Progress& progress,
                   const std::atomic_bool&) -> Result<QString> {
            {
                // Several jobs can run this at the same time, so the records they share are
                // locked.
                std::lock_guard lock(mutex);
                paths << path;
                ranOnMainThread |= QThread::currentThread() == qApp->thread();
            }
            progress(0.25, QStringLiteral("Reading"));
            // Tests wait for this second report to know that the work has come as far as the
            // semaphore.
            progress(0.5, QStringLiteral("Parsing"));
            release.acquire();
            return outcome(path);
        };
    }
};

Result<QString> succeed(const QString& path)
{
    // Stands for the id of the installed version: "/books/WEB.epub" gives "web".
    return QFileInfo(path).baseName().toLower();
}

} // namespace

TEST(ImportCenter, StartsOneJobPerEpubAndSkipsOtherFiles)
{
    Library library;
    ScriptedWork scripted;
    ImportCenter center(library.database, library.paths, scripted.work(succeed));
    EXPECT_TRUE(center.jobs().isEmpty());
    EXPECT_EQ(center.libraryRevision(), 0);
    EXPECT_FALSE(center.lastChangedVersionId());

    // Two of the five are taken. The extension is compared without regard to case, "epub" alone
    // has no extension, and "archive.epub.zip" ends in another one.
    center.importFiles({ QStringLiteral("/books/Psalms.EPUB"), QStringLiteral("/books/notes.txt"),
        QStringLiteral("/books/epub"), QStringLiteral("/books/archive.epub.zip"), QStringLiteral("/books/kjv.epub") });
    ASSERT_EQ(center.jobs().size(), 2);
    EXPECT_EQ(center.jobs()[0].name, QStringLiteral("Psalms.EPUB"));
    EXPECT_EQ(center.jobs()[1].name, QStringLiteral("kjv.epub"));
    // No events have been processed since the call, so even if the work has already reported, the
    // jobs still show their first state.
    for (const ImportCenter::Job& job : center.jobs()) {
        EXPECT_EQ(job.state, State::Running);
        EXPECT_EQ(job.progress, 0);
        EXPECT_EQ(job.message, QStringLiteral("Waiting…"));
        EXPECT_FALSE(job.versionId);
    }
    EXPECT_NE(center.jobs()[0].id, center.jobs()[1].id);
    EXPECT_TRUE(center.hasRunningJobs());

    scripted.release.release(2);
    ASSERT_EQ_EVENTUALLY(center.libraryRevision(), 2, 30000);
    EXPECT_FALSE(center.hasRunningJobs());
    std::lock_guard lock(scripted.mutex);
    EXPECT_EQ(scripted.paths.size(), 2);
    EXPECT_TRUE(scripted.paths.contains(QStringLiteral("/books/Psalms.EPUB")));
    EXPECT_FALSE(scripted.ranOnMainThread);
}

TEST(ImportCenter, ReportsProgressThenSuccessAndMovesTheRevision)
{
    Library library;
    ScriptedWork scripted;
    ImportCenter center(library.database, library.paths, scripted.work(succeed));
    std::optional<QString> lastIdWhenRevisionMoved;
    // Reads the id from inside the signal, because a check afterwards could not tell which of the
    // two was set first.
    QObject::connect(&center, &ImportCenter::libraryRevisionChanged, &center,
        [&] { lastIdWhenRevisionMoved = center.lastChangedVersionId(); });

    center.importFiles({ QStringLiteral("/books/WEB.epub") });
    // value(0) gives an empty job when the list is empty, where an index would fail.
    ASSERT_EQ_EVENTUALLY(center.jobs().value(0).message, QStringLiteral("Parsing"), 30000);
    EXPECT_EQ(center.jobs()[0].progress, 0.5);

    scripted.release.release();
    ASSERT_EQ_EVENTUALLY(center.jobs().value(0).state, State::Done, 30000);
    // A copy, since the job is removed from the list some time after it is done.
    const ImportCenter::Job job = center.jobs()[0];
    EXPECT_EQ(job.progress, 1);
    EXPECT_EQ(job.message, QStringLiteral("Imported"));
    EXPECT_EQ(job.versionId, QStringLiteral("web"));
    EXPECT_EQ(center.libraryRevision(), 1);
    EXPECT_EQ(center.lastChangedVersionId(), QStringLiteral("web"));
    EXPECT_EQ(lastIdWhenRevisionMoved, QStringLiteral("web")) << "the id is set before the revision moves";

    // A finished job leaves the list a little later.
    ASSERT_EVENTUALLY(center.jobs().isEmpty(), ImportCenter::kDismissDelayMs + 30000);
}

TEST(ImportCenter, FailureIsLoggedAndShownAndLaterReportsAreIgnored)
{
    Library library;
    std::counting_semaphore<1> release { 0 };
    ImportCenter::Progress lateProgress;
    ImportCenter center(library.database, library.paths,
        [&](const QString&, const ImportCenter::Progress& progress, const std::atomic_bool&) -> Result<QString> {
            // Keeps the callback beyond the end of the work, so that the test can report through
            // it when the job has already failed.
            lateProgress = progress;
            progress(0.3, QStringLiteral("Reading"));
            release.acquire();
            return fail(QStringLiteral("The file is not a valid EPUB."));
        });
    QSignalSpy revision(&center, &ImportCenter::libraryRevisionChanged);

    center.importFiles({ QStringLiteral("/books/Broken.epub") });
    // The permit is kept if the work has not reached the semaphore yet, so the order of the two
    // does not matter.
    release.release();
    ASSERT_EQ_EVENTUALLY(center.jobs().value(0).state, State::Failed, 30000);
    EXPECT_EQ(center.jobs()[0].message, QStringLiteral("The file is not a valid EPUB."));
    EXPECT_EQ(center.jobs()[0].progress, 0.3) << "progress stays where it was";
    EXPECT_EQ(revision.count(), 0);
    EXPECT_TRUE(ShellTestEnvironment::logText().contains(
        QStringLiteral("[ERROR] Import Broken.epub: The file is not a valid EPUB.")));

    lateProgress(0.9, QStringLiteral("Saving"));
    // The report is queued to the center: delivering what is queued shows whether it was applied.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(center.jobs()[0].message, QStringLiteral("The file is not a valid EPUB."));
    EXPECT_EQ(center.jobs()[0].progress, 0.3);
}

TEST(ImportCenter, DestructionAsksRunningWorkToStopAndWaitsForIt)
{
    Library library;
    std::atomic_bool sawCancel = false;
    std::atomic_bool started = false;
    auto center = std::make_unique<ImportCenter>(library.database, library.paths,
        [&](const QString&, const ImportCenter::Progress& progress,
            const std::atomic_bool& cancelled) -> Result<QString> {
            started = true;
            // Only the cancel flag ends this loop, so a destructor that waited without setting it
            // would hang here.
            while (!cancelled)
                QThread::msleep(5);
            progress(0.5, QStringLiteral("Stopping"));
            sawCancel = true;
            return fail(QStringLiteral("Cancelled"));
        });
    center->importFiles({ QStringLiteral("/books/long.epub") });
    // The work must have begun; a job still waiting for a thread might end without ever setting
    // sawCancel.
    ASSERT_EVENTUALLY(started.load(), 30000);
    center.reset();
    // Checked straight after the reset: it is true only if the destructor waited until the work
    // had seen the flag.
    EXPECT_TRUE(sawCancel.load());
    // The work's last report and its end were queued to the center while it lived; delivered now, they would
    // touch the destroyed center and log the failure.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(ShellTestEnvironment::logText().contains(QStringLiteral("long.epub")));
}

// The quit path: every running job is marked cancelled, its work is asked to stop and has ended when the call
// returns, and files that arrive afterwards start nothing.
TEST(ImportCenter, CancelAllWaitsForRunningWorkAndRefusesLaterFiles)
{
    Library library;
    std::atomic_int running = 0;
    std::atomic_int ended = 0;
    ImportCenter center(library.database, library.paths,
        [&](const QString&, const ImportCenter::Progress&, const std::atomic_bool& cancelled) -> Result<QString> {
            ++running;
            while (!cancelled)
                QThread::msleep(5);
            // Keeps the work busy for a while after it has seen the flag, so a call that returned
            // too early would find fewer than two ended.
            QThread::msleep(50);
            ++ended;
            return fail(QStringLiteral("The import was cancelled."));
        });
    center.importFiles({ QStringLiteral("/books/a.epub"), QStringLiteral("/books/b.epub") });
    ASSERT_EQ_EVENTUALLY(running.load(), 2, 30000);

    center.cancelAllAndWait();
    EXPECT_EQ(ended.load(), 2);
    ASSERT_EQ(center.jobs().size(), 2);
    for (const ImportCenter::Job& job : center.jobs()) {
        EXPECT_EQ(job.state, State::Cancelled);
        EXPECT_EQ(job.message, QStringLiteral("The import was cancelled."));
    }
    EXPECT_FALSE(center.hasRunningJobs());

    // Refused on the spot: no job, so nothing for the pool to start later.
    center.importFiles({ QStringLiteral("/books/late.epub") });
    // The two cancelled jobs stay in the list and the late file adds none.
    EXPECT_EQ(center.jobs().size(), 2);
    center.cancelAllAndWait();
    // The counter is never lowered, so it counts every start: still 2 means that no third piece of
    // work began.
    EXPECT_EQ(running.load(), 2);
    EXPECT_TRUE(ShellTestEnvironment::logText().contains(
        QStringLiteral("[INFO] Not importing while quitting: /books/late.epub")));
}

// A cancel that comes after the work's last look at it does not stop the import: the version is installed and
// the revision moves, the job keeps "Cancelled", ignores the work's later reports and leaves the list at once.
TEST(ImportCenter, ACancelTooLateToStopTheWorkStillCountsTheImport)
{
    Library library;
    ScriptedWork scripted;
    ImportCenter center(library.database, library.paths, scripted.work(succeed));
    center.importFiles({ QStringLiteral("/books/Late.epub"), QStringLiteral("/books/Gone.epub") });
    // Both pieces of work now wait at the semaphore, and this scripted work never looks at the
    // cancel flag, so both are sure to succeed.
    ASSERT_EQ_EVENTUALLY(center.jobs().value(0).message, QStringLiteral("Parsing"), 30000);
    ASSERT_EQ_EVENTUALLY(center.jobs().value(1).message, QStringLiteral("Parsing"), 30000);
    const QUuid late = center.jobs()[0].id;
    const QUuid gone = center.jobs()[1].id;

    // A cancelled job stays in the list with its last progress, while a dismissed one leaves it at
    // once even though its work goes on.
    center.cancel(late);
    center.dismiss(gone);
    ASSERT_EQ(center.jobs().size(), 1);
    EXPECT_EQ(center.jobs()[0].state, State::Cancelled);
    EXPECT_EQ(center.jobs()[0].message, QStringLiteral("Cancelled"));
    EXPECT_EQ(center.jobs()[0].progress, 0.5);

    scripted.release.release(2);
    // Both imports count, the dismissed one included.
    ASSERT_EQ_EVENTUALLY(center.libraryRevision(), 2, 30000);
    EXPECT_TRUE(center.jobs().isEmpty()) << "a cancelled job whose work succeeded leaves at once";
    // The two finish in no fixed order, so either id may be the last.
    EXPECT_TRUE(center.lastChangedVersionId() == QStringLiteral("late")
        || center.lastChangedVersionId() == QStringLiteral("gone"));
}
