#include "Core/Support/BundleResources.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

// Where the binary is decides which resources it reads, never whether a folder exists there.
TEST(BundleResources, BinaryLocationDecidesTheFolder)
{
    auto dir = TestSupport::makeTempDir();
    const QString sourceResources = QDir::cleanPath(TestSupport::resourcesDir());
    // This test's own binary runs from the build tree.
    const QString buildTree = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(dir->filePath(QStringLiteral("with/share/verdanth/canon"))));
    ASSERT_TRUE(QDir().mkpath(dir->filePath(QStringLiteral("with/bin"))));
    ASSERT_TRUE(QDir().mkpath(dir->filePath(QStringLiteral("without/bin"))));
    const struct
    {
        const char* what;
        QString executableDirectory;
        QString expected;
    } cases[] = {
        { "run from the build tree", buildTree, sourceResources },
        { "installed, resources present", dir->filePath(QStringLiteral("with/bin")),
            dir->filePath(QStringLiteral("with/share/verdanth")) },
        // Shows as missing rather than reading the build machine's.
        { "installed, resources deleted", dir->filePath(QStringLiteral("without/bin")),
            dir->filePath(QStringLiteral("without/share/verdanth")) },
        { "installed into a staging prefix inside the build tree", buildTree + QStringLiteral("/stage/bin"),
            QDir::cleanPath(buildTree + QStringLiteral("/stage/share/verdanth")) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QDir::cleanPath(BundleResources::directoryFor(c.executableDirectory)), c.expected) << c.what;
    EXPECT_EQ(QDir::cleanPath(BundleResources::directory()), sourceResources);
}
