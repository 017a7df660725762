#include "Core/Store/DatabasePool.h"

#include "Support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <tuple>

// What the pool promises its stores: reads beside a write see the last commit, a read inside a write sees
// that write, and a nested write that fails undoes only itself.

namespace {

struct Pool
{
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    std::shared_ptr<DatabasePool> pool = [this] {
        auto opened = DatabasePool::open(dir->filePath(QStringLiteral("pool.sqlite")));
        EXPECT_TRUE(opened.ok());
        auto created = (*opened)->write(
            [](SqliteConnection& c) { return c.exec(QStringLiteral("CREATE TABLE item(name TEXT NOT NULL)")); });
        EXPECT_TRUE(created.ok());
        return *opened;
    }();

    Status insert(SqliteConnection& c, const char* name)
    {
        return c.exec(QStringLiteral("INSERT INTO item VALUES ('%1')").arg(QLatin1String(name)));
    }
    Result<QStringList> names(SqliteConnection& c)
    {
        return c.textColumn(QStringLiteral("SELECT name FROM item ORDER BY name"));
    }
    QStringList read()
    {
        return pool->read([this](SqliteConnection& c) { return names(c); }).value();
    }
};

} // namespace

TEST(DatabasePool, ReadDuringAWriteSeesTheLastCommitWithoutWaiting)
{
    Pool p;
    ASSERT_TRUE(p.pool->write([&](SqliteConnection& c) { return p.insert(c, "committed"); }).ok());

    std::promise<void> inserted;
    std::promise<void> release;
    auto writer = std::async(std::launch::async, [&] {
        return p.pool->write([&](SqliteConnection& c) -> Status {
            Status status = p.insert(c, "pending");
            inserted.set_value();
            release.get_future().wait();
            return status;
        });
    });
    inserted.get_future().wait();
    // The write is open on another thread; the read must not wait for it.
    auto reading = std::async(std::launch::async, [&] { return p.read(); });
    const bool readAtOnce = reading.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(readAtOnce) << "the read waited for the open write";
    EXPECT_EQ(reading.get(), QStringList { "committed" });
    ASSERT_TRUE(writer.get().ok());
    EXPECT_EQ(p.read(), (QStringList { "committed", "pending" }));
}

TEST(DatabasePool, ReadInsideAWriteSeesThatWrite)
{
    Pool p;
    QStringList seen;
    ASSERT_TRUE(p.pool
                    ->write([&](SqliteConnection& c) -> Status {
                        if (Status status = p.insert(c, "inside"); !status)
                            return status;
                        seen = p.read();
                        return {};
                    })
                    .ok());
    EXPECT_EQ(seen, QStringList { "inside" });
}

TEST(DatabasePool, FailedNestedWriteRollsBackAloneAndTheOuterWriteCommits)
{
    Pool p;
    Status nested;
    const Status outer = p.pool->write([&](SqliteConnection& c) -> Status {
        if (Status status = p.insert(c, "before"); !status)
            return status;
        nested = p.pool->write([&](SqliteConnection& inner) -> Status {
            if (Status status = p.insert(inner, "nested"); !status)
                return status;
            return fail(QStringLiteral("nested work failed"));
        });
        return p.insert(c, "after");
    });
    ASSERT_TRUE(outer.ok()) << outer.error().message.toStdString();
    ASSERT_FALSE(nested.ok());
    EXPECT_EQ(nested.error().message, QStringLiteral("nested work failed"));
    EXPECT_EQ(p.read(), (QStringList { "after", "before" }));

    // A failing outer write takes its successful nested write with it.
    const Status failing = p.pool->write([&](SqliteConnection&) -> Status {
        if (Status status = p.pool->write([&](SqliteConnection& inner) { return p.insert(inner, "kept inside"); });
            !status)
            return status;
        return fail(QStringLiteral("outer work failed"));
    });
    EXPECT_FALSE(failing.ok());
    EXPECT_EQ(p.read(), (QStringList { "after", "before" }));
}

namespace {

// A bulk write of about 2 MB of new pages; returns the journal mode the write ran under.
Result<QString> writeInBulk(Pool& p, bool failAtTheEnd = false)
{
    QString mode;
    const Status written = p.pool->bulkWrite([&](SqliteConnection& c) -> Status {
        auto journal = c.textColumn(QStringLiteral("PRAGMA journal_mode"));
        if (!journal)
            return fail(journal.error());
        mode = journal->value(0);
        if (auto filled = c.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                "WHERE i < 2000) INSERT INTO item SELECT hex(randomblob(500)) FROM n"));
            !filled)
            return filled;
        if (failAtTheEnd)
            return fail(QStringLiteral("bulk work failed"));
        return {};
    });
    if (!written)
        return fail(written.error());
    return mode;
}

