#include "GuiProcess.h"
#include "Features/ShellTestEnvironment.h"
#include "Support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

TEST(GuiProcess, SecondLaunchHandsItsFilesToTheFirstAndExits)
{
    auto dir = TestSupport::makeTempDir();
    GuiProcess first(dir->filePath(QStringLiteral("lib")), { QStringLiteral("VERDANTH_TRACE_LAUNCH=1") });
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForLog(QStringLiteral("window appeared"))) << first.log().toStdString();
    QTRY_VERIFY_WITH_TIMEOUT(first.socketReady(), 10000);
    const QString log = first.log();
    EXPECT_TRUE(log.contains(
        QStringLiteral("[INFO] Opened library at ") + dir->filePath(QStringLiteral("lib/library.sqlite"))));
    const qsizetype ready = log.indexOf(QRegularExpression(QStringLiteral("launch \\+\\d+ ms: environment ready")));
    EXPECT_GE(ready, 0);
    EXPECT_LT(ready, log.indexOf(QStringLiteral("ms: window appeared")));

    const QString bible = TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub"));
    const QString missing = dir->filePath(QStringLiteral("some.epub"));
    const QString notes = dir->filePath(QStringLiteral("notes.txt"));
    const auto second = TestSupport::runVerdanth({ bible, missing, notes }, first.environment(), 60000);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out, QByteArray());
    EXPECT_TRUE(first.waitForLog(QStringLiteral("[INFO] Files from another launch: ")
        + QStringList { bible, missing, notes }.join(QStringLiteral(", "))))
        << first.log().toStdString();
    // Each EPUB becomes an import job of the first instance; other files are passed over.
    EXPECT_TRUE(first.waitForLog(QStringLiteral("[INFO] Imported eng-kjv (ebible)"), 120000))
        << first.log().toStdString();
    EXPECT_TRUE(first.waitForLog(QStringLiteral("[ERROR] Import some.epub: "))) << first.log().toStdString();
    EXPECT_FALSE(first.log().contains(QStringLiteral("notes.txt:")));
    EXPECT_EQ(first.log().count(QStringLiteral("Opened library at")), 1) << "the second launch opened no library";
    EXPECT_EQ(first.process().state(), QProcess::Running);

    first.process().terminate();
    EXPECT_TRUE(first.process().waitForFinished(10000));
}

TEST(GuiProcess, UnusableRootStillStartsTheApplication)
{
    auto dir = TestSupport::makeTempDir();
    QFile plain(dir->filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The log cannot live below the plain file either; only the process staying up and its socket show here.
    GuiProcess process(dir->filePath(QStringLiteral("plain/lib")));
    ASSERT_TRUE(process.start());
    QTRY_VERIFY_WITH_TIMEOUT(process.socketReady(), 30000);
    QTest::qWait(300);
    EXPECT_EQ(process.process().state(), QProcess::Running);
}
