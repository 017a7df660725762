#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Support/AppPaths.h"
#include "Core/WebRenderer/WebBridge.h"
#include "Features/SelfTest/SelfTestRunner.h"
#include "Features/WebRenderer/PageHarness.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QWebEngineView>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Verdict = SelfTestResult::Status;

// The waits of a page that never says it is ready, or never answers a script.
constexpr int kShortReadyMs = 3000;
constexpr int kShortAnswerMs = 2000;

// A copy of the installed web folder in the returned folder's "web", to break or replace pages in.
std::unique_ptr<QTemporaryDir> copiedWebFolder()
{
    auto dir = TestSupport::makeTempDir();
    const QDir source(WebBridge::webDirectory());
    QDirIterator it(source.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = dir->filePath(QStringLiteral("web/") + source.relativeFilePath(file));
        QDir().mkpath(QFileInfo(target).path());
        EXPECT_TRUE(QFile::copy(file, target)) << qPrintable(file);
    }
    return dir;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A library of its own: empty, or a copy of the imported KJV changed by the given statements.
std::shared_ptr<AppDatabase> library(const QTemporaryDir& dir, bool withKjv, const QString& sql = {})
{
    const AppPaths paths(dir.filePath(QStringLiteral("data")));
    QDir().mkpath(paths.root());
    if (withKjv) {
        // The copy below takes the database file alone, so the write-ahead log must be in it first.
        EXPECT_TRUE(PageHarness::kjvDatabase()
                        ->writer()
                        .writeWithoutTransaction([](SqliteConnection& c) {
                            return c.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
                        })
                        .ok());
        EXPECT_TRUE(QFile::copy(AppPaths(PageHarness::kjv().root).databaseFile(), paths.databaseFile()));
    }
    auto database = AppDatabase::open(paths);
    EXPECT_TRUE(database.ok());
    if (!database)
        return {};
    if (!sql.isEmpty()) {
        EXPECT_TRUE((*database)->writer().write([&](SqliteConnection& c) { return c.exec(sql); }).ok());
    }
    return *database;
}

// A reader page that says it is ready and runs the given body for every chapter it is asked to render.
void writeReader(const QString& web, const QByteArray& renderBody)
{
    writeFile(QDir(web).filePath(QStringLiteral("reader.html")),
        QByteArray(R"(<!doctype html><html><body><script>
window.reader = { renderChapter: function (p) { )")
            + renderBody + R"( } };
window.webkit.messageHandlers.reader.postMessage({ type: 'ready' });
</script></body></html>)");
}

// Bars and waits that no load on the machine reaches: the checks are judged on what they find, not on speed.
SelfTestRunner::ProbeSetting unhurried()
{
    SelfTestRunner::ProbeSetting setting;
    setting.chapterSwitchLimitMs = 600000.0;
    setting.searchLimitMs = 600000.0;
    setting.viewerSettleMs = 10000;
    setting.readyTimeoutMs = 120000;
    setting.answerTimeoutMs = 120000;
    return setting;
}

SelfTestReport runOnWorker(const QList<SelfTestCheck>& checks)
{
    SelfTestReport report;
    QThread* worker = QThread::create([&] { report = SelfTestRunner::run(checks); });
    worker->start();
    EXPECT_EVENTUALLY(worker->isFinished(), 600000);
    worker->wait();
    delete worker;
    return report;
}

QString describe(const SelfTestOutcome& outcome)
{
    if (outcome)
        return QStringLiteral("PASS ") + *outcome;
    return (outcome.error().kind == SelfTestError::Kind::skip ? QStringLiteral("SKIP ") : QStringLiteral("FAIL "))
        + outcome.error().text;
}

} // namespace

// The checks run on a worker as the runner runs them, their probes on this thread's turning event loop.
TEST(SelfTestProbes, ReaderChecksPassOnTheKjvFromAWorker)
{
    const auto database = PageHarness::kjvDatabase();
    ASSERT_TRUE(database);
    const SelfTestReport report = runOnWorker(SelfTestRunner::readerChecks(database, unhurried()));

    ASSERT_EQ(report.results.size(), 4);
    QStringList names;
    for (const SelfTestResult& result : report.results) {
        names << result.group + u'/' + result.name;
        EXPECT_EQ(result.status, Verdict::pass) << qPrintable(result.name + u' ' + result.detail);
    }
    EXPECT_EQ(names,
        QStringList({ "Reader/Reader web view loads and renders a chapter",
            "Reader/Markdown viewer renders Mermaid, an image and a map",
            "Performance/Chapter switch (fetch + render) < 100 ms",
            "Performance/Scripture search (one version) < 200 ms" }));
    // Genesis 1 of the KJV, the first book of the only verse-level version.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]* verse spans rendered$"))
                    .match(report.results[0].detail)
                    .hasMatch())
        << qPrintable(report.results[0].detail);
    EXPECT_EQ(report.results[1].detail, QStringLiteral("mermaid, image, map and reference link rendered"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^worst [0-9]+\\.[0-9] ms over 5 chapters$"))
                    .match(report.results[2].detail)
                    .hasMatch())
        << qPrintable(report.results[2].detail);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9] ms, [1-9][0-9]* hits$"))
                    .match(report.results[3].detail)
                    .hasMatch())
        << qPrintable(report.results[3].detail);
}