qint64 itemCount(Pool& p)
{
    return p.pool->read([](SqliteConnection& c) { return c.scalar(QStringLiteral("SELECT count(*) FROM item")); })
        .value();
}

QString journalMode(Pool& p)
{
    return p.pool
        ->writeWithoutTransaction(
            [](SqliteConnection& c) { return c.textColumn(QStringLiteral("PRAGMA journal_mode")); })
        .value()
        .value(0);
}

qint64 logSize(Pool& p)
{
    return QFileInfo(p.dir->filePath(QStringLiteral("pool.sqlite-wal"))).size();
}

} // namespace

// A sole user's bulk write puts its pages into the file itself, not into the write-ahead log that a checkpoint
// copies again; the file is back in write-ahead logging afterwards, and a failed bulk write leaves nothing.
TEST(DatabasePool, BulkWriteOfASoleUserBypassesTheLog)
{
    Pool p;
    ASSERT_TRUE(p.pool->write([&](SqliteConnection& c) { return p.insert(c, "before"); }).ok());
    EXPECT_EQ(p.read(), QStringList { "before" }); // leaves an idle reader connection behind
    p.pool->allowDirectBulkWrites(true);

    auto failed = writeInBulk(p, true);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, QStringLiteral("bulk work failed"));
    EXPECT_EQ(itemCount(p), 1);
    EXPECT_EQ(journalMode(p), QStringLiteral("wal"));

    auto mode = writeInBulk(p);
    ASSERT_TRUE(mode.ok()) << mode.error().message.toStdString();
    EXPECT_EQ(*mode, QStringLiteral("delete"));
    EXPECT_EQ(journalMode(p), QStringLiteral("wal"));
    EXPECT_LT(logSize(p), 64 * 1024);
    EXPECT_EQ(itemCount(p), 2001);
    auto other = SqliteConnection::open(p.dir->filePath(QStringLiteral("pool.sqlite")));
    ASSERT_TRUE(other.ok());
    EXPECT_EQ((*other)->scalar(QStringLiteral("SELECT count(*) FROM item")).value(), 2001);
}

// Where readers could be kept waiting by the commit, the bulk write goes through the write-ahead log at once:
// in a pool that was not allowed direct bulk writes (a window's), while another connection has the file open,
// and while a read of the pool's own is in progress.
TEST(DatabasePool, BulkWriteUsesTheLogWhenOthersMayRead)
{
    enum class Other { none, connection, readInProgress };
    const std::tuple<const char*, bool, Other> cases[] = {
        { "not allowed", false, Other::none },
        { "another connection", true, Other::connection },
        { "a read in progress", true, Other::readInProgress },
    };
    for (const auto& [name, allowed, other] : cases) {
        SCOPED_TRACE(name);
        Pool p;
        p.pool->allowDirectBulkWrites(allowed);
        std::unique_ptr<SqliteConnection> connection;
        if (other == Other::connection) {
            auto opened = SqliteConnection::open(p.dir->filePath(QStringLiteral("pool.sqlite")));
            ASSERT_TRUE(opened.ok());
            connection = std::move(opened).value();
            ASSERT_TRUE(connection->scalar(QStringLiteral("SELECT count(*) FROM item")).ok());
        }
        std::promise<void> reading;
        std::promise<void> release;
        std::future<QStringList> reader;
        if (other == Other::readInProgress) {
            reader = std::async(std::launch::async, [&] {
                return p.pool
                    ->read([&](SqliteConnection& c) -> Result<QStringList> {
                        // The snapshot begins with the first statement.
                        auto before = p.names(c);
                        reading.set_value();
                        release.get_future().wait();
                        return before ? p.names(c) : before;
                    })
                    .value();
            });
            reading.get_future().wait();
        }
        auto mode = writeInBulk(p);
        if (other == Other::readInProgress) {
            release.set_value();
            EXPECT_EQ(reader.get(), QStringList {});
        }
        ASSERT_TRUE(mode.ok()) << mode.error().message.toStdString();
        EXPECT_EQ(*mode, QStringLiteral("wal"));
        EXPECT_EQ(itemCount(p), 2000);
    }
}
