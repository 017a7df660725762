#include "Core/Update/UpdateScript.h"

#include "InstallScriptFixture.h"
#include "ReleaseFixture.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct Interruption
{
    const char* step; // where the install dies
    bool newInPlace; // the install folder then holds the new release
    bool journalLeft; // the next start has an install to settle
};

// Steps named as the script names them, and two that die inside a tool: halfway through the copy beside the
// install folder, and halfway through removing the replaced tree (the tool lets go of the script's lock first, as
// it would by ending right after the kill).
const Interruption kInterruptions[] = {
    { "waited", false, false },
    { "journal", false, true },
    { "copying", false, true },
    { "copied", false, true },
    { "verified", false, true },
    { "swapped", true, true },
    { "removing", true, true },
    { "removed", true, true },
    { "cleared", true, false },
};

// The install killed at every step (as a logout, an OOM kill or a power cut would), with the install folder on the
// data root's filesystem and on another one: the install folder always holds one whole release, old or new; the
// next start says which, clears what was left beside it, and the install can be run again.
class InstallInterrupted : public InstallScript, public testing::WithParamInterface<std::tuple<Interruption, bool>>
{
};

TEST_P(InstallInterrupted, LeavesAWholeReleaseThatTheNextStartReports)
{
    const auto [interruption, otherFilesystem] = GetParam();
    const QString step = QString::fromLatin1(interruption.step);
    std::unique_ptr<QTemporaryDir> tmpfs;
    if (otherFilesystem) {
        struct stat here;
        struct stat there;
        if (::stat("/dev/shm", &there) != 0 || ::stat(QFile::encodeName(m_root).constData(), &here) != 0
            || here.st_dev == there.st_dev)
            GTEST_SKIP() << "no second filesystem here (/dev/shm is missing or on the data root's)";
        tmpfs = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/verdanth-install-XXXXXX"));
        ASSERT_TRUE(tmpfs->isValid());
        setInstallFolder(tmpfs->filePath(QStringLiteral("Verdanth 'one'")));
    }
    QString path;
    QString stopAt = step;
    if (step == QLatin1String("copying")) {
        path = standIn(QStringLiteral("cp"), m_staged,
            QStringLiteral("mkdir -p \"$3\" && /bin/cp -a \"$a/bin\" \"$3/\"; exec 9>&- 8>&-; kill -KILL $PPID; exit 1"));
        stopAt.clear();
    } else if (step == QLatin1String("removing")) {
        path = standIn(QStringLiteral("rm"), sibling(),
            QStringLiteral("if [ -d \"$a\" ]; then /bin/rm -rf \"$a/share\"; exec 9>&- 8>&-; kill -KILL $PPID; exit 1; fi"));
        stopAt.clear();
    }
    // The application that quits: a child that ends on its own while the script waits for it.
    QProcess app;
    app.start(QStringLiteral("/bin/sleep"), QStringList { QStringLiteral("0.3") });
    ASSERT_TRUE(app.waitForStarted());
    m_arguments.pid = app.processId();
    auto script = start(false, path, stopAt);
    app.waitForFinished(); // reaped: a zombie would still answer the script's probe
    ASSERT_EQ(finish(*script), -1) << "the install was not cut short\n" << log().toStdString();
    const QString listing = ReleaseFixture::treeListing(m_current);
    EXPECT_EQ(listing, interruption.newInPlace ? m_stagedListing : m_currentListing) << log().toStdString();

    const auto settled = UpdateInstaller::settleInterruptedInstall(m_current, QFileInfo(m_arguments.journal).path());
    if (interruption.journalLeft) {
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->finished, interruption.newInPlace);
        ASSERT_TRUE(settled->installed);
        EXPECT_EQ(settled->installed->build, interruption.newInPlace ? QStringLiteral("30") : QStringLiteral("27"));
        ASSERT_TRUE(settled->target);
        EXPECT_EQ(settled->target->build, QStringLiteral("30"));
        EXPECT_TRUE(settled->leftover.isEmpty());
    } else {
        EXPECT_FALSE(settled);
    }
    EXPECT_FALSE(QFileInfo::exists(sibling()));
    EXPECT_FALSE(QFileInfo::exists(m_arguments.journal));
    EXPECT_EQ(ReleaseFixture::treeListing(m_current), listing);
    EXPECT_EQ(ReleaseFixture::treeListing(m_staged), m_stagedListing);

    if (!interruption.newInPlace) {
        m_arguments.pid = exitedPid();
        ASSERT_EQ(run(false), 0) << log().toStdString();
        EXPECT_EQ(ReleaseFixture::treeListing(m_current), m_stagedListing);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, InstallInterrupted,
    testing::Combine(testing::ValuesIn(kInterruptions), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<Interruption, bool>>& info) {
        return std::string(std::get<0>(info.param).step)
            + (std::get<1>(info.param) ? "_InstallOnAnotherFilesystem" : "_OneFilesystem");
    });

