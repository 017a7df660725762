/*
 * Runs the real program and judges it from outside, by its log, socket, windows, exit status and
 * files on disk. Part of the tests cover the handover between launches: a later launch gets the
 * first one's environment(), finds it through the shared folders, passes its files on and exits.
 * The others start the program on a foreign database, an unusable data root or a relative HOME and
 * check what it shows or leaves on disk. Tests that need a running first instance wait for its
 * socket before they launch a second.
 */
#include "GuiProcess.h"
#include "Core/EPUB/MiniBible.h"
#include "Core/Store/SqliteConnection.h"
#include "Features/ShellTestEnvironment.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"
#include "XvfbServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

TEST(GuiProcess, SecondLaunchHandsItsFilesToTheFirstAndExits)
{
    // Declared before the process, so it is destroyed after it: the program has ended by the time
    // its folder is removed.
    auto dir = TestSupport::makeTempDir();
    GuiProcess first(dir->filePath(QStringLiteral("lib")), { QStringLiteral("VERDANTH_TRACE_LAUNCH=1") });
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForLog(QStringLiteral("window appeared"))) << first.log().toStdString();
    // The window's log line does not show that the socket is there, and the second launch needs it
    // to find this instance.
    ASSERT_EVENTUALLY(first.socketReady(), 30000);
    const QString log = first.log();
    EXPECT_TRUE(log.contains(
        QStringLiteral("[INFO] Opened library at ") + dir->filePath(QStringLiteral("lib/library.sqlite"))));
    // Positions in the log stand for order in time: module loaded, then environment ready, then
    // window appeared. indexOf gives -1 for a missing line, which would pass as "earlier", so each
    // position is first checked to be at least 0.
    const qsizetype ready = log.indexOf(QRegularExpression(QStringLiteral("launch \\+\\d+ ms: environment ready")));
    EXPECT_GE(ready, 0);
    EXPECT_LT(ready, log.indexOf(QStringLiteral("ms: window appeared")));
    const qsizetype loaded = log.indexOf(QStringLiteral("ms: window module loaded"));
    EXPECT_GE(loaded, 0);
    EXPECT_LT(loaded, ready);

    // One real EPUB, one EPUB name without a file and one name of another type, to see each of the
    // three treated differently.
    const QString bible = TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub"));
    const QString missing = dir->filePath(QStringLiteral("some.epub"));
    const QString notes = dir->filePath(QStringLiteral("notes.txt"));
    const auto second = TestSupport::runVerdanth({ bible, missing, notes }, first.environment(), 60000);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out, QByteArray());
    // The log line names all three paths, notes.txt included, so sorting out the other types is
    // left to the receiving instance.
    EXPECT_TRUE(first.waitForLog(QStringLiteral("[INFO] Files from another launch: ")
        + QStringList { bible, missing, notes }.join(QStringLiteral(", "))))
        << first.log().toStdString();
    // Each EPUB becomes an import job of the first instance; other files are passed over.
    EXPECT_TRUE(first.waitForLog(QStringLiteral("[INFO] Imported eng-kjv (ebible)"), 120000))
        << first.log().toStdString();
    // An import that fails is reported under the file's name, and the instance goes on running, as
    // the last check before terminate() shows.
    EXPECT_TRUE(first.waitForLog(QStringLiteral("[ERROR] Import some.epub: "))) << first.log().toStdString();
    EXPECT_FALSE(first.log().contains(QStringLiteral("notes.txt:")));
    EXPECT_EQ(first.log().count(QStringLiteral("Opened library at")), 1) << "the second launch opened no library";
    EXPECT_EQ(first.process().state(), QProcess::Running);

    first.process().terminate();
    EXPECT_TRUE(first.process().waitForFinished(60000));
}

TEST(GuiProcess, SecondLaunchHandsOverANameThatIsNotUtf8)
{
    auto dir = TestSupport::makeTempDir();
    // 0xE9 is "é" in Latin-1. Here a "t" and a "." follow it where UTF-8 would need continuation
    // bytes, so the name is not valid UTF-8.
    const QByteArray name = QFile::encodeName(dir->path()) + "/latin1-\xe9t\xe9.epub";
    const QString written = dir->filePath(QStringLiteral("written.epub"));
    ASSERT_TRUE(MiniBible::write(written, MiniBible::sample(QStringLiteral("latin"))));
    // The book is written under a plain name first and renamed through the C library, because a
    // QString path cannot carry these bytes.
    ASSERT_EQ(::rename(QFile::encodeName(written).constData(), name.constData()), 0);
    GuiProcess first(dir->filePath(QStringLiteral("lib")));
    ASSERT_TRUE(first.start());
    ASSERT_EVENTUALLY(first.socketReady(), 30000);

    // Passes the name as raw bytes; a QString argument would already have lost them.
    const auto second = TestSupport::runVerdanthWithBytes({ name }, first.environment(), 60000);
    EXPECT_EQ(second.exitCode, 0);
    // Decoding for the log turns each invalid byte into U+FFFD.
    EXPECT_TRUE(first.waitForLog(QStringLiteral("[INFO] Files from another launch: ") + dir->path()
        + QStringLiteral("/latin1-\uFFFDt\uFFFD.epub")))
        << first.log().toStdString();
    // The successful import is the real proof: a path rebuilt from the text in the log would name
    // no file, so the original bytes must have reached the first instance.
    EXPECT_TRUE(first.waitForLog(QStringLiteral("[INFO] Imported latin1-t ("), 60000)) << first.log().toStdString();
    EXPECT_FALSE(first.log().contains(QStringLiteral("[ERROR] Import "))) << first.log().toStdString();
}

