/*
 * Drives ImportCenter against a temporary library, a private download folder and a loopback
 * server, and checks its job list, the library revision, the log and the files left behind. Work
 * goes on in the background after importFiles, download, retry or reimport return, so a test keeps
 * the job's id and polls until the expected state appears. The revision goes up by one for an
 * install or a removal and stays put on failure or cancel, which makes it the usual sign that an
 * import has finished. Cancelling, dismissing and destroying the center differ in what happens to
 * the running work, and each has its own test.
 */
#include "Features/Library/ImportCenter.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "ShellTestEnvironment.h"
#include "Support/Eventually.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using State = ImportCenter::Job::State;
using Response = LoopbackHttpServer::Response;
using namespace std::chrono_literals;

// A small collection of retold stories: it imports as a companion edition in a few milliseconds.
const QString kStories = QStringLiteral("companion/retold-stories.epub");

// A library in a fresh folder, a private temporary folder for downloads and a local server.
struct Fixture
{
    // The order of the members matters: the paths below are built from dir, so it is initialised
    // first. It is also destroyed last, after the database and the server.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    // Qt takes its temporary folder from TMPDIR on Unix, so downloads land in this private folder
    // and leftovers() sees those of this test alone.
    ScopedEnv tmp { "TMPDIR", dir->filePath(QStringLiteral("tmp")) };
    // A member so that the folder is created during initialisation, before a job can need it.
    bool made = QDir().mkpath(dir->filePath(QStringLiteral("tmp")));
    AppPaths paths { dir->filePath(QStringLiteral("lib")) };
    std::shared_ptr<AppDatabase> database = *AppDatabase::open(paths);
    LoopbackHttpServer server;

    // The path is a route on the local server and becomes a full address. For "obs-en" the abbrev
    // is "OBS-EN" and the title "Title of obs-en"; the job's name is made of these two. detailsUrl
    // stays unset.
    CatalogEntry entry(const QString& id, const QByteArray& path) const
    {
        CatalogEntry e;
        e.id = id;
        e.title = QStringLiteral("Title of ") + id;
        e.abbrev = id.toUpper();
        e.language = QStringLiteral("English (eng)");
        e.source = QStringLiteral("ebible");
        e.url = server.url(QString::fromLatin1(path)).toString();
        e.license = QStringLiteral("public domain");
        e.versificationScheme = QStringLiteral("kjv");
        return e;
    }

    // Lists downloads still on disk by their name pattern; an empty list means the workers have
    // cleaned up.
    QStringList leftovers() const
    {
        return QDir(dir->filePath(QStringLiteral("tmp"))).entryList({ QStringLiteral("Verdanth-*.epub") }, QDir::Files);
    }

    // Two layers: the query can fail, and a query that succeeds can find no version. Both give
    // false.
    bool installed(const QString& id) const
    {
        auto version = ScriptureRepository(database).version(id);
        return version && version->has_value();
    }
};

// Returns a copy that does not follow later changes, so tests call it again for each look. It
// gives nullopt once the job was dismissed, replaced or removed.
std::optional<ImportCenter::Job> byId(const ImportCenter& center, const QUuid& id)
{
    for (const ImportCenter::Job& job : center.jobs()) {
        if (job.id == id)
            return job;
    }
    return std::nullopt;
}

// A job that is no longer listed counts as Running. Waiting for Failed then runs into the time
// limit instead of passing for a job that has vanished.
State stateOf(const ImportCenter& center, const QUuid& id)
{
    auto job = byId(center, id);
    return job ? job->state : State::Running;
}

// Splits a file into at most the given number of chunks. 100 bytes in 20 pieces give 100 / 20 + 1
// = 6 bytes per chunk and so 17 chunks. The + 1 also keeps the step above zero for a file with
// fewer bytes than pieces, without which the loop would not end.
Response drip(const QString& path, int pieces, int delayMs)
{
    const QByteArray bytes = TestSupport::readFile(path);
    Response response;
    const qsizetype piece = bytes.size() / pieces + 1;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        response.chunks.append(bytes.mid(at, piece));
    response.chunkDelayMs = delayMs;
    return response;
}

} // namespace

