/*
 * Runs the headless modes as child processes and judges them by exit status, output and the files
 * left in the data root. Each test works in its own temporary directory, and environmentFor points
 * the child's data, settings and home into it. Where a test starts several children on one root
 * their order matters: an import fills the library that a later self-test reads. The status tells
 * the outcomes apart: 0 for success, 1 for a self-test with failed checks, 2 for a library that
 * cannot be opened.
 */
#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Support/AppPaths.h"
#include "Core/Update/UpdateFeed.h"
#include "Support/ReachableTargets.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using TestSupport::runVerdanth;

namespace {

// A published feed without a Linux build (or none at all, as in a default build), no assistant whatever tool or key
// the machine has, and network targets on loopback, so that the self-test passes offline.
QStringList environmentFor(const QTemporaryDir& dir, const QString& dataRoot, bool withFeed = true)
{
    // Serves every test of the process; left to the end of the process.
    static const auto* targets = new ReachableTargets();
    // The feed file is written on every call, even with withFeed false; that flag only decides
    // whether the variable names the file or stays empty.
    const QString feed = dir.filePath(QStringLiteral("latest.json"));
    QFile file(feed);
    if (file.open(QIODevice::WriteOnly))
        file.write(R"({"schema": 1})");
    // Each entry is NAME=value. The ones with nothing after the equals sign are still passed on,
    // so that they take the place of a value set on the machine.
    return { QStringLiteral("VERDANTH_DATA_DIR=") + dataRoot,
        QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath("config"), QStringLiteral("HOME=") + dir.path(),
        QStringLiteral("VERDANTH_UPDATE_FEED=") + (withFeed ? feed : QString()),
        QStringLiteral("VERDANTH_CLAUDE_CLI=none"), QStringLiteral("VERDANTH_OPENROUTER_KEY="),
        targets->environmentEntry() };
}

} // namespace

// The data root does not exist when the child starts, so the database and the four folders checked
// at the end are the child's own work, done although there was nothing to import.
TEST(HeadlessModes, ImportWithoutPathsCreatesLibrarySilently)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->filePath(QStringLiteral("lib"));
    const auto result = runVerdanth({ QStringLiteral("--import") }, environmentFor(*dir, root));
    EXPECT_EQ(result.exitCode, 0);
    // A null QByteArray compares equal to an empty one, so this demands that not one byte was
    // printed.
    EXPECT_EQ(result.out, QByteArray());
    EXPECT_EQ(result.err, QByteArray());
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/library.sqlite")).isFile());
    for (const char* folder : { "epubs", "assets", "claude-workspace", "logs" })
        EXPECT_TRUE(QFileInfo(root + QLatin1Char('/') + QLatin1String(folder)).isDir()) << folder;
}