// Settling while the script still holds the lock would pull the tree it is about to swap in from under it.
TEST_F(InstallScript, TheNextStartLeavesAnInstallUnderWayAlone)
{
    ASSERT_EQ(run(false, QString(), QStringLiteral("verified")), -1);
    const QString updates = QFileInfo(m_arguments.journal).path();
    QProcess holder;
    // One process holds the lock, as the script's shell does: no child of its keeps it after the kill.
    holder.start(QStringLiteral("/bin/sh"),
        QStringList { QStringLiteral("-c"), QStringLiteral("exec 9>> \"$1\" && flock 9 && exec sleep 600"),
            QStringLiteral("sh"), UpdateInstaller::lockFile(updates) });
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_EVENTUALLY(QProcess::execute(QStringLiteral("flock"),
                          { QStringLiteral("-n"), UpdateInstaller::lockFile(updates), QStringLiteral("true") })
            != 0,
        30000);

    EXPECT_FALSE(UpdateInstaller::settleInterruptedInstall(m_current, updates));
    EXPECT_EQ(ReleaseFixture::treeListing(sibling()), m_stagedListing);
    EXPECT_TRUE(QFileInfo::exists(m_arguments.journal));

    holder.kill();
    holder.waitForFinished();
    const auto settled = UpdateInstaller::settleInterruptedInstall(m_current, updates);
    ASSERT_TRUE(settled);
    EXPECT_FALSE(settled->finished);
    EXPECT_FALSE(QFileInfo::exists(sibling()));
}

// The script holds the lock from its start to its end: a start meanwhile (the user opening Verdanth
// again while the copy is checked) leaves the copy alone, and the install goes on.
TEST_F(InstallScript, AStartWhileTheScriptWorksLeavesItsCopyAlone)
{
    const QString path = standIn(QStringLiteral("diff"), m_staged,
        QStringLiteral("touch \"$a.checking\"; while [ ! -e \"$a.go\" ]; do sleep 0.05; done"));
    auto script = start(false, path);
    ASSERT_EVENTUALLY(QFileInfo::exists(m_staged + QStringLiteral(".checking")), 30000);

    EXPECT_FALSE(UpdateInstaller::settleInterruptedInstall(m_current, QFileInfo(m_arguments.journal).path()));
    EXPECT_EQ(ReleaseFixture::treeListing(sibling()), m_stagedListing);

    TestSupport::writeFile(m_staged + QStringLiteral(".go"), "");
    ASSERT_EQ(finish(*script), 0) << log().toStdString();
    EXPECT_EQ(ReleaseFixture::treeListing(m_current), m_stagedListing);
    EXPECT_FALSE(QFileInfo::exists(m_arguments.journal));
}

struct LeftoverCase
{
    const char* name;
    std::function<void(InstallScript&, const QString& outside)> arrange;
    std::optional<QString> targetBuild; // what the journal is read as
};