TEST(ImportJobs, FileJobsTakeOnlyEpubsAndLogTheirFailure)
{
    Fixture f;
    ImportCenter center(f.database, f.paths);
    // Neither file exists. The extension is compared without regard to case, so Psalms.EPUB
    // becomes a job that fails on reading, while notes.txt is dropped without a job.
    center.importFiles({ f.dir->filePath("Psalms.EPUB"), f.dir->filePath("notes.txt") });
    ASSERT_EQ(center.jobs().size(), 1);
    // A copy taken before any waiting, so the checks below see the job as it was queued.
    const ImportCenter::Job job = center.jobs().first();
    EXPECT_EQ(job.name, "Psalms.EPUB");
    EXPECT_EQ(job.message, "Waiting…");
    EXPECT_FALSE(job.entry);
    ASSERT_EQ_EVENTUALLY(stateOf(center, job.id), State::Failed, 30000);
    const QString message = byId(center, job.id)->message;
    EXPECT_TRUE(message.startsWith("Could not read Psalms.EPUB")) << message.toStdString();
    EXPECT_TRUE(ShellTestEnvironment::logText().contains("[ERROR] Import Psalms.EPUB: " + message + "\n"));

    // A file job is not retried; unknown ids change nothing.
    center.retry(job.id);
    center.cancel(QUuid::createUuid());
    center.retry(QUuid::createUuid());
    center.dismiss(QUuid::createUuid());
    ASSERT_EQ(center.jobs().size(), 1);
    // The id is what shows that nothing was retried: a retry would have put a new job with a new
    // id in its place.
    EXPECT_EQ(center.jobs().first().id, job.id);
    EXPECT_EQ(center.jobs().first().state, State::Failed);

    EXPECT_EQ(ImportCenter::epubType(), "application/epub+zip");
    // Both spellings are needed because file name patterns can be case sensitive.
    EXPECT_TRUE(ImportCenter::epubFileFilter().contains("*.epub"));
    EXPECT_TRUE(ImportCenter::epubFileFilter().contains("*.EPUB"));
}