TEST(HeadlessModes, UnusableDataRootFailsWithExactLinesAndStatus2)
{
    auto dir = TestSupport::makeTempDir();
    QFile plain(dir->filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The root lies beneath a regular file, so no directory can be created there, whatever rights
    // the user running the tests has.
    const QString root = dir->filePath(QStringLiteral("plain/lib"));

    // x.epub does not exist either. The single line expected below shows that the run stops at the
    // library and never gets as far as reporting on the file.
    const auto imported
        = runVerdanth({ QStringLiteral("--import"), QStringLiteral("x.epub") }, environmentFor(*dir, root));
    EXPECT_EQ(imported.exitCode, 2);
    EXPECT_TRUE(imported.out.startsWith("Could not open library: ")) << imported.out.constData();
    EXPECT_EQ(imported.out.count('\n'), 1);
    EXPECT_EQ(imported.err, QByteArray());

    const auto selfTest
        = runVerdanth({ QStringLiteral("--self-test"), QStringLiteral("--headless") }, environmentFor(*dir, root));
    // Status 2 keeps a library that cannot be opened apart from a self-test that ran and found
    // failures, which exits 1.
    EXPECT_EQ(selfTest.exitCode, 2);
    EXPECT_TRUE(selfTest.out.startsWith("FAIL  Could not open database: ")) << selfTest.out.constData();
    EXPECT_EQ(selfTest.err, QByteArray());
}

TEST(HeadlessModes, GarbageDatabaseIsReportedAndLeftUntouched)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->filePath(QStringLiteral("lib"));
    ASSERT_TRUE(QDir().mkpath(root));
    QByteArray garbage;
    // Gives a fixed pattern that repeats after 251 bytes and starts 7, 138, 18 (2 * 131 + 7 = 269,
    // less 251). It does not begin with SQLite's header text, so the file cannot pass for a
    // database.
    for (int i = 0; i < 8192; ++i)
        garbage += char((i * 131 + 7) % 251);
    QFile file(root + QStringLiteral("/library.sqlite"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(garbage);
    // Closing writes out the buffered bytes; the child must find the whole file.
    file.close();

    const auto result = runVerdanth({ QStringLiteral("--import") }, environmentFor(*dir, root));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out.startsWith("Could not open library: ")) << result.out.constData();
    EXPECT_EQ(TestSupport::readFile(file.fileName()), garbage);
    // A -wal file here would mean that SQLite had begun write-ahead logging on a file it should
    // have refused.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/library.sqlite-wal")));
}

// Both values would pass a looser test: "true" is not empty, and "01" reads as the number 1. The
// library holds no Bible here, and the self-test is still expected to exit 0.
TEST(HeadlessModes, LaunchTraceOnlyForExactlyOne)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->filePath(QStringLiteral("lib"));
    // The headless modes build no environment, so the self-test's own log line shows the log works; no
    // trace line may appear for values other than "1".
    for (const char* value : { "true", "01" }) {
        auto env = environmentFor(*dir, root);
        env << QStringLiteral("VERDANTH_TRACE_LAUNCH=") + QLatin1String(value);
        EXPECT_EQ(runVerdanth({ QStringLiteral("--self-test"), QStringLiteral("--headless") }, env).exitCode, 0);
    }
    const QByteArray log = TestSupport::readFile(root + QStringLiteral("/logs/app.log"));
    EXPECT_TRUE(log.contains("[INFO] Headless self-test finished: passed")) << log.constData();
    EXPECT_FALSE(log.contains("launch +"));
}

// The main thread's event loop keeps turning while the headless body runs, so work the body sends there during an
// import or the self-test is delivered (the probe exits 3 when it is not).
TEST(HeadlessModes, MainThreadServesTheBodyWhileItRuns)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->filePath(QStringLiteral("lib"));
    const QString bible = TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub"));
    struct Case
    {
        const char* name;
        QStringList arguments;
    };
    // Both cases share one root and run in this order, so the self-test finds the Bible that the
    // import has just stored.
    for (const Case& c : { Case { "import", { QStringLiteral("import"), bible } },
             Case { "self-test", { QStringLiteral("self-test") } } }) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Splits at the first equals sign only: "A=b=c" gives the name "A" and the value "b=c".
        for (const QString& entry : environmentFor(*dir, root))
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(VERDANTH_HEADLESS_PROBE), c.arguments);
        // The limit has to exceed the probe's own waits, such as the 30 s it allows for the
        // delivery. If it runs out, the test returns and QProcess's destructor kills the child.
        ASSERT_TRUE(probe.waitForFinished(300000));
        // An exit code means something only after a normal exit, so a crash is ruled out
        // separately.
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardOutput().constData();
    }
}

