/*
 * Runs the built swap helper as a separate process and checks its exit status, its standard error
 * and what then stands under the two names. The contents of the marker files old.txt and new.txt
 * tell which folder ended up where.
 */
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct SwapRun
{
    int status = -1;
    QString errors;
};

// A helper that crashed reports -1, so a crash cannot pass for one of its own exit statuses.
SwapRun swap(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(VERDANTH_SWAP_BINARY), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardError()) };
}

// The helper exchanges two names in one step: a folder with a folder, and a folder with a link (an install folder
// someone turned into a link stays updatable).
TEST(VerdanthSwap, ExchangesTwoFoldersOrAFolderAndALink)
{
    auto dir = TestSupport::makeTempDir();
    const QString first = dir->filePath(QStringLiteral("Verdanth"));
    const QString second = dir->filePath(QStringLiteral(".Verdanth.verdanth-update"));
    TestSupport::writeFile(first + QStringLiteral("/old.txt"), "old");
    TestSupport::writeFile(second + QStringLiteral("/new.txt"), "new");
    ASSERT_EQ(swap({ second, first }).status, 0);
    EXPECT_EQ(TestSupport::readFile(first + QStringLiteral("/new.txt")), QByteArray("new"));
    EXPECT_EQ(TestSupport::readFile(second + QStringLiteral("/old.txt")), QByteArray("old"));

    const QString link = dir->filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(second, link));
    // By now first holds new.txt, and second, where the link points, holds old.txt. After the
    // exchange first is the link and the name link is the real folder with new.txt: the link
    // itself moves, not the folder it points to.
    ASSERT_EQ(swap({ first, link }).status, 0);
    EXPECT_TRUE(QFileInfo(first).isSymLink());
    EXPECT_EQ(TestSupport::readFile(link + QStringLiteral("/new.txt")), QByteArray("new"));
}

// A refusal changes nothing and says why on standard error.
TEST(VerdanthSwap, ARefusalChangesNothing)
{
    auto dir = TestSupport::makeTempDir();
    const QString present = dir->filePath(QStringLiteral("Verdanth"));
    TestSupport::writeFile(present + QStringLiteral("/old.txt"), "old");
    const QString missing = dir->filePath(QStringLiteral("missing"));
    const SwapRun run = swap({ missing, present });
    // Status 1 is an exchange that failed; a wrong number of names, checked below with one and
    // with three, gives 2.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("No such file or directory"))) << run.errors.toStdString();
    EXPECT_EQ(TestSupport::readFile(present + QStringLiteral("/old.txt")), QByteArray("old"));
    EXPECT_FALSE(QFileInfo::exists(missing));

    EXPECT_EQ(swap({ present }).status, 2);
    EXPECT_EQ(swap({ present, present, present }).status, 2);
}

} // namespace