TEST(GuiProcess, AnotherProgramsDatabaseWithAPendingLogIsLeftByteForByte)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->filePath(QStringLiteral("lib"));
    ASSERT_TRUE(QDir().mkpath(root));
    const QStringList names { QStringLiteral("library.sqlite"), QStringLiteral("library.sqlite-shm"),
        QStringLiteral("library.sqlite-wal") };
    {
        // Copied while the other program still has it open: its tables are only in the write-ahead log.
        const QString other = dir->filePath(QStringLiteral("other.sqlite"));
        // The connection has to stay open until the copies are made. When the last one closes,
        // SQLite moves the log's content into the database and deletes the -wal and -shm files.
        auto connection = SqliteConnection::open(other);
        ASSERT_TRUE(connection.ok());
        ASSERT_TRUE((*connection)
                        ->exec(QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE note(id INTEGER PRIMARY KEY, "
                                              "text TEXT); INSERT INTO note VALUES (1, 'kept');"))
                        .ok());
        for (const QString& suffix : { QString(), QStringLiteral("-shm"), QStringLiteral("-wal") })
            ASSERT_TRUE(QFile::copy(other + suffix, root + QStringLiteral("/library.sqlite") + suffix));
    }
    // Each entry is a file's name and its bytes in hex. Comparing two lists therefore also finds
    // added, removed or resized files; entryList sorts by name, which keeps the order stable.
    const auto contents = [&] {
        QStringList found;
        for (const QString& name : QDir(root).entryList({ QStringLiteral("library.sqlite*") }, QDir::Files))
            found << name + QLatin1Char(' ')
                    + QString::fromLatin1(TestSupport::readFile(root + QLatin1Char('/') + name).toHex());
        return found;
    };
    const QStringList before = contents();
    ASSERT_EQ(before.size(), 3);

    GuiProcess gui(root);
    // No file is given to import, so the status and message come from the attempt to open the
    // library.
    const auto imported = TestSupport::runVerdanth({ QStringLiteral("--import") }, gui.environment(), 60000);
    EXPECT_EQ(imported.exitCode, 2);
    EXPECT_EQ(imported.out.toStdString(),
        "Could not open library: " + root.toStdString()
            + "/library.sqlite was made by another program and is not a Verdanth library. It was left unchanged.\n");
    // EXPECT_TRUE on the comparison, rather than EXPECT_EQ, keeps whole databases in hex out of a
    // failure message.
    EXPECT_TRUE(contents() == before) << "after --import";

    ASSERT_TRUE(gui.start());
    // With windows, the same refusal goes to the log instead of standard output.
    EXPECT_TRUE(gui.waitForLog(QStringLiteral("[ERROR] Failed to open library database: "))) << gui.log().toStdString();
    gui.process().terminate();
    EXPECT_TRUE(gui.process().waitForFinished(60000));
    // Compared only after the program has ended, so a write during shutdown would be found too.
    EXPECT_TRUE(contents() == before) << "after a start with windows";
}