// A build with no update feed (every default build) cannot update itself; its self-test on a sound library says so
// and passes.
TEST(HeadlessModes, SelfTestWithoutFeedPassesOnTheKjv)
{
    // The expected text below holds only when neither the environment nor the build supplies a
    // feed; environmentFor can clear only the first of these.
    if (!UpdateFeed::builtInAddress().isEmpty())
        GTEST_SKIP() << "this build names an update feed";
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->filePath(QStringLiteral("lib"));
    const auto imported = runVerdanth(
        { QStringLiteral("--import"), TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub")) },
        environmentFor(*dir, root, false));
    ASSERT_EQ(imported.exitCode, 0) << imported.out.constData();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environmentFor(*dir, root, false))
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    QProcess probe;
    probe.setProcessEnvironment(env);
    // The self-test runs in the probe rather than the program because the probe raises the time
    // limits to 600000 ms. A slow machine then cannot fail the timed checks, and status 0 can be
    // demanded outright.
    probe.start(QStringLiteral(VERDANTH_HEADLESS_PROBE), { QStringLiteral("self-test") });
    ASSERT_TRUE(probe.waitForFinished(300000));
    const QString text = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_EQ(probe.exitCode(), 0) << qPrintable(text);
    // Report lines carry the elapsed time in brackets, which differs from run to run. The text
    // before the bracket and the text after " ms)" are therefore matched apart, and the count of 2
    // below ties this ending to the two updater checks.
    const QString noFeed
        = QStringLiteral(" ms) \u2014 no update feed configured; updates come from the system's package manager\n");
    EXPECT_TRUE(text.contains(QStringLiteral("\n[Updater]\n  SKIP  Feed URL parses (")));
    EXPECT_TRUE(text.contains(QStringLiteral("  SKIP  latest.json fetches and parses (")));
    EXPECT_EQ(text.count(noFeed), 2) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("  PASS  KJV (eng-kjv) (")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n\nResult: PASSED \u2014 "))) << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("  FAIL  "))) << qPrintable(text);
}

