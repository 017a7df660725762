/*
 * Forks a child that fills a transaction and ends without committing, while the parent polls for
 * its end and then checks that a journal stayed behind. The other functions go through the
 * database's writer: one commits rows, the other counts them again. Called in the order commit,
 * kill, reopen, expect, they show that recovery kept the committed rows and dropped the rest.
 */
#include "Support/KilledWriter.h"

#include "Core/Store/AppDatabase.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KilledWriter {

namespace {
constexpr int kChildLimitMs = 120000;

qint64 scalar(AppDatabase& database, const char* sql)
{
    return database.writer().read([&](SqliteConnection& c) { return c.scalar(QString::fromUtf8(sql)); }).value();
}
} // namespace

void leaveHotJournal(const QString& databaseFile, const char* statements)
{
    // Converted before the fork, so the child only reads bytes that are ready and does no Qt work
    // of its own.
    const QByteArray path = databaseFile.toUtf8();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only SQLite and _exit run here: the child never returns into the test.
        sqlite3* db = nullptr;
        const bool ran = sqlite3_open(path.constData(), &db) == SQLITE_OK
            && sqlite3_exec(db, "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 5; BEGIN", nullptr, nullptr, nullptr)
                == SQLITE_OK
            && sqlite3_exec(db, statements, nullptr, nullptr, nullptr) == SQLITE_OK;
        // _exit runs no destructors or exit handlers, so the open transaction is neither committed
        // nor rolled back. The exit status is all the parent learns.
        _exit(ran ? 0 : 1);
    }
    // A child forked from a process with threads could in theory inherit a lock held at that moment: it is then
    // ended and the test fails, rather than hanging.
    int status = 0;
    pid_t ended = 0;
    // waitpid gives 0 while the child runs, its pid once it has ended and -1 on an error. The last
    // two both leave the loop, and the error then fails the comparison with child below.
    for (int waited = 0; (ended = waitpid(child, &status, WNOHANG)) == 0 && waited < kChildLimitMs; waited += 10)
        usleep(10 * 1000);
    if (ended == 0) {
        kill(child, SIGKILL);
        // Collects the killed child, which would otherwise stay a zombie for the rest of the test
        // process.
        waitpid(child, &status, 0);
        FAIL() << "the writer did not finish";
    }
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer's statements failed";
    // QFileInfo gives size 0 for a file that does not exist, so this catches a missing journal as
    // well as an empty one.
    ASSERT_GT(QFileInfo(databaseFile + QStringLiteral("-journal")).size(), 0) << "no journal was left";
}

Status commitVersion(AppDatabase& database, int verses)
{
    // The recursion counts i from 0 to verses - 1, thirty verses to a chapter: i = 29 becomes 1:30
    // and i = 30 becomes 2:1. Both inserts share one write, so the version and its verses arrive
    // together.
    return database.writer().write([&](SqliteConnection& c) {
        return c.exec(QStringLiteral("INSERT INTO version(id, title, abbrev, source) VALUES ('kept', 'Kept', 'KEPT', "
                                     "'test');"
                                     "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                     "INSERT INTO verse SELECT 'kept', 'GEN', 1 + i / 30, 1 + i % 30, 1 + i / 30, "
                                     "1 + i % 30, 'committed ' || i FROM n;")
                          .arg(verses - 1));
    });
}

void expectCommittedRows(AppDatabase& database, int verses)
{
    EXPECT_EQ(scalar(database, "SELECT count(*) FROM verse WHERE versionId = 'kept'"), verses);
    EXPECT_EQ(scalar(database, "SELECT count(*) FROM version WHERE id = 'lost'"), 0);
    EXPECT_EQ(scalar(database, "SELECT count(*) FROM sqlite_master WHERE name = 'scratch'"), 0);
}

} // namespace KilledWriter
