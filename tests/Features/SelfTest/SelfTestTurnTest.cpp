/*
 * Checks that self-tests of one data root go one after another, between processes as well as
 * inside this one. SelfTestTurn stands for the turn: take() tells whether it was got, and end() or
 * destroying the object passes it on. Two tests start the real binary in a throwaway Root and
 * judge it by its exit code, report and log. The other two wrap the core checks with
 * SelfTestRunner::inTurn and run them here. In each test somebody holds the turn first, so the
 * outcome does not hang on which run happens to be quicker.
 */
#include "Features/SelfTest/SelfTestTurn.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppPaths.h"
#include "Features/SelfTest/SelfTestRunner.h"
#include "Features/SelfTest/SelfTestSheet.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <memory>

#include <gtest/gtest.h>

namespace {

// A data root whose headless self-tests pass offline: a feed they can read and no assistant tool to ask.
struct Root
{
    // Must stay declared before path, whose initializer uses it.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    QString path = dir->filePath(QStringLiteral("lib"));

    Root() { QDir().mkpath(path); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XCTestConfigurationFilePath"));
        env.insert(QStringLiteral("VERDANTH_DATA_DIR"), path);
        // Home and configuration folders lie inside the temporary directory, which keeps the
        // user's own settings out of the run.
        env.insert(QStringLiteral("HOME"), dir->path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir->filePath(QStringLiteral("config")));
        const QString feed = dir->filePath(QStringLiteral("latest.json"));
        TestSupport::writeFile(feed, R"({"schema": 1})");
        env.insert(QStringLiteral("VERDANTH_UPDATE_FEED"), feed);
        env.insert(QStringLiteral("VERDANTH_CLAUDE_CLI"), QStringLiteral("none"));
        return env;
    }

    // Returns once the binary has been launched, which says nothing about its turn; a test that
    // depends on the turn has to watch for it. Destroying the QProcess kills a binary that is
    // still running.
    std::unique_ptr<QProcess> startSelfTest() const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->start(
            QStringLiteral(VERDANTH_TEST_BINARY), { QStringLiteral("--self-test"), QStringLiteral("--headless") });
        EXPECT_TRUE(process->waitForStarted(60000));
        return process;
    }