// Imports a Bible, expects a clean report from the self-test, then empties one book's chapters and
// expects the same command to fail. Both self-test runs use the same arguments and environment, so
// the changed rows account for the new failure.
TEST(HeadlessModes, SelfTestPrintsOnlyTheReportAndItsStatus)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->filePath(QStringLiteral("lib"));
    const auto imported = runVerdanth(
        { QStringLiteral("--import"), TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub")) },
        environmentFor(*dir, root));
    ASSERT_EQ(imported.exitCode, 0) << imported.out.constData();

    const QStringList arguments = { QStringLiteral("--self-test"), QStringLiteral("--headless") };
    // No display and no platform named, as on a server, and the engine's sandbox left to the program.
    const QStringList environment = environmentFor(*dir, root)
        + QStringList { QStringLiteral("QT_QPA_PLATFORM="), QStringLiteral("DISPLAY="),
              QStringLiteral("WAYLAND_DISPLAY="), QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=") };
    const auto passed = runVerdanth(arguments, environment);
    EXPECT_EQ(passed.err, QByteArray());
    const QString text = QString::fromUtf8(passed.out);
    // The two timed checks can miss their bars on a machine busy with other tests, and so can the viewer's drawing
    // its diagram and map within its fixed wait; every other check must pass.
    const QString viewerFailed = QStringLiteral("  FAIL  Markdown viewer renders Mermaid, an image and a map (");
    // Takes what follows the check's name up to the end of that line. Only the reason "incomplete
    // render: " counts as late; a viewer failing for another reason leaves this false, and the
    // PASS expected further down is then missed.
    const bool viewerLate = text.contains(viewerFailed)
        && text.section(viewerFailed, 1, 1)
               .section(u'\n', 0, 0)
               .contains(QStringLiteral(" \u2014 incomplete render: "));
    // Ranges from 0 to 3. If only the chapter switch is slow it is 1, and the report must then
    // exit 1, say "Result: FAILED" and end with " passed, 1 failed, 5 skipped".
    const int timedFailures = int(text.contains(QStringLiteral("  FAIL  Chapter switch (fetch + render) < 100 ms (")))
        + int(text.contains(QStringLiteral("  FAIL  Scripture search (one version) < 200 ms ("))) + int(viewerLate);
    EXPECT_EQ(passed.exitCode, timedFailures ? 1 : 0) << passed.out.constData();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Verdanth Self-Test \u2014 "))) << passed.out.constData();
    // The blank line and heading are part of the match, so this also fixes the check as the first
    // in its section.
    EXPECT_TRUE(text.contains(QStringLiteral("\n\n[Database]\n  PASS  Opens and migrations are current (")))
        << passed.out.constData();
    EXPECT_TRUE(text.contains(QStringLiteral("\n[Versions]\n  PASS  KJV (")));
    EXPECT_TRUE(text.contains(QStringLiteral(" \u2014 80 books, search \"God\": ")));
    // The pages are probed in an off-screen web view, though no display was named.
    EXPECT_TRUE(text.contains(QStringLiteral("\n\n[Reader]\n  PASS  Reader web view loads and renders a chapter (")))
        << passed.out.constData();
    if (!viewerLate) {
        EXPECT_TRUE(text.contains(QStringLiteral("  PASS  Markdown viewer renders Mermaid, an image and a map (")))
            << passed.out.constData();
        EXPECT_TRUE(text.contains(QStringLiteral(" \u2014 mermaid, image, map and reference link rendered\n")));
    }
    // Either verdict will do here, but the section must still open with this check.
    EXPECT_TRUE(text.contains(QStringLiteral("\n\n[Performance]\n  PASS  Chapter switch (fetch + render) < 100 ms ("))
        || text.contains(QStringLiteral("\n\n[Performance]\n  FAIL  Chapter switch (fetch + render) < 100 ms (")));
    for (const char* name : { "eBible.org", "Project Gutenberg", "OpenStreetMap tiles" })
        EXPECT_TRUE(text.contains(QStringLiteral("  PASS  %1 reachable (").arg(QLatin1String(name))))
            << name << passed.out.constData();
    EXPECT_TRUE(text.contains(QStringLiteral("\n\n[Network]\n  PASS  eBible.org reachable (")));
    // Spans two sections: the last network line must end in HTTP 200, with the updater's section
    // straight after it.
    EXPECT_TRUE(text.contains(QStringLiteral(" \u2014 HTTP 200\n\n[Updater]\n  PASS  Feed URL parses (")));
    // This answer comes from the feed file that environmentFor wrote, which holds a schema number
    // and no builds.
    EXPECT_TRUE(text.contains(QStringLiteral(" \u2014 schema 1, no Linux build published\n")));
    EXPECT_TRUE(text.contains(
        timedFailures ? QStringLiteral("\n\nResult: FAILED \u2014 ") : QStringLiteral("\n\nResult: PASSED \u2014 ")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n\n[Claude]\n  PASS  Worldview presets bundled (")));
    EXPECT_TRUE(text.contains(QStringLiteral("  SKIP  CLI binary found (")));
    EXPECT_TRUE(text.endsWith(QStringLiteral(" passed, %1 failed, 5 skipped\n").arg(timedFailures)))
        << passed.out.constData();
    // Any failure beyond the tolerated ones makes this count too high, whichever check it comes
    // from.
    EXPECT_EQ(text.count(QStringLiteral("  FAIL  ")), timedFailures) << passed.out.constData();

    {
        // The inner block closes this connection before the next child opens the same library. The
        // chapter rows stay and only their text is emptied, so the self-test has to look at the
        // content to notice.
        auto database = AppDatabase::open(AppPaths(root));
        ASSERT_TRUE(database.ok());
        ASSERT_TRUE((*database)
                        ->writer()
                        .write([](SqliteConnection& c) {
                            return c.exec(QStringLiteral("UPDATE chapter SET html = '' WHERE bookId = 'EXO'"));
                        })
                        .ok());
    }
    // Timed checks need no allowance in this run: the status is 1 however many checks fail.
    const auto failed = runVerdanth(arguments, environment);
    EXPECT_EQ(failed.exitCode, 1) << failed.out.constData();
    EXPECT_EQ(failed.err, QByteArray());
    // This output is compared as raw bytes, so the dash is spelled out in UTF-8. All of EXO was
    // emptied, but chapter 1 is the one reported.
    EXPECT_TRUE(failed.out.contains(" \xe2\x80\x94 EXO 1 has no content\n")) << failed.out.constData();
    EXPECT_TRUE(failed.out.contains("\n\nResult: FAILED \xe2\x80\x94 ")) << failed.out.constData();
}
