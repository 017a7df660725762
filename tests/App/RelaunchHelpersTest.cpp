// A relaunch (after a restore) ends the old instance's web engine helpers: a helper kept alive by a descriptor the
// relaunched instance inherited stays on as an orphan for as long as the new instance runs.
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The field after "(name)" in /proc/<pid>/stat: state, then the parent's id, then … the start time (20th).
QList<QByteArray> statFields(qint64 pid)
{
    const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : stat.mid(close + 2).split(' ');
}

struct Helper
{
    qint64 pid = 0;
    QByteArray started; // tells the helper from a later process that got its id
};

// Every process below pid whose program is the web engine's helper.
QList<Helper> webEngineHelpers(qint64 pid)
{
    QHash<qint64, QList<qint64>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 id = entry.toLongLong(&numeric);
        const QList<QByteArray> fields = numeric ? statFields(id) : QList<QByteArray>();
        if (fields.size() > 1)
            children[fields[1].toLongLong()].append(id);
    }
    QList<Helper> helpers;
    QList<qint64> open { pid };
    while (!open.isEmpty()) {
        for (qint64 child : children.value(open.takeLast())) {
            open.append(child);
            const QList<QByteArray> fields = statFields(child);
            if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(child)).endsWith(QStringLiteral("QtWebEngineProcess"))
                && fields.size() > 19)
                helpers.append({ child, fields[19] });
        }
    }
    return helpers;
}

bool stillRuns(const Helper& helper)
{
    const QList<QByteArray> fields = statFields(helper.pid);
    return fields.size() > 19 && fields[19] == helper.started && fields[0] != "Z";
}

} // namespace

TEST(RelaunchHelpers, TheOldInstancesWebEngineHelpersEndAfterARelaunch)
{
    auto dir = TestSupport::makeTempDir();
    QProcess old;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VERDANTH_RELAUNCH_PROBE_DIR"), dir->path());
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    old.setProcessEnvironment(environment);
    old.setProcessChannelMode(QProcess::ForwardedChannels);
    old.start(QStringLiteral(VERDANTH_RELAUNCH_PROBE), {});
    ASSERT_TRUE(old.waitForStarted());
    const QString oldFile = dir->filePath(QStringLiteral("old"));
    ASSERT_EVENTUALLY(QFileInfo::exists(oldFile), 120000);
    const QList<Helper> helpers = webEngineHelpers(old.processId());
    ASSERT_FALSE(helpers.isEmpty()) << "the page runs in helpers of the old instance";

    TestSupport::writeFile(dir->filePath(QStringLiteral("go")), "go");
    ASSERT_TRUE(old.waitForFinished(120000));
    EXPECT_EQ(old.exitCode(), 0) << "the relaunch started";
    const QString newFile = dir->filePath(QStringLiteral("new"));
    ASSERT_EVENTUALLY(QFileInfo::exists(newFile), 60000);
    const qint64 relaunched = TestSupport::readFile(newFile).toLongLong();
    ASSERT_GT(relaunched, 0);

    // The new instance runs on; the old one's helpers go.
    const auto remaining = [&] {
        QStringList pids;
        for (const Helper& helper : helpers) {
            if (stillRuns(helper))
                pids << QString::number(helper.pid);
        }
        return pids;
    };
    EXPECT_EQ_EVENTUALLY(remaining(), QStringList(), 60000);
    EXPECT_EQ(statFields(relaunched).value(0) != "Z" && !statFields(relaunched).isEmpty(), true)
        << "the relaunched instance still runs";
    ::kill(pid_t(relaunched), SIGKILL);
}
