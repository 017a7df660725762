#include "Core/Store/DatabasePool.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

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
    const bool readAtOnce = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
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
