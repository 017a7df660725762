#pragma once

#include "Core/Store/DatabaseWriter.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// WAL pool: one writer connection, writes serialised, and up to kMaxReaders reader connections that read
// concurrently with the writer. The log is kept small: cut back to kLogSizeLimit after each checkpoint while the
// pool runs, and checkpointed to nothing when it closes.
class DatabasePool final : public DatabaseWriter
{
public:
    static constexpr int kMaxReaders = 4;
    static constexpr qint64 kLogSizeLimit = qint64(4) << 20;
    // Opens or creates the file and switches it to WAL. accept, when given, sees the file first and may
    // refuse it; until it has answered nothing has been written.
    static Result<std::shared_ptr<DatabasePool>> open(const QString& path, const Work& accept = {});

    ~DatabasePool() override;

    void allowDirectBulkWrites(bool allowed) override { m_directBulkWrites = allowed; }

protected:
    Status readImpl(const Work& work) override;
    Status writeImpl(const Work& work, bool transaction) override;
    Status bulkWriteImpl(const Work& work) override;

private:
    DatabasePool(QString path, std::unique_ptr<SqliteConnection> writer);
    // The writer's turn. The application's (window) thread goes before waiting workers, so it waits for at
    // most the write in progress, never for a queue of long import transactions. Re-entrant on one thread.
    void takeWriterTurn();
    void endWriterTurn();
    // Runs work on the writer connection with the writer's turn and lock held.
    Status runAsWriter(const Work& work);
    // Closes the reader connections when none is in use, so that the writer can leave write-ahead logging.
    bool closeIdleReaders();
    // Switches the file from write-ahead logging to a rollback journal at once, or leaves it (false) when another
    // connection has it open.
    bool leaveWriteAheadLog();

    const QString m_path;
    std::recursive_mutex m_writerMutex;
    std::unique_ptr<SqliteConnection> m_writer;
    std::thread::id m_writerOwner;
    std::atomic<bool> m_directBulkWrites = false;

    std::mutex m_turnMutex;
    std::condition_variable m_turnFreed;
    std::thread::id m_turnOwner;
    int m_turnDepth = 0;
    int m_windowThreadWaiting = 0;

    std::mutex m_readersMutex;
    std::condition_variable m_readerFreed;
    std::vector<std::unique_ptr<SqliteConnection>> m_idleReaders;
    int m_readerCount = 0;
};

// A single connection serving reads and writes, for a database copy checked on its own.
class DatabaseQueue final : public DatabaseWriter
{
public:
    static Result<std::shared_ptr<DatabaseQueue>> open(const QString& path);

protected:
    Status readImpl(const Work& work) override;
    Status writeImpl(const Work& work, bool transaction) override;

private:
    explicit DatabaseQueue(std::unique_ptr<SqliteConnection> connection);
    std::recursive_mutex m_mutex;
    std::unique_ptr<SqliteConnection> m_connection;
};