    // Empty as long as there is no log file, so a test can begin polling before the process has
    // written a line.
    QString log() const
    {
        QFile file(QDir(path).filePath(QStringLiteral("logs/app.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

// When the process's turn began and ended, as its own log lines say.
struct Turn
{
    // Both times stay invalid when their line is not in the log, so test isValid() before
    // comparing them.
    QDateTime took;
    QDateTime ended;
};

Turn turnOf(const QString& log, qint64 pid)
{
    Turn turn;
    // The process number keeps apart the runs that write to the same log. A line with "(process
    // 42) took its turn at" and a time sets took for pid 42, and one with "ended" sets the other
    // field. If a process logged several turns, the last one would win.
    const QRegularExpression line(
        QStringLiteral(R"(Self-test \(process %1\) (took|ended) its turn at (\S+))").arg(pid));
    for (auto it = line.globalMatch(log); it.hasNext();) {
        const auto match = it.next();
        const QDateTime at = QDateTime::fromString(match.captured(2), Qt::ISODateWithMs);
        (match.captured(1) == QLatin1String("took") ? turn.took : turn.ended) = at;
    }
    return turn;
}

// Every process below the given one, its children's children included.
QList<qint64> descendants(qint64 pid)
{
    // Reads /proc once into a map from parent to children, then walks down from pid level by
    // level. The pid itself is not in the result. A process that ends during the scan is left out
    // when its stat file no longer opens.
    QMultiHash<qint64, qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The parent is the second field after the name, which may hold blanks and brackets itself.
        const QByteArray text = stat.readAll();
        // For "42 (a b) S 7 1" the part after the last bracket and its blank is "S 7 1": field 0
        // is the state and field 1 the parent, 7.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields.at(1).toLongLong(), child);
    }
    QList<qint64> found;
    QList<qint64> next { pid };
    while (!next.isEmpty()) {
        const qint64 parent = next.takeFirst();
        for (const qint64 child : children.values(parent)) {
            found << child;
            next << child;
        }
    }
    return found;
}

// Gives the first whole line that contains the name, with its indent and status word, and not the
// detail alone. Without a match it is empty, which fails the expectations of the callers.
QString checkDetail(const QByteArray& report, const QString& name)
{
    for (const QString& line : QString::fromUtf8(report).split(u'\n')) {
        if (line.contains(name))
            return line;
    }
    return {};
}

} // namespace

TEST(SelfTestTurn, HeadlessRunsOfOneLibraryRenderInTurn)
{
    const Root root;
    // Both runs wait for this turn first, so they are sure to meet.
    SelfTestTurn held(root.path);
    ASSERT_TRUE(held.take());
    auto first = root.startSelfTest();
    auto second = root.startSelfTest();
    // Gone with the process.
    const qint64 firstPid = first->processId();
    const qint64 secondPid = second->processId();
    // One line from each run. The turn is passed on only after both have appeared, so neither run
    // can be through before the other has begun to wait.
    ASSERT_EVENTUALLY(root.log().count(QStringLiteral("waits for its turn")) == 2, 120000) << root.log().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(second->state(), QProcess::Running);
    held.end();

    for (QProcess* process : { first.get(), second.get() }) {
        // Which run goes first is left open. Waiting for this one may take in the other's whole
        // turn, hence the long limit.
        ASSERT_TRUE(process->waitForFinished(300000));
        const QByteArray report = process->readAllStandardOutput();
        EXPECT_EQ(process->exitCode(), 0) << report.constData();
        // The wait is told where it was spent, and the pages still rendered.
        EXPECT_TRUE(checkDetail(report, QStringLiteral("Opens and migrations are current"))
                        .contains(QRegularExpression(
                            QStringLiteral("; waited [0-9.]+ s for another self-test of this library$"))))
            << report.constData();
        EXPECT_TRUE(checkDetail(report, QStringLiteral("Reader web view loads")).startsWith(QStringLiteral("  PASS")))
            << report.constData();
    }
    const QString log = root.log();
    const Turn a = turnOf(log, firstPid);
    const Turn b = turnOf(log, secondPid);
    for (const Turn& turn : { a, b }) {
        ASSERT_TRUE(turn.took.isValid() && turn.ended.isValid()) << log.toStdString();
        EXPECT_LE(turn.took, turn.ended);
    }
    // The two turns must not overlap, in whichever order they came; ending and taking within the
    // same millisecond is allowed.
    EXPECT_TRUE(a.ended <= b.took || b.ended <= a.took) << log.toStdString();
}

TEST(SelfTestTurn, TurnOfAKilledRunPassesOn)
{
    const Root root;
    auto killed = root.startSelfTest();
    const qint64 pid = killed->processId();
    const auto heldByIt = [&root] {
        // With a limit of 0 the probe asks without waiting. If it does get the turn, its
        // destruction gives it back at once, so asking does not keep the turn from the run.
        SelfTestTurn probe(root.path, 0);
        return !probe.take();
    };
    // Killed once its web engine works, inside its turn.
    ASSERT_EVENTUALLY(!descendants(pid).isEmpty() && heldByIt(), 120000);
    // Collected before the kill: once the parent is dead its children get another parent and can
    // no longer be found through pid.
    const QList<qint64> helpers = descendants(pid);
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(killed->waitForFinished(30000));

    auto next = root.startSelfTest();
    const bool finished = next->waitForFinished(300000);
    // Helpers of the killed run are left alone until the next run is over, so that run shows the
    // turn passes on even if they live longer than their parent. They are cleared away before the
    // assertion, which would leave the test early.
    for (const qint64 helper : helpers)
        ::kill(pid_t(helper), SIGKILL);
    ASSERT_TRUE(finished);
    const QByteArray report = next->readAllStandardOutput();
    EXPECT_EQ(next->exitCode(), 0) << report.constData();
    // The turn was free straight away, so the report has no wait to tell of.
    EXPECT_FALSE(report.contains("waited")) << report.constData();
}

TEST(SelfTestTurn, WaitPastItsLimitSkipsTheChecksInTurn)
{
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("lib")));
    auto database = AppDatabase::open(paths);
    ASSERT_TRUE(database);
    auto ran = std::make_shared<std::atomic_bool>(false);
    QList<SelfTestCheck> checks = SelfTestRunner::coreChecks(*database, TestSupport::resourcesDir());
    // A marker at the end of the list shows whether checks were really left out or merely reported
    // as skipped.
    checks << SelfTestCheck { QStringLiteral("Performance"), QStringLiteral("Last"), [ran]() -> SelfTestOutcome {
                                 *ran = true;
                                 return QStringLiteral("ran");
                             } };
    // The limit is 300 ms, the 0.3 s in the details below. Wrapping adds no check of its own, so
    // the counts can be compared with the original list.
    const QList<SelfTestCheck> inTurn = SelfTestRunner::inTurn(checks, paths.root(), 300);
    ASSERT_EQ(inTurn.size(), checks.size());

    // Held through a pointer so that it can be let go in the middle of the test.
    auto held = std::make_unique<SelfTestTurn>(paths.root());
    ASSERT_TRUE(held->take());
    SelfTestReport report = SelfTestRunner::run(inTurn);
    EXPECT_TRUE(report.passed());
    EXPECT_EQ(report.counts(), (SelfTestReport::Counts { 0, 0, int(checks.size()) }));
    for (const SelfTestResult& result : report.results)
        EXPECT_EQ(result.detail.toStdString(), "not run: other self-tests of this library kept their turn for 0.3 s");
    EXPECT_FALSE(*ran);

    // The holder gone, the same checks run, and a run that did not wait says nothing of turns.
    held.reset();
    // The very same wrapped list is run a second time, so nothing from the skipped run may stick
    // to it.
    report = SelfTestRunner::run(inTurn);
    EXPECT_TRUE(report.passed()) << report.text().toStdString();
    EXPECT_EQ(report.counts().passed, int(checks.size())) << report.text().toStdString();
    EXPECT_FALSE(report.text().contains(QStringLiteral("waited"))) << report.text().toStdString();
    EXPECT_TRUE(*ran);
    // The last check ended the turn.
    SelfTestTurn after(paths.root(), 0);
    EXPECT_TRUE(after.take());
}

TEST(SelfTestTurn, SheetWaitsForItsTurnOffTheMainThread)
{
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("lib")));
    auto database = AppDatabase::open(paths);
    ASSERT_TRUE(database);
    SelfTestTurn held(paths.root());
    ASSERT_TRUE(held.take());
    std::shared_ptr<AppDatabase> library = *database;
    SelfTestSheet sheet(
        [library, root = paths.root()] {
            return SelfTestRunner::inTurn(SelfTestRunner::coreChecks(library, TestSupport::resourcesDir()), root);
        },
        nullptr);
    // Counts in this process's own log, where earlier tests may have left such lines, so only a
    // rise above the count taken before show() means anything.
    const auto waits = [] {
        QFile log(QDir(AppPaths::shared().logsDir()).filePath(QStringLiteral("app.log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll().count("waits for its turn") : 0;
    };
    const qsizetype waitedBefore = waits();
    // Showing starts the run; a wait on the main thread would hold show() until the turn came.
    sheet.show();
    ASSERT_TRUE(sheet.isRunning());
    ASSERT_NE(sheet.worker(), nullptr);
    ASSERT_EVENTUALLY(waits() > waitedBefore, 60000);
    // The test still holds the turn, so the run cannot be over; from end() on it may go ahead.
    EXPECT_TRUE(sheet.isRunning());
    held.end();
    ASSERT_EVENTUALLY(sheet.report().has_value(), 60000);
    EXPECT_TRUE(sheet.report()->passed()) << sheet.report()->text().toStdString();
    // The wait is told in the detail of the first result, as in the headless runs.
    EXPECT_TRUE(sheet.report()->results.at(0).detail.contains(QStringLiteral("for another self-test of this library")))
        << sheet.report()->text().toStdString();
}
