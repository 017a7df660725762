#pragma once

#include "Core/Store/SqliteConnection.h"
#include "Core/Support/Result.h"

#include <functional>
#include <optional>
#include <utility>

// The one way stores reach the library file. Three kinds of access: a read on a reader connection (last
// committed state), a write in one transaction on the writer connection (rolled back when the work
// fails), and a write without transaction. Work returns a Result; a failed Result rolls the write back.
class DatabaseWriter
{
public:
    using Work = std::function<Status(SqliteConnection&)>;
    virtual ~DatabaseWriter() = default;

    template <typename F> auto read(F&& work) -> std::invoke_result_t<F, SqliteConnection&>
    {
        return run(std::forward<F>(work), [this](const Work& w) { return readImpl(w); });
    }
    template <typename F> auto write(F&& work) -> std::invoke_result_t<F, SqliteConnection&>
    {
        return run(std::forward<F>(work), [this](const Work& w) { return writeImpl(w, true); });
    }
    template <typename F> auto writeWithoutTransaction(F&& work) -> std::invoke_result_t<F, SqliteConnection&>
    {
        return run(std::forward<F>(work), [this](const Work& w) { return writeImpl(w, false); });
    }
    // A write in one transaction, as write(), of many new pages (a whole Bible): where direct bulk writes are
    // allowed and nothing else has the file open, its pages go into the file once under a rollback journal
    // instead of into the write-ahead log, from which a checkpoint would copy them a second time.
    template <typename F> auto bulkWrite(F&& work) -> std::invoke_result_t<F, SqliteConnection&>
    {
        return run(std::forward<F>(work), [this](const Work& w) { return bulkWriteImpl(w); });
    }

    // For a process that alone uses the library while it runs, such as the headless import: while a direct bulk
    // write commits, readers of the file wait, which a window must never do. Off by default.
    virtual void allowDirectBulkWrites(bool allowed) { (void)allowed; }

    // A consistent copy of the whole database into another connection (SQLite's online backup), taken in one
    // read: writers of this database go on meanwhile.
    Status copyInto(SqliteConnection& destination)
    {
        return read([&](SqliteConnection& source) { return source.copyInto(destination); });
    }

protected:
    virtual Status readImpl(const Work& work) = 0;
    virtual Status writeImpl(const Work& work, bool transaction) = 0;
    virtual Status bulkWriteImpl(const Work& work) { return writeImpl(work, true); }

    // Runs the work in BEGIN IMMEDIATE … COMMIT, or in a savepoint when a transaction is already open
    // on this connection (a write nested inside a write on the same thread).
    static Status inTransaction(SqliteConnection& connection, const Work& work);

private:
    template <typename F, typename Runner>
    static auto run(F&& work, Runner&& runner) -> std::invoke_result_t<F, SqliteConnection&>
    {
        using R = std::invoke_result_t<F, SqliteConnection&>;
        std::optional<R> out;
        Status status = runner([&](SqliteConnection& connection) -> Status {
            out.emplace(work(connection));
            if (!out->ok())
                return fail(out->error());
            return {};
        });
        if (!status && (!out || out->ok()))
            return fail(status.error());
        return std::move(*out);
    }
};
