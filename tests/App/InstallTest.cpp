#include "Support/ReachableTargets.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

TestSupport::ProcessResult run(
    const QString& program, const QStringList& arguments, const QStringList& environment = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XCTestConfigurationFilePath"));
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    TestSupport::ProcessResult result;
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace

// The installed program, its resources and its desktop entry under a prefix; the program reads the installed
// resources, not the source tree's.
TEST(Install, PutsProgramResourcesAndDesktopEntryUnderThePrefix)
{
    auto dir = TestSupport::makeTempDir();
    const QString prefix = dir->filePath(QStringLiteral("prefix"));
    const QString buildDir = QFileInfo(QStringLiteral(VERDANTH_TEST_BINARY)).absolutePath();
    const auto installed = run(QStringLiteral(VERDANTH_CMAKE_COMMAND),
        { QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), prefix });
    ASSERT_EQ(installed.exitCode, 0) << installed.err.constData();

    const QString program = prefix + QStringLiteral("/bin/verdanth");
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    // The window module, in the tree the updater swaps whole.
    EXPECT_TRUE(
        QFileInfo(prefix + QStringLiteral("/" VERDANTH_WINDOW_MODULE_INSTALL_DIR "/verdanth-window.so")).isFile());
    // And the helper that swaps an update in.
    EXPECT_TRUE(
        QFileInfo(prefix + QStringLiteral("/" VERDANTH_WINDOW_MODULE_INSTALL_DIR "/verdanth-swap")).isExecutable());
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/share/verdanth/canon/books.json")).isFile());
    // The pages with the libraries they load.
    for (const char* file :
        { "reader.html", "reader.js", "viewer.html", "viewer.js", "vendor/markdown-it.min.js", "vendor/purify.min.js",
            "vendor/mermaid.min.js", "vendor/leaflet/leaflet.js", "vendor/leaflet/leaflet.css" })
        EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/share/verdanth/web/") + QLatin1String(file)).isFile()) << file;
    const QByteArray desktop = TestSupport::readFile(prefix + QStringLiteral("/share/applications/verdanth.desktop"));
    EXPECT_TRUE(desktop.startsWith("[Desktop Entry]\n"));
    for (const char* line : { "\nType=Application\n", "\nName=Verdanth\n", "\nExec=verdanth %F\n", "\nIcon=verdanth\n",
             "\nMimeType=application/epub+zip;\n" })
        EXPECT_TRUE(desktop.contains(line)) << line;
    // The icon the entry names, in the theme every desktop falls back to, the same as the windows' own.
    const QString icon = prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/verdanth.svg");
    EXPECT_EQ(TestSupport::readFile(icon), TestSupport::readFile(TestSupport::resourcesDir() + "/icons/verdanth.svg"));
    EXPECT_EQ(QImage(icon).size(), QSize(128, 128));
    EXPECT_EQ(TestSupport::readFile(prefix + QStringLiteral("/share/verdanth/icons/verdanth.svg")),
        TestSupport::readFile(icon));

    const QString bible = TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub"));
    const auto imported = run(program, { QStringLiteral("--import"), bible },
        { QStringLiteral("VERDANTH_DATA_DIR=") + dir->filePath(QStringLiteral("lib")) });
    EXPECT_EQ(imported.exitCode, 0) << imported.out.constData();

    // Spoil the installed canon: when the program reads it, no book is recognised any more.
    QFile books(prefix + QStringLiteral("/share/verdanth/canon/books.json"));
    ASSERT_TRUE(books.open(QIODevice::WriteOnly | QIODevice::Truncate));
    books.write("{}");
    books.close();
    const auto spoiled = run(program, { QStringLiteral("--import"), bible },
        { QStringLiteral("VERDANTH_DATA_DIR=") + dir->filePath(QStringLiteral("other")) });
    EXPECT_EQ(spoiled.exitCode, 1) << spoiled.out.constData();

    // With its canon folder gone, the installed copy's self-test fails: it never borrows the build tree's.
    ASSERT_TRUE(QDir(prefix + QStringLiteral("/share/verdanth/canon")).removeRecursively());
    const ReachableTargets targets;
    const auto selfTest = run(program, { QStringLiteral("--self-test"), QStringLiteral("--headless") },
        { QStringLiteral("VERDANTH_DATA_DIR=") + dir->filePath(QStringLiteral("self-test")),
            QStringLiteral("VERDANTH_CLAUDE_CLI=none"), QStringLiteral("VERDANTH_OPENROUTER_KEY="),
            targets.environmentEntry() });
    const QString report = QString::fromUtf8(selfTest.out);
    EXPECT_EQ(selfTest.exitCode, 1) << qPrintable(report);
    EXPECT_TRUE(report.contains(QStringLiteral("  FAIL  Bundled resource folders present (")));
    EXPECT_TRUE(report.contains(QStringLiteral(" ms) \u2014 missing: canon\n"))) << qPrintable(report);
    EXPECT_TRUE(report.contains(QStringLiteral("  FAIL  Book catalog loads (")));
    EXPECT_TRUE(report.contains(QStringLiteral(" ms) \u2014 0 books, 0 protestant, 0 verses\n"))) << qPrintable(report);
    // What is still installed still passes.
    EXPECT_TRUE(report.contains(QStringLiteral("  PASS  License document bundled (")));
    EXPECT_TRUE(report.contains(QStringLiteral("  PASS  Reader web view loads and renders a chapter (")));
}
