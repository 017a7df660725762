#include "Support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

// A bench that ends through exit() removes the folders it registered, and ends with its own code, not a crash.
TEST(BenchRun, FoldersGoWhenTheProcessExits)
{
    for (const char* code : { "0", "3" }) {
        SCOPED_TRACE(code);
        auto dir = TestSupport::makeTempDir();
        const QString folder = dir->filePath(QStringLiteral("bench-folder"));
        QProcess probe;
        probe.start(QStringLiteral(VERDANTH_BENCH_RUN_PROBE), { folder, QString::fromLatin1(code) });
        ASSERT_TRUE(probe.waitForFinished(30000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), std::atoi(code));
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
}