// Files handed over together that are installed already share one row that names them all; other failures keep
// their own rows, and duplicates handed over apart stay apart.
TEST(ImportJobs, ABatchsDuplicatesShareOneRow)
{
    Fixture f;
    ImportCenter center(f.database, f.paths);
    const QByteArray stories = TestSupport::readFile(TestSupport::fixture(kStories));
    // The file closes when the lambda returns, so its bytes are on disk before the center gets the
    // name.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(f.dir->filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    center.importFiles({ write(QStringLiteral("stories.epub"), stories) });
    // The first copy must be installed before the batch starts; otherwise one of the batch could
    // be the one that installs.
    ASSERT_EQ_EVENTUALLY(center.libraryRevision(), 1, 30000);
    const QString installedId = center.lastChangedVersionId().value_or(QString());

    QStringList batch;
    QStringList expectedNames;
    for (int i = 1; i <= 15; ++i) {
        // Zero padding gives copy-01 to copy-15, so sorting by text matches the order of the
        // numbers in the comparison below.
        expectedNames << QStringLiteral("copy-%1.epub").arg(i, 2, 10, QLatin1Char('0'));
        batch << write(expectedNames.last(), stories);
    }
    // Lands between copy-07 and copy-08, so the duplicates do not form one unbroken run.
    batch.insert(7, write(QStringLiteral("broken.epub"), "not a zip"));
    center.importFiles(batch);
    // All 16 jobs must have ended, since the shared row is complete only then.
    ASSERT_EVENTUALLY(std::none_of(center.jobs().cbegin(), center.jobs().cend(),
                          [](const ImportCenter::Job& job) { return job.state == State::Running; }),
        60000);

    // 15 duplicates fold into one row and the broken file keeps its own, which makes two.
    const QList<ImportCenter::Job> rows = center.visibleJobs();
    ASSERT_EQ(rows.size(), 2);
    const auto duplicates = std::find_if(rows.cbegin(), rows.cend(), [](const auto& job) { return job.duplicates; });
    ASSERT_NE(duplicates, rows.cend());
    EXPECT_EQ(duplicates->state, State::Failed);
    EXPECT_EQ(duplicates->name, QStringLiteral("15 files are already installed"));
    ASSERT_EQ(duplicates->details.size(), 15);
    QStringList names;
    for (const QString& line : duplicates->details) {
        EXPECT_TRUE(line.endsWith(QStringLiteral(": This EPUB is already installed (") + installedId + ")."))
            << line.toStdString();
        // A line reads "copy-01.epub: This EPUB is …", so the name is the part before the first ":
        // ".
        names << line.left(line.indexOf(QStringLiteral(": ")));
    }
    // The jobs may finish in another order than they were handed over.
    names.sort();
    EXPECT_EQ(names, expectedNames);
    const auto broken = std::find_if(rows.cbegin(), rows.cend(), [](const auto& job) { return !job.duplicates; });
    ASSERT_NE(broken, rows.cend());
    EXPECT_EQ(broken->name, QStringLiteral("broken.epub"));
    EXPECT_EQ(broken->state, State::Failed);

    // Dismissing the row takes all fifteen away; a duplicate handed over on its own has its own row.
    center.dismiss(duplicates->id);
    // Two separate calls make two batches of one file each, so these duplicates are not joined.
    center.importFiles({ batch.first() });
    center.importFiles({ batch.last() });
    ASSERT_EQ_EVENTUALLY(center.visibleJobs().size(), 3, 30000);
    // The three rows are there as soon as the jobs are queued; their messages are final only when
    // nothing runs any more.
    ASSERT_EVENTUALLY(std::none_of(center.jobs().cbegin(), center.jobs().cend(),
                          [](const ImportCenter::Job& job) { return job.state == State::Running; }),
        30000);
    // Row 0 is still broken.epub. A lone duplicate shows the plain message and keeps its own file
    // name.
    EXPECT_EQ(center.visibleJobs()[1].message, QStringLiteral("This EPUB is already installed (") + installedId + ").");
    EXPECT_EQ(center.visibleJobs()[2].name, QStringLiteral("copy-15.epub"));
}

// A catalogue job downloads, imports under the entry's id, leaves the card at once and the list after the delay.
TEST(ImportJobs, ACatalogueJobInstallsTheEntryAndIsRemovedAfterTheDelay)
{
    Fixture f;
    f.server.route("/stories.epub", Response::file(TestSupport::fixture(kStories)));
    ImportCenter center(f.database, f.paths);
    // Long enough that the finished job is surely still listed when the test looks, however busy the machine.
    center.setRemovalDelay(2s);
    QStringList messages;
    // Collects the message at each change, because a short-lived one such as "Downloading…" could
    // come and go between two polls.
    QObject::connect(&center, &ImportCenter::jobsChanged, &center, [&] {
        if (!center.jobs().isEmpty())
            messages << center.jobs().last().message;
    });
    const CatalogEntry entry = f.entry("obs-en", "/stories.epub");
    const std::optional<QUuid> id = center.download(entry);
    ASSERT_TRUE(id);
    EXPECT_EQ(center.jobs().first().name, "OBS-EN — Title of obs-en");
    EXPECT_EQ(center.jobs().first().entry, entry);
    // A second download of a running entry is refused.
    EXPECT_FALSE(center.download(entry));
    EXPECT_EQ(center.jobs().size(), 1);

    ASSERT_EQ_EVENTUALLY(center.libraryRevision(), 1, 30000);
    EXPECT_EQ(center.lastChangedVersionId(), "obs-en");
    // The two lists part ways here: a finished job leaves visibleJobs() at once, while jobs() and
    // job() still have it until the removal delay is over.
    EXPECT_TRUE(center.visibleJobs().isEmpty());
    ASSERT_TRUE(center.job("obs-en"));
    EXPECT_EQ(center.job("obs-en")->state, State::Done);
    EXPECT_EQ(center.job("obs-en")->versionId, "obs-en");
    EXPECT_TRUE(f.installed("obs-en"));
    auto stored = ScriptureRepository(f.database).version("obs-en");
    // The stored title and source are those of the catalogue entry.
    EXPECT_EQ((*stored)->title, "Title of obs-en");
    EXPECT_EQ((*stored)->source, "ebible");
    EXPECT_TRUE(messages.contains("Downloading…"));
    // The transfer fills the first half of the job's progress, so its final report of 1 shows as
    // 50%.
    EXPECT_TRUE(messages.contains("Downloading 50%"));
    EXPECT_TRUE(messages.contains("Imported"));
    EXPECT_TRUE(f.leftovers().isEmpty());

    // Waits out the removal delay, so the refusal below rests on the installed version and not on
    // a listed job.
    ASSERT_EVENTUALLY(center.jobs().isEmpty(), 30000);
    // Installed now: refused.
    EXPECT_FALSE(center.download(entry));
    EXPECT_TRUE(center.jobs().isEmpty());
    EXPECT_EQ(f.server.userAgents().value(0), "Verdanth/0.1 (Linux)");
}

