#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Support/AppPaths.h"
#include "Core/WebRenderer/WebBridge.h"
#include "Features/SelfTest/SelfTestRunner.h"
#include "Features/WebRenderer/PageHarness.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

namespace {

using Verdict = SelfTestResult::Status;

// Short enough for a page that never says it is ready, long enough for one that does on a loaded machine.
constexpr int kShortReadyMs = 3000;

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
        PageHarness::kjvDatabase()->writer().write(
            [](SqliteConnection& c) { return c.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")); });
        EXPECT_TRUE(QFile::copy(AppPaths(PageHarness::kjv().root).databaseFile(), paths.databaseFile()));
    }
    auto database = AppDatabase::open(paths);
    EXPECT_TRUE(database.ok());
    if (!database)
        return {};
    if (!sql.isEmpty())
        EXPECT_TRUE((*database)->writer().write([&](SqliteConnection& c) { return c.exec(sql); }).ok());
    return *database;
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
    SelfTestReport report;
    QThread* worker = QThread::create([&] { report = SelfTestRunner::run(SelfTestRunner::readerChecks(database)); });
    worker->start();
    ASSERT_EVENTUALLY(worker->isFinished(), 120000);
    delete worker;

    ASSERT_EQ(report.results.size(), 4);
    const QStringList names = { report.results[0].group + u'/' + report.results[0].name,
        report.results[1].group + u'/' + report.results[1].name,
        report.results[2].group + u'/' + report.results[2].name,
        report.results[3].group + u'/' + report.results[3].name };
    EXPECT_EQ(names,
        QStringList({ "Reader/Reader web view loads and renders a chapter",
            "Reader/Markdown viewer renders Mermaid, an image and a map",
            "Performance/Chapter switch (fetch + render) < 100 ms",
            "Performance/Scripture search (one version) < 200 ms" }));
    // The viewer's settle time and the chapter switch are timed; on a machine busy with other tests they may
    // miss once, so those two get two more tries alone before they count as failed.
    const std::function<SelfTestOutcome()> retry[] = { {}, [] { return SelfTestRunner::viewerProbe(); },
        [&] { return SelfTestRunner::chapterSwitchProbe(database); }, {} };
    for (int i = 0; i < 4; ++i) {
        SelfTestResult& result = report.results[i];
        for (int attempt = 0; retry[i] && result.status != Verdict::pass && attempt < 2; ++attempt) {
            const SelfTestOutcome again = retry[i]();
            result.status = again ? Verdict::pass : Verdict::fail;
            result.detail = describe(again).section(u' ', 1, -1);
        }
        EXPECT_EQ(result.status, Verdict::pass) << qPrintable(result.name + u' ' + result.detail);
    }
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
        SelfTestRunner::ProbeSetting unhurried;
        unhurried.chapterSwitchLimitMs = 60000.0;
        const QString outcome = describe(SelfTestRunner::chapterSwitchProbe(database, unhurried));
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
        setting.readyTimeoutMs = kShortReadyMs;
        EXPECT_EQ(describe(c.probe(setting)).toStdString(), c.expected.toStdString()) << c.label;
    }
}
