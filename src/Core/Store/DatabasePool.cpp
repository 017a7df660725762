#include "Core/Store/DatabasePool.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>

#include <sqlite3.h>

DatabasePool::DatabasePool(QString path, std::unique_ptr<SqliteConnection> writer)
    : m_path(std::move(path))
    , m_writer(std::move(writer))
{
}

Result<std::shared_ptr<DatabasePool>> DatabasePool::open(const QString& path, const Work& accept)
{
    auto writer = SqliteConnection::open(path);
    if (!writer)
        return fail(writer.error());
    SqliteConnection& connection = **writer;
    if (accept) {
        if (Status accepted = accept(connection); !accepted)
            return fail(accepted.error());
    }
    // Switching to WAL reads the header, so a file that is not a database fails here, unchanged. The
    // switch turns a read lock into a write lock, which SQLite does not queue for: when another process
    // opens the same new file at the same moment it fails busy at once, so it is tried again.
    auto mode
        = connection.retryWhileBusy([&] { return connection.textColumn(QStringLiteral("PRAGMA journal_mode = WAL")); });
    if (!mode) {
        const int code = mode.error().code & 0xff;
        if (code == SQLITE_READONLY || code == SQLITE_CANTOPEN)
            return fail(QStringLiteral("%1 cannot be written (%2).").arg(path, QString::fromUtf8(sqlite3_errstr(code))),
                mode.error().code);
        return fail(mode.error());
    }
    if (*mode != QStringList { QStringLiteral("wal") })
        return fail(
            QStringLiteral("%1 could not be switched to write-ahead logging (its folder may be read-only).").arg(path));
    // An import's transaction grows the log by its whole size; without a limit the file keeps that size for good,
    // however little the later writes need.
    (void)connection.textColumn(QStringLiteral("PRAGMA journal_size_limit = %1").arg(kLogSizeLimit));
    return std::shared_ptr<DatabasePool>(new DatabasePool(path, std::move(writer).value()));
}

