// What the real window process leaves on disk once it has quit: a library without a grown write-ahead log, and
// nothing below the folder it was started in when HOME is no absolute folder.
#include "GuiProcess.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Quits the way a session's logout does; the quit path is the one Ctrl+Q takes after its question.
void quit(GuiProcess& app)
{
    app.process().terminate();
    ASSERT_TRUE(app.process().waitForFinished(60000)) << "still running after SIGTERM";
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0);
}

} // namespace

// A Bible imported in the window writes its whole size through the log; after the quit none of it stays beside
// the library (it stayed at tens of megabytes, on every later run too).
TEST(LibraryFilesAfterQuit, TheLogIsEmptiedWhenTheWindowQuitsAfterAnImport)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->filePath(QStringLiteral("lib"));
    const QString log = root + QStringLiteral("/library.sqlite-wal");
    GuiProcess app(root, { QStringLiteral("VERDANTH_TRACE_LAUNCH=1") });
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForLog(QStringLiteral("window appeared"), 60000)) << app.log().toStdString();
    const QString bible = TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub"));
    const auto handedOver = TestSupport::runVerdanth({ bible }, app.environment(), 60000);
    ASSERT_EQ(handedOver.exitCode, 0);
    ASSERT_TRUE(app.waitForLog(QStringLiteral("Imported "), 300000)) << app.log().toStdString();
    EXPECT_GT(QFileInfo(log).size(), 0) << "the import went through the log";

    quit(app);
    EXPECT_EQ(QFileInfo(log).size(), 0) << "left beside the library after the quit";
}

// With HOME "." or empty the keyring's libraries would make their folders below the current one: nothing is
// written there, and the keyring is left alone.
TEST(LibraryFilesAfterQuit, NoAbsoluteHomeWritesNothingBelowTheCurrentFolder)
{
    for (const char* home : { ".", "" }) {
        SCOPED_TRACE(home);
        auto dir = TestSupport::makeTempDir();
        const QString current = dir->filePath(QStringLiteral("started-here"));
        ASSERT_TRUE(QDir().mkpath(current));
        const QString data = dir->filePath(QStringLiteral("data"));
        // No data folder given: the keyring, not a key file, holds the key. No runtime or cache folder either,
        // so GLib would fall back to HOME's.
        GuiProcess app(data + QStringLiteral("/Verdanth"),
            { QStringLiteral("VERDANTH_DATA_DIR="), QStringLiteral("XDG_DATA_HOME=") + data,
                QStringLiteral("HOME=") + QLatin1String(home), QStringLiteral("XDG_RUNTIME_DIR="),
                QStringLiteral("XDG_CACHE_HOME="), QStringLiteral("VERDANTH_OPENROUTER_KEY="),
                QStringLiteral("VERDANTH_TRACE_LAUNCH=1") });
        app.process().setWorkingDirectory(current);
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForLog(QStringLiteral("window appeared"), 60000)) << app.log().toStdString();
        ASSERT_TRUE(app.waitForLog(QStringLiteral("The keyring is not used: HOME is not set to a folder."), 60000))
            << app.log().toStdString();
        quit(app);
        EXPECT_EQ(QDir(current).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList());
    }
}
