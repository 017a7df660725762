/*
 * Drives the streamed_verses table function on one connection, inside a single write. The function
 * is registered there before any SQL names it, and takes its rows from a callback bound to its
 * argument, which hands over a statement to step, null at the end, or an error. Joining the rows
 * into one string lets the test check content and order together.
 */
#include "Core/Store/StreamedVerseRows.h"

#include "Core/Store/SqliteConnection.h"

#include "ScriptureFixtures.h"

#include <gtest/gtest.h>

using namespace ScriptureFixtures;

namespace {

// The batches are read in turn, an empty one skipped, and a source that fails stops the statement with its own
// message; SQL text alone reaches no source.
TEST(StreamedVerseRows, ReadsEachBatchInTurnAndStopsAtTheSourcesFailure)
{
    Library library = openLibrary();
    const Status checked = library.database->writer().write([](SqliteConnection& c) -> Status {
        if (auto registered = StreamedVerseRows::registerOn(c); !registered)
            return registered;
        for (const char* argument : { "1", "'verdanth.StreamedVerseRows'", "NULL" }) {
            auto rows
                = c.scalar(QStringLiteral("SELECT count(*) FROM streamed_verses(%1)").arg(QLatin1String(argument)));
            EXPECT_TRUE(rows.ok()) << argument;
            if (rows) {
                EXPECT_EQ(*rows, 0) << argument;
            }
        }

        // The recursion yields its first value whatever the bound, so the last WHERE is what makes
        // a batch empty: 1 to 0 starts with 1, and 1 <= 0 drops it. The range 1 to 2 gives ids 10
        // and 20.
        auto batch = c.prepare(
            QStringLiteral("WITH RECURSIVE n(value) AS (SELECT ?1 UNION ALL SELECT value + 1 FROM n "
                           "WHERE value < ?2) SELECT value * 10, 'text ' || value FROM n WHERE value <= ?2"));
        if (!batch)
            return fail(batch.error());
        const std::pair<int, int> batches[] = { { 1, 2 }, { 1, 0 }, { 3, 3 } };
        for (const bool failing : { false, true }) {
            size_t next = 0;
            const StreamedVerseRows::NextBatch source = [&]() -> Result<SqliteStatement*> {
                if (next == std::size(batches))
                    return failing ? Result<SqliteStatement*>(fail(QStringLiteral("no more books")))
                                   : Result<SqliteStatement*>(nullptr);
                // SQLite refuses new bindings on a statement that has been stepped and not reset.
                // One statement serves every batch, so a batch must be used up before the next is
                // asked for.
                batch->reset();
                batch->bindAll(batches[next].first, batches[next].second);
                ++next;
                return &*batch;
            };
            auto read
                = c.prepare(QStringLiteral("SELECT group_concat(id || ':' || text, ',') FROM streamed_verses(?)"));
            if (!read)
                return fail(read.error());
            StreamedVerseRows::bind(*read, 1, source);
            // The aggregate draws in all batches during this one step, so a failure after three
            // good batches yields an error and no partial row.
            auto row = read->step();
            if (failing) {
                EXPECT_FALSE(row.ok());
                if (!row) {
                    EXPECT_TRUE(row.error().message.contains(QStringLiteral("no more books")))
                        << row.error().message.toStdString();
                }
            } else {
                EXPECT_TRUE(row.ok() && *row);
                EXPECT_EQ(read->text(0), QStringLiteral("10:text 1,20:text 2,30:text 3"));
            }
        }
        return {};
    });
    EXPECT_TRUE(checked.ok()) << checked.error().message.toStdString();
}

} // namespace