// A renderer that ends while the probes wait on it fails their checks, and the run goes on to its report.
TEST(SelfTestProbes, RendererKilledMidProbeFailsAndTheRunReports)
{
    auto dir = copiedWebFolder();
    const QString web = dir->filePath(QStringLiteral("web"));
    // Rendering never ends, so only the renderer's end can stop the wait.
    writeReader(web, "for (;;) {}");
    SelfTestRunner::ProbeSetting setting = unhurried();
    setting.webDirectory = web;

    // Kills the renderer of each of this folder's reader pages once it has run a while; whether that falls in the
    // load or in a render, the probe must end with the same sentence.
    QHash<QWebEngineView*, QElapsedTimer> seen;
    QList<qint64> killed;
    QTimer killer;
    QObject::connect(&killer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* view = qobject_cast<QWebEngineView*>(widget);
            if (!view || !view->page() || !view->page()->url().toLocalFile().startsWith(web)
                || !view->page()->url().toLocalFile().endsWith(QLatin1String("reader.html")))
                continue;
            const qint64 pid = view->page()->renderProcessPid();
            if (pid <= 0 || killed.contains(pid))
                continue;
            if (!seen.contains(view))
                seen[view].start();
            else if (seen[view].elapsed() > 500) {
                killed << pid;
                ::kill(pid_t(pid), SIGKILL);
            }
        }
    });
    killer.start(50);
    QList<SelfTestCheck> checks = SelfTestRunner::readerChecks(PageHarness::kjvDatabase(), setting);
    checks.removeAt(1); // the viewer has nothing to do with it
    const SelfTestReport report = runOnWorker(checks);
    killer.stop();

    ASSERT_EQ(report.results.size(), 3);
    EXPECT_EQ(report.results[0].status, Verdict::fail);
    EXPECT_EQ(report.results[0].detail, QStringLiteral("the page's renderer stopped"));
    EXPECT_EQ(report.results[1].status, Verdict::fail);
    EXPECT_EQ(report.results[1].detail, QStringLiteral("the page's renderer stopped"));
    EXPECT_EQ(report.results[2].status, Verdict::pass) << qPrintable(report.results[2].detail);
    const QString text = report.text();
    EXPECT_TRUE(text.contains(QStringLiteral("  FAIL  Chapter switch (fetch + render) < 100 ms (")));
    EXPECT_TRUE(text.contains(QStringLiteral(" ms) \u2014 the page's renderer stopped\n  PASS  Scripture search")))
        << qPrintable(text);
    EXPECT_TRUE(text.endsWith(QStringLiteral("Result: FAILED \u2014 1 passed, 2 failed, 0 skipped")))
        << qPrintable(text);
}