TEST(ImportJobs, AFailedDownloadIsRetriedAsANewJobAtTheEnd)
{
    Fixture f;
    f.server.route("/broken.epub", Response::text(500, "oops"));
    const QByteArray whole = TestSupport::readFile(TestSupport::fixture(kStories));
    // Half the book under the length of the whole, so the download must notice that bytes are
    // missing.
    Response cut = Response::bytes(200, whole.left(whole.size() / 2));
    cut.declaredLength = whole.size();
    f.server.route("/cut.epub", cut);
    ImportCenter center(f.database, f.paths);
    const CatalogEntry broken = f.entry("broken", "/broken.epub");
    CatalogEntry invalid = f.entry("invalid", "/x");
    // The host contains a space and the port is not a number. download() still returns a job,
    // which then fails with the message for an unreachable server.
    invalid.url = QStringLiteral("http://exa mple.test:port/x");

    // This file does not exist. Its job is the first of four and gives the list an order that the
    // retry can be checked against.
    center.importFiles({ f.dir->filePath("other.epub") });
    const QUuid first = *center.download(broken);
    const QUuid bad = *center.download(invalid);
    const QUuid cutId = *center.download(f.entry("cut", "/cut.epub"));
    ASSERT_EQ_EVENTUALLY(stateOf(center, first), State::Failed, 30000);
    ASSERT_EQ_EVENTUALLY(stateOf(center, bad), State::Failed, 30000);
    ASSERT_EQ_EVENTUALLY(stateOf(center, cutId), State::Failed, 30000);
    EXPECT_EQ(byId(center, first)->message, "Download failed (HTTP 500).");
    EXPECT_EQ(byId(center, bad)->message, "The server could not be reached.");
    // A body cut short is never imported.
    EXPECT_FALSE(f.installed("cut"));
    EXPECT_TRUE(ShellTestEnvironment::logText().contains(
        "[ERROR] Import BROKEN — Title of broken: Download failed (HTTP 500).\n"));

    center.retry(first);
    // Still four: the failed job is taken out and its successor goes to the end under a new id.
    ASSERT_EQ(center.jobs().size(), 4);
    const ImportCenter::Job last = center.jobs().last();
    EXPECT_NE(last.id, first);
    EXPECT_EQ(last.state, State::Running);
    EXPECT_EQ(last.entry, broken);
    EXPECT_FALSE(byId(center, first));
    ASSERT_EQ_EVENTUALLY(stateOf(center, last.id), State::Failed, 30000);

    // download() of an entry whose job failed replaces that job.
    const QUuid again = *center.download(broken);
    EXPECT_EQ(center.jobs().last().id, again);
    // The entry has exactly one job, so the failed one did not stay beside its replacement.
    EXPECT_EQ(std::count_if(center.jobs().cbegin(), center.jobs().cend(),
                  [](const ImportCenter::Job& j) { return j.entry && j.entry->id == "broken"; }),
        1);
    ASSERT_EQ_EVENTUALLY(stateOf(center, again), State::Failed, 30000);
    EXPECT_TRUE(f.leftovers().isEmpty());
    // Failed jobs leave the revision alone.
    EXPECT_EQ(center.libraryRevision(), 0);
}