DatabasePool::~DatabasePool()
{
    // SQLite removes the log when the last connection to the file closes, unless that one is a reader (which may
    // not) or another process still has the file open: the writer, last here, empties the log in any case.
    {
        std::lock_guard lock(m_readersMutex);
        m_idleReaders.clear();
    }
    if (m_writer)
        (void)m_writer->textColumn(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

Status DatabasePool::readImpl(const Work& work)
{
    // A read on the thread that holds the write sees that write's uncommitted state, as a store would expect.
    {
        std::unique_lock writerLock(m_writerMutex, std::try_to_lock);
        if (writerLock.owns_lock() && m_writerOwner == std::this_thread::get_id())
            return work(*m_writer);
    }
    std::unique_ptr<SqliteConnection> reader;
    {
        std::unique_lock lock(m_readersMutex);
        m_readerFreed.wait(lock, [this] { return !m_idleReaders.empty() || m_readerCount < kMaxReaders; });
        if (!m_idleReaders.empty()) {
            reader = std::move(m_idleReaders.back());
            m_idleReaders.pop_back();
        } else {
            ++m_readerCount;
        }
    }
    if (!reader) {
        auto opened = SqliteConnection::open(m_path, SqliteConnection::Mode::ReadOnly);
        if (!opened) {
            std::lock_guard lock(m_readersMutex);
            --m_readerCount;
            m_readerFreed.notify_one();
            return fail(opened.error());
        }
        reader = std::move(opened).value();
    }
    // A read is one snapshot: wrap it in a transaction so several statements agree.
    Status status = reader->exec(QStringLiteral("BEGIN"));
    if (status) {
        status = work(*reader);
        (void)reader->exec(QStringLiteral("COMMIT"));
    }
    {
        std::lock_guard lock(m_readersMutex);
        m_idleReaders.push_back(std::move(reader));
    }
    m_readerFreed.notify_one();
    return status;
}

void DatabasePool::takeWriterTurn()
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(m_turnMutex);
    if (m_turnDepth > 0 && m_turnOwner == me) {
        ++m_turnDepth;
        return;
    }
    const auto* app = QCoreApplication::instance();
    const bool windowThread = app && QThread::currentThread() == app->thread();
    if (windowThread)
        ++m_windowThreadWaiting;
    m_turnFreed.wait(lock, [&] { return m_turnDepth == 0 && (windowThread || m_windowThreadWaiting == 0); });
    if (windowThread)
        --m_windowThreadWaiting;
    m_turnOwner = me;
    m_turnDepth = 1;
}

void DatabasePool::endWriterTurn()
{
    {
        std::lock_guard lock(m_turnMutex);
        if (--m_turnDepth > 0)
            return;
        m_turnOwner = {};
    }
    m_turnFreed.notify_all();
}

Status DatabasePool::writeImpl(const Work& work, bool transaction)
{
    if (!transaction)
        return runAsWriter(work);
    return runAsWriter([&](SqliteConnection& c) { return inTransaction(c, work); });
}

Status DatabasePool::runAsWriter(const Work& work)
{
    takeWriterTurn();
    const auto endTurn = qScopeGuard([this] { endWriterTurn(); });
    std::lock_guard lock(m_writerMutex);
    const auto previousOwner = m_writerOwner;
    m_writerOwner = std::this_thread::get_id();
    Status status = work(*m_writer);
    m_writerOwner = previousOwner;
    return status;
}

bool DatabasePool::closeIdleReaders()
{
    std::lock_guard lock(m_readersMutex);
    if (int(m_idleReaders.size()) != m_readerCount)
        return false;
    m_idleReaders.clear();
    m_readerCount = 0;
    return true;
}

bool DatabasePool::leaveWriteAheadLog()
{
    // Another connection's read lock would make the switch wait for it: the write goes through the log instead.
    sqlite3_busy_timeout(m_writer->handle(), 0);
    auto mode = m_writer->textColumn(QStringLiteral("PRAGMA journal_mode = DELETE"));
    sqlite3_busy_timeout(m_writer->handle(), SqliteConnection::kBusyTimeoutMs);
    return mode && *mode == QStringList { QStringLiteral("delete") };
}

Status DatabasePool::bulkWriteImpl(const Work& work)
{
    return runAsWriter([&](SqliteConnection& c) -> Status {
        if (!m_directBulkWrites || c.inTransaction() || !closeIdleReaders() || !leaveWriteAheadLog())
            return inTransaction(c, work);
        // Pages new to the file need no journal: they are written once, at the commit. A full sync keeps the
        // rollback journal's promise (a crash at any point leaves the file as it was) also on a power loss.
        (void)c.exec(QStringLiteral("PRAGMA synchronous = FULL"));
        Status status = inTransaction(c, work);
        (void)c.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
        // Should this fail, the file stays with a rollback journal until the next open switches it back.
        (void)c.retryWhileBusy([&] { return c.textColumn(QStringLiteral("PRAGMA journal_mode = WAL")); });
        return status;
    });
}

DatabaseQueue::DatabaseQueue(std::unique_ptr<SqliteConnection> connection)
    : m_connection(std::move(connection))
{
}

Result<std::shared_ptr<DatabaseQueue>> DatabaseQueue::open(const QString& path)
{
    auto connection = SqliteConnection::open(path);
    if (!connection)
        return fail(connection.error());
    if (auto check = (*connection)->scalar(QStringLiteral("SELECT count(*) FROM sqlite_master")); !check)
        return fail(check.error());
    return std::shared_ptr<DatabaseQueue>(new DatabaseQueue(std::move(connection).value()));
}

Status DatabaseQueue::readImpl(const Work& work)
{
    std::lock_guard lock(m_mutex);
    return work(*m_connection);
}

Status DatabaseQueue::writeImpl(const Work& work, bool transaction)
{
    std::lock_guard lock(m_mutex);
    return transaction ? inTransaction(*m_connection, work) : work(*m_connection);
}