// What a start finds is outside input: a journal that is no release file or not a file, and things in the
// sibling's place that are not our tree. Nothing outside the sibling's own name is ever removed.
class InstallLeftovers : public InstallScript, public testing::WithParamInterface<LeftoverCase>
{
};

void writeJournal(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST_P(InstallLeftovers, AreClearedWithoutReachingOutside)
{
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    ReleaseFixture::writeInstallTree(outside, ReleaseInfo { kId, QStringLiteral("1.4"), QStringLiteral("27") });
    const QString outsideListing = ReleaseFixture::treeListing(outside);
    QDir().mkpath(QFileInfo(m_arguments.journal).path());
    GetParam().arrange(*this, outside);

    const auto settled = UpdateInstaller::settleInterruptedInstall(m_current, QFileInfo(m_arguments.journal).path());
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->target ? std::optional<QString>(settled->target->build) : std::nullopt, GetParam().targetBuild);
    EXPECT_FALSE(settled->finished);
    EXPECT_EQ(ReleaseFixture::treeListing(m_current), m_currentListing);
    EXPECT_EQ(ReleaseFixture::treeListing(outside), outsideListing);
    struct stat info;
    EXPECT_NE(::lstat(QFile::encodeName(sibling()).constData(), &info), 0);
    EXPECT_NE(::lstat(QFile::encodeName(m_arguments.journal).constData(), &info), 0);
}

const LeftoverCase kLeftovers[] = {
    { "GarbageJournal",
        [](InstallScript& t, const QString&) {
            writeJournal(t.m_arguments.journal, QByteArray("\0\xff{not json", 12));
        },
        std::nullopt },
    { "HugeJournal",
        [](InstallScript& t, const QString&) { writeJournal(t.m_arguments.journal, QByteArray(4 << 20, '[')); },
        std::nullopt },
    { "JournalOfAnotherRelease",
        [](InstallScript& t, const QString&) {
            writeJournal(
                t.m_arguments.journal, ReleaseInfo { kId, QStringLiteral("2.0"), QStringLiteral("99") }.toJson());
        },
        QStringLiteral("99") },
    // A link that would read as the installed release, and a pipe that would block the start for good.
    { "JournalIsALink",
        [](InstallScript& t, const QString& outside) {
            QFile::link(outside + QLatin1Char('/') + QLatin1String(ReleaseInfo::kFileName), t.m_arguments.journal);
        },
        std::nullopt },
    { "JournalIsAPipe",
        [](InstallScript& t, const QString&) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(t.m_arguments.journal).constData(), 0600), 0);
        },
        std::nullopt },
    { "SiblingIsALinkToAFolder",
        [](InstallScript& t, const QString& outside) {
            writeJournal(
                t.m_arguments.journal, ReleaseInfo { kId, QStringLiteral("1.5"), QStringLiteral("30") }.toJson());
            QFile::link(outside, t.sibling());
        },
        QStringLiteral("30") },
    { "SiblingIsAFile",
        [](InstallScript& t, const QString&) {
            writeJournal(
                t.m_arguments.journal, ReleaseInfo { kId, QStringLiteral("1.5"), QStringLiteral("30") }.toJson());
            writeJournal(t.sibling(), "not a tree");
        },
        QStringLiteral("30") },
    { "ReadOnlyTreeInTheSibling",
        [](InstallScript& t, const QString&) {
            writeJournal(
                t.m_arguments.journal, ReleaseInfo { kId, QStringLiteral("1.5"), QStringLiteral("30") }.toJson());
            ReleaseFixture::writeInstallTree(t.sibling(), std::nullopt);
            QFile::setPermissions(t.sibling() + QStringLiteral("/share/verdanth/data.txt"), QFile::ReadOwner);
            QFile::setPermissions(t.sibling() + QStringLiteral("/share/verdanth"), QFile::ReadOwner | QFile::ExeOwner);
        },
        QStringLiteral("30") },
};

INSTANTIATE_TEST_SUITE_P(Cases, InstallLeftovers, testing::ValuesIn(kLeftovers),
    [](const testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });

} // namespace