TEST(ImportJobs, ACancelDuringTheDownloadInstallsNothingAndKeepsTheJobListed)
{
    Fixture f;
    // The first pieces of the book, then nothing: the body never ends, and with no idle time-out to speak of only
    // the cancel can stop the transfer.
    Response endless = drip(TestSupport::fixture(kStories), 20, 100);
    // Keeps 5 of the chunks, about a quarter of the book, under the length of the whole.
    endless.chunks = endless.chunks.mid(0, 5);
    endless.declaredLength = TestSupport::readFile(TestSupport::fixture(kStories)).size();
    endless.stall = true;
    f.server.route("/slow.epub", endless);
    ImportCenter center(f.database, f.paths);
    center.setDownloadIdleTimeout(1h);
    const QUuid id = *center.download(f.entry("slow", "/slow.epub"));
    // The temporary file is made (and held) when the job starts, before the transfer reports itself.
    ASSERT_EVENTUALLY(!f.leftovers().isEmpty(), 30000);
    ASSERT_EQ_EVENTUALLY(byId(center, id)->message, QStringLiteral("Downloading…"), 30000);
    // Read before the cancel, so the check further down can show that progress does not fall back.
    const double progress = byId(center, id)->progress;
    center.cancel(id);
    // The state changes within cancel() itself; no waiting is needed before looking.
    EXPECT_EQ(byId(center, id)->state, State::Cancelled);
    EXPECT_EQ(byId(center, id)->message, "Cancelled");
    // The worker removes its temporary file as it returns, which a body that never ends can only bring about
    // through the cancel.
    ASSERT_EVENTUALLY(f.leftovers().isEmpty(), 60000);
    // Leaves time for reports the worker sent before it stopped; they must not change the state or
    // message of a cancelled job.
    QTest::qWait(300);
    EXPECT_EQ(byId(center, id)->state, State::Cancelled);
    EXPECT_EQ(byId(center, id)->message, "Cancelled");
    EXPECT_GE(byId(center, id)->progress, progress);
    // With the transfer as the first half of the job, a quarter of the body amounts to about
    // 0.125.
    EXPECT_LT(byId(center, id)->progress, 0.5);
    EXPECT_FALSE(f.installed("slow"));
    EXPECT_EQ(center.libraryRevision(), 0);
    // A cancel is not logged as an error. The job's name starts with the abbrev, hence the
    // capitals.
    EXPECT_FALSE(ShellTestEnvironment::logText().contains("Import SLOW"));

    // Retried, the cancelled job is replaced and this time the download runs through.
    f.server.route("/slow.epub", drip(TestSupport::fixture(kStories), 20, 100));
    center.retry(id);
    // retry accepts a cancelled job as well as a failed one, and the list does not grow.
    ASSERT_EQ(center.jobs().size(), 1);
    const QUuid retried = center.jobs().first().id;
    EXPECT_EQ_EVENTUALLY(center.libraryRevision(), 1, 30000)
        << "state " << int(stateOf(center, retried)) << ": "
        << (byId(center, retried) ? byId(center, retried)->message.toStdString() : std::string("gone"));
    EXPECT_TRUE(f.installed("slow"));
    EXPECT_FALSE(ShellTestEnvironment::logText().contains("Import SLOW"));
}