// A busy machine gives the renderer only slices of a CPU: its page answers late but is working all along, and must
// not fail as hung. Here the renderer runs a twentieth of the time, so a render of five seconds by the page's own
// clock costs it a fraction of the answer limit in CPU time while it takes more than twice that limit to answer.
TEST(SelfTestProbes, SlowedRendererIsNotTakenForAHang)
{
    auto dir = copiedWebFolder();
    const QString web = dir->filePath(QStringLiteral("web"));
    writeReader(web,
        "var end = performance.now() + 5000; while (performance.now() < end) {} "
        "document.body.innerHTML = p.html; return 0;");
    SelfTestRunner::ProbeSetting setting = unhurried();
    setting.webDirectory = web;
    setting.answerTimeoutMs = 2000;

    // The renderer of this folder's page, found on this thread; slowed on another, so this one's load cannot
    // lengthen the slices the renderer runs in.
    std::atomic<qint64> renderer { 0 };
    std::atomic_bool done { false };
    QTimer finder;
    QObject::connect(&finder, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* view = qobject_cast<QWebEngineView*>(widget);
            if (view && view->page() && view->page()->url().toLocalFile().startsWith(web))
                renderer = view->page()->renderProcessPid();
        }
    });
    finder.start(20);
    std::thread slower([&] {
        while (!done) {
            const pid_t pid = pid_t(renderer.load());
            if (pid > 0)
                ::kill(pid, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(190));
            if (pid > 0)
                ::kill(pid, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const QString outcome = describe(SelfTestRunner::renderProbe(PageHarness::kjvDatabase(), setting));
    done = true;
    slower.join();
    finder.stop();
    if (renderer > 0)
        ::kill(pid_t(renderer.load()), SIGCONT);
    EXPECT_TRUE(outcome.startsWith(QStringLiteral("PASS "))) << qPrintable(outcome);
}

TEST(SelfTestProbes, EmptyLibraryRendersTheSampleAndSkipsTheSwitch)
{
    auto dir = TestSupport::makeTempDir();
    const auto database = library(*dir, false);
    ASSERT_TRUE(database);
    EXPECT_EQ(describe(SelfTestRunner::renderProbe(database)), QStringLiteral("PASS 1 verse spans rendered"));
    EXPECT_EQ(describe(SelfTestRunner::chapterSwitchProbe(database)), QStringLiteral("SKIP no versions installed"));
}

// Only chapters that exist are timed, and the text says how many were.
TEST(SelfTestProbes, ChapterSwitchNamesTheChaptersItTimed)
{
    struct Case
    {
        QString sql;
        QString expected; // a pattern
    };
    for (const Case& c : { Case { {}, QStringLiteral("^PASS worst [0-9.]+ ms over 5 chapters$") },
             Case { QStringLiteral("DELETE FROM chapter WHERE bookId IN ('GEN', 'LEV') AND chapter = 1"),
                 QStringLiteral("^PASS worst [0-9.]+ ms over 3 chapters$") },
             Case { QStringLiteral("DELETE FROM chapter WHERE chapter = 1"),
                 QStringLiteral("^SKIP no chapter 1 in the first books$") } }) {
        auto dir = TestSupport::makeTempDir();
        const auto database = library(*dir, true, c.sql);
        ASSERT_TRUE(database);
        // The count, not the speed: a busy machine may miss the real bar.
        const QString outcome = describe(SelfTestRunner::chapterSwitchProbe(database, unhurried()));
        EXPECT_TRUE(QRegularExpression(c.expected).match(outcome).hasMatch()) << qPrintable(c.sql + u' ' + outcome);
    }
    // Over the bar, the probe fails with its worst time.
    auto dir = TestSupport::makeTempDir();
    const auto database = library(*dir, true);
    ASSERT_TRUE(database);
    SelfTestRunner::ProbeSetting instant;
    instant.chapterSwitchLimitMs = 0.0;
    const QString outcome = describe(SelfTestRunner::chapterSwitchProbe(database, instant));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^FAIL worst [0-9]+ ms$")).match(outcome).hasMatch())
        << qPrintable(outcome);
}

// The installed reader page guards its own calls: a render that throws there comes back as { error: … } and is
// posted as a script error, never as a thrown script. Either fails the chapter switch, on a copy of the real page
// broken only for chapters the reader probe does not render.
TEST(SelfTestProbes, RealReaderPageErrorsFailTheChapterSwitch)
{
    struct Case
    {
        const char* label;
        QByteArray breakage; // run at the start of renderChapter, with p the payload
        QString expected;
    };
    const Case cases[] = {
        { "render throws", "if (p.title !== 'Self-Test') throw new Error('layout broke');",
            QStringLiteral("FAIL GEN 1 did not render: layout broke") },
        { "render reports an error and goes on",
            "if (p.title !== 'Self-Test' && !window.told) { window.told = true; reportError('notes lost', 0); }",
            QStringLiteral("FAIL JS errors: notes lost") },
    };
    const QByteArray opening = "const p = payload && typeof payload === 'object' ? payload : {};";
    for (const Case& c : cases) {
        auto dir = copiedWebFolder();
        const QString web = dir->filePath(QStringLiteral("web"));
        const QString script = QDir(web).filePath(QStringLiteral("reader.js"));
        QByteArray source = TestSupport::readFile(script);
        ASSERT_EQ(source.count(opening), 1) << "renderChapter no longer opens as expected";
        writeFile(script, source.replace(opening, QByteArray(opening + '\n' + c.breakage)));
        SelfTestRunner::ProbeSetting setting = unhurried();
        setting.webDirectory = web;
        const auto database = PageHarness::kjvDatabase();
        EXPECT_TRUE(describe(SelfTestRunner::renderProbe(database, setting)).startsWith(QStringLiteral("PASS ")))
            << c.label;
        EXPECT_EQ(
            describe(SelfTestRunner::chapterSwitchProbe(database, setting)).toStdString(), c.expected.toStdString())
            << c.label;
    }
}

// Pages that are missing, broken or report errors fail their probe with what went wrong.
TEST(SelfTestProbes, BrokenPagesFailTheirProbes)
{
    struct Case
    {
        const char* label;
        std::function<void(const QString& web)> breakIt;
        std::function<SelfTestOutcome(const SelfTestRunner::ProbeSetting&)> probe;
        QString expected;
    };
    const auto reader = [](const SelfTestRunner::ProbeSetting& s) {
        return SelfTestRunner::renderProbe(PageHarness::kjvDatabase(), s);
    };
    const auto viewer = [](const SelfTestRunner::ProbeSetting& s) { return SelfTestRunner::viewerProbe(s); };
    const auto chapterSwitch = [](const SelfTestRunner::ProbeSetting& s) {
        return SelfTestRunner::chapterSwitchProbe(PageHarness::kjvDatabase(), s);
    };
    const auto remove = [](const char* file) {
        return [file](const QString& web) { ASSERT_TRUE(QFile::remove(QDir(web).filePath(QLatin1String(file)))); };
    };
    // Says it is ready twice and reports two errors, then renders what it is told (or nothing).
    const auto stubReader = [](bool renders) {
        return [renders](const QString& web) {
            writeFile(QDir(web).filePath(QStringLiteral("reader.html")),
                QByteArray(R"(<!doctype html><html><body><div id="c"></div><script>
var post = function (m) { window.webkit.messageHandlers.reader.postMessage(m); };
window.reader = { renderChapter: function (p) { )")
                    + (renders ? "document.getElementById('c').innerHTML = p.html;" : "") + R"( return 0; } };
post({ type: 'jsError', message: 'A' });
post({ type: 'ready' });
post({ type: 'ready' });
post({ type: 'jsError', message: 'B' });
post({ type: 'other', message: 'C' });
</script></body></html>)");
        };
    };
    const auto stubViewer = [](const QByteArray& body, const QByteArray& more = {}) {
        return [body, more](const QString& web) {
            writeFile(QDir(web).filePath(QStringLiteral("viewer.html")),
                QByteArray(R"(<!doctype html><html><body><script>
window.viewer = { renderMarkdown: function () { document.body.innerHTML = ')")
                    + body + R"('; } };
window.webkit.messageHandlers.viewer.postMessage({ type: 'ready' });
)" + more + R"(
</script></body></html>)");
        };
    };
    const QByteArray kAllFour
        = R"(<div class="mermaid"><svg></svg></div><img><div class="leaflet-container"></div><a class="ref"></a>)";
    const Case cases[] = {
        { "no web folder", [](const QString& web) { ASSERT_TRUE(QDir(web).removeRecursively()); }, reader,
            QStringLiteral("FAIL web resources missing") },
        { "no reader page", remove("reader.html"), reader, QStringLiteral("FAIL reader.html did not become ready") },
        { "reader script missing", remove("reader.js"), chapterSwitch,
            QStringLiteral("FAIL reader.html did not become ready") },
        { "viewer script missing", remove("viewer.js"), viewer,
            QStringLiteral("FAIL viewer.html did not become ready") },
        { "reader reports errors", stubReader(true), reader, QStringLiteral("FAIL JS errors: A; B") },
        { "reader renders nothing", stubReader(false), reader, QStringLiteral("FAIL no verse spans rendered") },
        { "viewer without map", stubViewer(R"(<div class="mermaid"><svg></svg></div><img><a class="ref"></a>)"), viewer,
            QStringLiteral(R"(FAIL incomplete render: {"m":true,"i":true,"map":false,"r":true})") },
        { "viewer reports an error",
            stubViewer(kAllFour,
                "window.webkit.messageHandlers.viewer.postMessage("
                "{ type: 'jsError', message: 'tiles failed' });"),
            viewer, QStringLiteral("FAIL JS errors: tiles failed") },
        { "reader throws on every chapter",
            [](const QString& web) { writeReader(web, "throw new Error('no layout');"); }, chapterSwitch,
            QStringLiteral("FAIL the page's script failed: Error: no layout") },
        { "reader throws, first probe", [](const QString& web) { writeReader(web, "throw new Error('no layout');"); },
            reader, QStringLiteral("FAIL the page's script failed: Error: no layout") },
        { "reader loops", [](const QString& web) { writeReader(web, "for (;;) {}"); }, chapterSwitch,
            QStringLiteral("FAIL the page did not answer within 2 s") },
        { "viewer loops", stubViewer("", "window.viewer.renderMarkdown = function () { for (;;) {} };"), viewer,
            QStringLiteral("FAIL the page did not answer within 2 s") },
        { "viewer draws its diagram late, as on a busy machine",
            stubViewer(kAllFour,
                "var render = window.viewer.renderMarkdown; window.viewer.renderMarkdown = function () { render(); "
                "var m = document.querySelector('.mermaid'); m.innerHTML = ''; "
                "setTimeout(function () { m.innerHTML = '<svg></svg>'; }, 1500); };"),
            viewer, QStringLiteral("PASS mermaid, image, map and reference link rendered") },
        { "viewer query yields a number",
            stubViewer(kAllFour,
                "var render = window.viewer.renderMarkdown; window.viewer.renderMarkdown = "
                "function () { render(); JSON.stringify = function () { return 7; }; };"),
            viewer, QStringLiteral("FAIL incomplete render: {}") },
    };
    for (const Case& c : cases) {
        auto dir = copiedWebFolder();
        const QString web = dir->filePath(QStringLiteral("web"));
        c.breakIt(web);
        SelfTestRunner::ProbeSetting setting;
        setting.webDirectory = web;
        // Only the wait a case expects to run out is short: a page that does answer gets all the time a busy
        // machine needs.
        setting.readyTimeoutMs = c.expected.contains(QLatin1String("did not become ready")) ? kShortReadyMs : 120000;
        setting.answerTimeoutMs = c.expected.contains(QLatin1String("did not answer")) ? kShortAnswerMs : 120000;
        setting.viewerDrawLimitMs = c.expected.contains(QLatin1String("incomplete render")) ? kShortAnswerMs : 120000;
        EXPECT_EQ(describe(c.probe(setting)).toStdString(), c.expected.toStdString()) << c.label;
    }
}