TEST(GuiProcess, UnusableRootStillStartsTheApplication)
{
    auto dir = TestSupport::makeTempDir();
    // A regular file stands where a parent folder is needed, so "plain/lib" cannot be created
    // whoever runs the test. Missing permissions would not stop root.
    QFile plain(dir->filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The log cannot live below the plain file either: its socket and its window show that it came up.
    XvfbServer x;
    ASSERT_TRUE(x.isRunning());
    // The display's entries are added after the offscreen default and replace it, so there is a
    // real window to look for.
    GuiProcess process(dir->filePath(QStringLiteral("plain/lib")), x.environment());
    ASSERT_TRUE(process.start());
    ASSERT_EVENTUALLY(process.socketReady(), 30000);
    EXPECT_FALSE(x.waitForWindow(QStringLiteral("Verdanth$"), 60000).isEmpty()) << "no window came up";
    EXPECT_EQ(process.process().state(), QProcess::Running);
}

// Qt would derive the preferences' folder from a relative HOME, below wherever the program was started; the window
// writes its placement there when it closes.
TEST(GuiProcess, RelativeHomeWritesNothingBelowTheCurrentFolder)
{
    auto dir = TestSupport::makeTempDir();
    const struct
    {
        const char* name;
        QString dataRoot;
    } cases[] = {
        { "no data folder: the library is unavailable", QString() },
        { "a data folder of its own", dir->filePath(QStringLiteral("lib")) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The number is 1 for the case without a data folder and 0 for the other, so each case
        // looks into a working folder of its own.
        const QString work = dir->filePath(QStringLiteral("work-") + QString::number(c.dataRoot.isEmpty()));
        ASSERT_TRUE(QDir().mkpath(work));
        XvfbServer x;
        ASSERT_TRUE(x.isRunning());
        // These entries override the HOME and XDG_CONFIG_HOME that GuiProcess sets. An empty XDG
        // variable counts as unset, so its folder would be derived from the relative HOME.
        GuiProcess gui(c.dataRoot,
            x.environment()
                + QStringList { QStringLiteral("HOME=relative/home"), QStringLiteral("XDG_CONFIG_HOME="),
                    QStringLiteral("XDG_DATA_HOME="), QStringLiteral("XDG_CACHE_HOME=") });
        // The child resolves relative paths against this folder, so a stray "relative/home" would
        // turn up here.
        gui.process().setWorkingDirectory(work);
        ASSERT_TRUE(gui.start());
        // The window is up, so closing it has a placement to keep.
        ASSERT_FALSE(x.waitForWindow(QStringLiteral("Verdanth$"), 60000).isEmpty()) << "no window came up";
        ASSERT_EQ(gui.process().state(), QProcess::Running);
        gui.process().terminate();
        // The placement is written while the window closes, so the folder can be judged only after
        // the exit.
        ASSERT_TRUE(gui.process().waitForFinished(30000));
        // Hidden is needed to see names such as .config. Joining the entries makes a failure show
        // what was written.
        EXPECT_EQ(
            QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ').toStdString(), "");
    }
}

// Launches started at the same moment on one data root elect one running instance: exactly one window, every
// other launch hands its file over and ends with status 0, and every file reaches the running one.
TEST(GuiProcess, SimultaneousLaunchesMakeOneWindowAndHandOverEveryFile)
{
    // A race may go wrong only now and then, so it is run five times, each on a new data root
    // where no instance exists yet.
    constexpr int kRounds = 5;
    constexpr int kLaunches = 4;
    auto dir = TestSupport::makeTempDir();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const QString root = dir->filePath(QStringLiteral("lib-%1").arg(round));
        // Shares the data root, runtime folder and preferences with every launch of the round.
        GuiProcess shared(root, { QStringLiteral("VERDANTH_TRACE_LAUNCH=1") });
        // QProcess can be neither copied nor moved, so the vector holds pointers.
        std::vector<std::unique_ptr<QProcess>> launches;
        QStringList files;
        for (int i = 0; i < kLaunches; ++i) {
            // Missing files: each fails quickly as an import and so shows which instance received it.
            files << dir->filePath(QStringLiteral("round-%1-launch-%2.epub").arg(round).arg(i));
            launches.push_back(std::make_unique<QProcess>());
        }
        // All objects exist before the first start, and nothing is waited for between starts, so
        // the launches overlap as closely as possible.
        for (int i = 0; i < kLaunches; ++i)
            GuiProcess::startVerdanth(*launches[i], { files[i] }, shared.environment());

        for (auto& launch : launches)
            ASSERT_TRUE(launch->waitForStarted(60000));
        QDeadlineTimer deadline(60000);
        const auto allFilesArrived = [&] {
            const QString log = shared.log();
            return std::all_of(files.cbegin(), files.cend(), [&](const QString& file) {
                // The name holds the round and the launch, as in "round-0-launch-2.epub:", so one
                // file's line cannot stand for another's.
                return log.contains(QStringLiteral("[ERROR] Import ") + QFileInfo(file).fileName() + QLatin1Char(':'));
            });
        };
        const auto ended = [&] {
            return std::count_if(launches.cbegin(), launches.cend(),
                [](const auto& launch) { return launch->state() == QProcess::NotRunning; });
        };
        // Every file reached a running instance and every launch but one has ended, or the time is up.
        while ((!allFilesArrived() || ended() < kLaunches - 1) && !deadline.hasExpired())
            QTest::qWait(50);
        // The one window is up. A second would belong to a second instance still running, which the count of
        // running launches below finds.
        ASSERT_EVENTUALLY(shared.log().contains(QStringLiteral("ms: window appeared")), 60000);
        // Read again now that the waiting is over, so all counts below are taken from one state of
        // the log.
        const QString log = shared.log();
        EXPECT_TRUE(allFilesArrived()) << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("ms: window appeared")), 1) << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("Opened library at")), 1) << log.toStdString();
        int stillRunning = 0;
        for (auto& launch : launches) {
            // The elected instance is only counted, because it has no exit status yet.
            if (launch->state() != QProcess::NotRunning) {
                ++stillRunning;
                continue;
            }
            EXPECT_EQ(launch->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(launch->exitCode(), 0);
            EXPECT_EQ(launch->readAllStandardOutput(), QByteArray());
        }
        EXPECT_EQ(stillRunning, 1);
        // Stops every launch still running, also when more than one was found, so that none lives
        // on into the next round.
        for (auto& launch : launches) {
            if (launch->state() == QProcess::NotRunning)
                continue;
            launch->terminate();
            if (!launch->waitForFinished(10000))
                launch->kill();
            launch->waitForFinished();
        }
    }
}