TEST(ImportJobs, ADismissedJobGoesOnAndStillMovesTheRevision)
{
    Fixture f;
    f.server.route("/slow.epub", drip(TestSupport::fixture(kStories), 5, 80));
    ImportCenter center(f.database, f.paths);
    // Counts the signals separately from libraryRevision(), so a signal sent twice for one install
    // would show.
    int revisions = 0;
    QObject::connect(&center, &ImportCenter::libraryRevisionChanged, &center, [&] { ++revisions; });
    const QUuid id = *center.download(f.entry("dismissed", "/slow.epub"));
    // Dismissing only takes the job off the list, unlike cancel, which stops its work.
    center.dismiss(id);
    EXPECT_TRUE(center.jobs().isEmpty());
    ASSERT_EQ_EVENTUALLY(center.libraryRevision(), 1, 30000);
    EXPECT_EQ(revisions, 1);
    EXPECT_EQ(center.lastChangedVersionId(), "dismissed");
    EXPECT_TRUE(center.jobs().isEmpty());
    EXPECT_TRUE(f.leftovers().isEmpty());
}

TEST(ImportJobs, RemovingDeletesOnlyAFileInsideTheEpubsFolder)
{
    Fixture f;
    ImportCenter center(f.database, f.paths);
    center.importFiles({ TestSupport::fixture(kStories) });
    ASSERT_EQ_EVENTUALLY(center.libraryRevision(), 1, 30000);
    const QString id = *center.lastChangedVersionId();
    // One dereference for the query's result and one for the version found; both rely on the
    // import having finished.
    VersionRecord record = **ScriptureRepository(f.database).version(id);
    ASSERT_TRUE(record.epubPath);
    // epubPath is relative to the library's root, so it is joined to the root before use.
    const QString stored = QDir(f.paths.root()).filePath(*record.epubPath);
    ASSERT_TRUE(QFile::exists(stored));

    // A path from someone else's backup that points outside epubs/: the version goes, the file stays.
    const QString outside = QDir(f.paths.root()).filePath("keep.txt");
    TestSupport::readFile(stored); // the stored copy is readable
    {
        // The inner block closes the file, which writes its content out before the removal.
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    VersionRecord hostile = record;
    // Begins with "epubs/" but resolves to keep.txt in the root, so comparing the start of the raw
    // text would not be enough to keep the file.
    hostile.epubPath = QStringLiteral("epubs/../keep.txt");
    center.remove(hostile);
    // remove() has done its work when it returns, so nothing here polls.
    EXPECT_FALSE(f.installed(id));
    EXPECT_TRUE(QFile::exists(outside));
    // The real copy stays too, because the record handed over named a different file.
    EXPECT_TRUE(QFile::exists(stored));
    EXPECT_EQ(center.libraryRevision(), 2);
    const QString log = ShellTestEnvironment::logText();
    // Both lines appear: refusing to delete the file does not stop the version from being removed.
    EXPECT_TRUE(log.contains("[ERROR] Not deleting the stored EPUB of " + id + ": "));
    EXPECT_TRUE(log.contains("[INFO] Removed version " + id + "\n"));

    // Imported again, then removed with its own path: the copy goes.
    center.importFiles({ TestSupport::fixture(kStories) });
    // The removed version no longer counts as installed, so the same book imports again even
    // though its old copy was left on disk.
    ASSERT_EQ_EVENTUALLY(center.libraryRevision(), 3, 30000);
    record = **ScriptureRepository(f.database).version(*center.lastChangedVersionId());
    const QString copy = QDir(f.paths.root()).filePath(*record.epubPath);
    ASSERT_TRUE(QFile::exists(copy));
    center.remove(record);
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_EQ(center.libraryRevision(), 4);

    // No epubPath: no file touched, still logged and counted.
    VersionRecord bare = record;
    // No version with this id was installed; the removal is still logged and moves the revision.
    bare.id = QStringLiteral("bare");
    bare.epubPath.reset();
    const qsizetype jobs = center.jobs().size();
    center.remove(bare);
    EXPECT_EQ(center.libraryRevision(), 5);
    EXPECT_EQ(center.lastChangedVersionId(), "bare");
    EXPECT_TRUE(ShellTestEnvironment::logText().contains("[INFO] Removed version bare\n"));
    EXPECT_EQ(center.jobs().size(), jobs); // a removal is no job
}

TEST(ImportJobs, ReimportKeepsTheVersionId)
{
    Fixture f;
    ImportCenter center(f.database, f.paths);
    center.importFiles({ TestSupport::fixture(kStories) });
    ASSERT_EQ_EVENTUALLY(center.libraryRevision(), 1, 30000);
    const VersionRecord record = **ScriptureRepository(f.database).version(*center.lastChangedVersionId());
    // The same book handed to importFiles would be refused as already installed. Re-importing from
    // its record goes through and replaces the version under the same id.
    const QUuid id = center.reimport(record);
    EXPECT_EQ(byId(center, id)->name, "Re-import " + record.abbrev);
    ASSERT_EQ_EVENTUALLY(center.libraryRevision(), 2, 30000);
    EXPECT_EQ(center.lastChangedVersionId(), record.id);
}

// Destroying the center while a download stalls: the work is stopped and waited for, nothing is left behind.
TEST(ImportJobs, DestroyingTheCenterMidJobStopsItsWork)
{
    Fixture f;
    Response stall = Response::bytes(200, QByteArray(70000, 'x'));
    // More than 64 KiB, below which a download reports only at its end. Progress therefore rises
    // above 0 before the stall, and the wait below depends on that.
    stall.declaredLength = 1000000;
    stall.stall = true;
    f.server.route("/stall.epub", stall);
    // Held by pointer so that the test can destroy the center at a chosen moment and look at what
    // remains.
    auto center = std::make_unique<ImportCenter>(f.database, f.paths);
    // Far longer than any machine takes to stop a transfer: destroying the center must not wait it out.
    constexpr auto kIdle = 5min;
    center->setDownloadIdleTimeout(kIdle);
    const QUuid stalled = *center->download(f.entry("stalled", "/stall.epub"));
    center->importFiles({ TestSupport::fixture(kStories) });
    ASSERT_EVENTUALLY(!f.leftovers().isEmpty(), 30000);
    // Once its body is being written, another process starting meanwhile leaves the running download alone.
    ASSERT_EVENTUALLY(byId(*center, stalled) && byId(*center, stalled)->progress > 0, 30000);
    // The return value is the number of files removed; 0 means the file held by the running
    // download was left alone.
    EXPECT_EQ(ImportCenter::removeAbandonedDownloads(f.dir->filePath(QStringLiteral("tmp"))), 0);
    EXPECT_FALSE(f.leftovers().isEmpty());
    QElapsedTimer clock;
    clock.start();
    center.reset();
    // The limit is 150 seconds, half the idle time, so a center that sat out the stall would fail
    // here.
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(kIdle / 2).count());
    // Checked without polling: the destructor returns only after the workers have ended and
    // deleted their files.
    EXPECT_TRUE(f.leftovers().isEmpty());
    EXPECT_FALSE(f.installed("stalled"));
    QTest::qWait(50); // reports queued to the destroyed center are dropped
}

TEST(ImportJobs, AStalledDownloadTimesOut)
{
    Fixture f;
    Response stall = Response::bytes(200, QByteArray(1000, 'x'));
    // 1000 of 1000000 bytes arrive and the connection stays open, so the job can end only through
    // the 300 ms idle time.
    stall.declaredLength = 1000000;
    stall.stall = true;
    f.server.route("/stall.epub", stall);
    ImportCenter center(f.database, f.paths);
    center.setDownloadIdleTimeout(300ms);
    const QUuid id = *center.download(f.entry("stalled", "/stall.epub"));
    // Running out of time counts as a failure, not as a cancel.
    ASSERT_EQ_EVENTUALLY(stateOf(center, id), State::Failed, 30000);
    EXPECT_TRUE(byId(center, id)->message.contains("timed out")) << byId(center, id)->message.toStdString();
    EXPECT_TRUE(f.leftovers().isEmpty());
}
