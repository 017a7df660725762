#include "Core/Store/SqliteConnection.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Extended codes carry the primary code in their low byte, so masking lets SQLITE_IOERR_READ (266)
// count as SQLITE_IOERR (10).
bool concernsTheFile(int code)
{
    switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return true;
    default:
        return false;
    }
}

} // namespace

SqliteConnection::SqliteConnection(sqlite3* db)
    : m_db(db)
{
}

SqliteConnection::~SqliteConnection()
{
    m_cache.clear(); // statements must be finalized before the connection closes
    // Unlike sqlite3_close, this accepts statements from prepare() that are still alive and frees
    // the handle after the last is finalized.
    sqlite3_close_v2(m_db);
}

Result<std::unique_ptr<SqliteConnection>> SqliteConnection::open(const QString& path, Mode mode)
{
    sqlite3* db = nullptr;
    // NOMUTEX drops SQLite's own locking of the handle, so two threads must not use one connection
    // at the same time.
    int flags = (mode == Mode::ReadWriteCreate ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY)
        | SQLITE_OPEN_NOMUTEX;
    QByteArray name = path.toUtf8();
    // The immutable option can be given only in a URI. Encoding keeps a '?' or '#' in the path
    // from ending the file name: "a?b.db" becomes "file:a%3Fb.db?immutable=1". SQLite then takes
    // no locks and looks for no changes, so the file must not change while open.
    if (mode == Mode::Immutable) {
        flags |= SQLITE_OPEN_URI;
        name = "file:" + QUrl::toPercentEncoding(path, "/") + "?immutable=1";
    }
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle, which holds the message and must be closed
        // after that is read.
        Error error { QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), rc };
        if (concernsTheFile(rc))
            error.message = path + QStringLiteral(": ") + error.message;
        sqlite3_close_v2(db);
        return fail(error);
    }
    // SQLite falls back to read-only when the file cannot be opened for writing (its mode, a read-only
    // mount). Such a file must not pass for a usable one, and reading it could leave journal files behind.
    if (mode == Mode::ReadWriteCreate && sqlite3_db_readonly(db, "main") == 1) {
        sqlite3_close_v2(db);
        return fail(QStringLiteral("%1 cannot be written (it is read-only).").arg(path), SQLITE_READONLY);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
    if (auto status = connection->exec(QStringLiteral("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;"));
        !status)
        return fail(status.error());
    return connection;
}

namespace {

// Virtual machine steps between two looks at the cancel flag: well under a millisecond.
constexpr int kCancelCheckSteps = 4000;

// A nonzero return makes SQLite abort the running statement with SQLITE_INTERRUPT.
int stopWhenCancelled(void* flags)
{
    const auto* const* watched = static_cast<const std::atomic<bool>* const*>(flags);
    for (int i = 0; i < 2; ++i) {
        if (watched[i] && watched[i]->load(std::memory_order_relaxed))
            return 1;
    }
    return 0;
}

// The connections running under a CancelScope, by the flag they watch. An entry lives exactly as long as its
// scope, so cancel() never interrupts a pooled connection after its search has handed it back.
std::mutex& runningMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A multimap, since one flag may stop several connections. Callers must hold runningMutex().
std::unordered_multimap<const std::atomic<bool>*, sqlite3*>& running()
{
    static std::unordered_multimap<const std::atomic<bool>*, sqlite3*> connections;
    return connections;
}

} // namespace

// Packs the flags to the front: with only the second given, m_flags is { also, nullptr }. With
// neither, m_db stays null and the scope does nothing.
SqliteConnection::CancelScope::CancelScope(
    SqliteConnection& connection, const std::atomic<bool>* cancel, const std::atomic<bool>* also)
    : m_db(cancel || also ? connection.m_db : nullptr)
    , m_flags { cancel ? cancel : also, cancel ? also : nullptr }
{
    if (!m_db)
        return;
    // SQLite keeps this pointer to m_flags, so the scope must stay in place. A connection has one
    // progress handler, so a second scope on it would replace this one.
    sqlite3_progress_handler(m_db, kCancelCheckSteps, stopWhenCancelled, const_cast<std::atomic<bool>**>(m_flags));
    // An interrupt lasts only while some statement is running. This one is left on its row so that
    // a cancel arriving between two statements of the search still stops the next.
    if (sqlite3_prepare_v2(m_db, "SELECT 1", -1, &m_holder, nullptr) != SQLITE_OK
        || sqlite3_step(m_holder) != SQLITE_ROW) {
        sqlite3_finalize(m_holder);
        m_holder = nullptr;
    }
    const std::lock_guard lock(runningMutex());
    for (const std::atomic<bool>* flag : m_flags) {
        if (!flag)
            continue;
        running().emplace(flag, m_db);
        // A flag set before the entry was added found nothing to interrupt. Checking under the
        // lock closes that gap: either cancel() sees the entry or this sees the flag.
        if (flag->load())
            sqlite3_interrupt(m_db);
    }
}

SqliteConnection::CancelScope::~CancelScope()
{
    if (!m_db)
        return;
    {
        const std::lock_guard lock(runningMutex());
        for (const std::atomic<bool>* flag : m_flags) {
            if (!flag)
                continue;
            auto [first, last] = running().equal_range(flag);
            for (auto it = first; it != last; ++it) {
                // Removes one entry only, as other connections may watch the same flag; erasing
                // invalidates the iterator, hence the break.
                if (it->second == m_db) {
                    running().erase(it);
                    break;
                }
            }
        }
    }
    // Finishing the last running statement lets the connection's next statement start free of an interrupt.
    sqlite3_finalize(m_holder);
    // Pooled connections outlive the flag.
    sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
}

// Flags are matched by address, so this must be the very object given to the CancelScope.
void SqliteConnection::cancel(std::atomic<bool>& flag)
{
    const std::lock_guard lock(runningMutex());
    flag.store(true);
    auto [first, last] = running().equal_range(&flag);
    for (auto it = first; it != last; ++it)
        sqlite3_interrupt(it->second);
}

bool SqliteConnection::isInterrupted(const Error& error)
{
    return (error.code & 0xff) == SQLITE_INTERRUPT;
}

Status SqliteConnection::exec(const QString& sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        Error error
            = describe(m_db, QString::fromUtf8(message ? message : sqlite3_errstr(rc)), sqlite3_extended_errcode(m_db));
        // SQLite allocated the message, so it is freed here, after describe() has its copy.
        sqlite3_free(message);
        return fail(error);
    }
    return {};
}

Result<SqliteStatement> SqliteConnection::prepare(const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &statement, nullptr) != SQLITE_OK)
        return fail(lastError());
    return SqliteStatement(statement, m_db);
}

Result<SqliteStatement*> SqliteConnection::cached(const char* sql)
{
    auto found = m_cache.find(sql);
    if (found != m_cache.end()) {
        // Callers with the same SQL share one statement, so asking again ends any reading still
        // under way through the earlier pointer. The connection keeps ownership.
        found->second->reset();
        return found->second.get();
    }
    auto prepared = prepare(QString::fromUtf8(sql));
    if (!prepared)
        return fail(prepared.error());
    auto owned = std::make_unique<SqliteStatement>(std::move(prepared).value());
    SqliteStatement* statement = owned.get();
    m_cache.emplace(sql, std::move(owned));
    return statement;
}

Result<QStringList> SqliteConnection::textColumn(const QString& sql)
{
    auto statement = prepare(sql);
    if (!statement)
        return fail(statement.error());
    QStringList values;
    if (Status read = statement->forEachRow([&] { values << statement->text(0); }); !read)
        return fail(read.error());
    return values;
}

Result<qint64> SqliteConnection::scalar(const QString& sql)
{
    auto statement = prepare(sql);
    if (!statement)
        return fail(statement.error());
    auto row = statement->step();
    if (!row)
        return fail(row.error());
    // No row gives 0, which a caller cannot tell from a stored 0.
    return *row ? statement->int64(0) : qint64(0);
}

Status SqliteConnection::copyInto(SqliteConnection& destination)
{
    sqlite3_backup* backup = sqlite3_backup_init(destination.m_db, "main", m_db, "main");
    if (!backup)
        return fail(destination.lastError());
    // -1 copies all pages in one step. The backup is finished even when that fails, because
    // finishing releases it.
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE)
        return fail(describe(destination.m_db, QString::fromUtf8(sqlite3_errstr(stepped)), stepped));
    if (finished != SQLITE_OK)
        return fail(destination.lastError());
    return {};
}

Error SqliteConnection::describe(sqlite3* db, const QString& message, int code)
{
    if (concernsTheFile(code)) {
        // In-memory and temporary databases have no file name, so their message stays without a
        // path.
        if (const char* file = db ? sqlite3_db_filename(db, "main") : nullptr; file && *file)
            return Error { QString::fromUtf8(file) + QStringLiteral(": ") + message, code };
    }
    return Error { message, code };
}

bool SqliteConnection::isBusy(const Error& error)
{
    return (error.code & 0xff) == SQLITE_BUSY;
}

// Counts from the first call, so only differences between two readings mean anything.
qint64 SqliteConnection::monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

// Attempt 0 sleeps 5 to 9 ms, attempt 3 sleeps 40 to 79, and from attempt 4 on it is 80 to 159.
void SqliteConnection::pauseBeforeRetry(int attempt)
{
    // A short, growing and slightly random pause, so that processes starting together fall out of step.
    const int base = std::min(5 << std::min(attempt, 4), 80);
    std::this_thread::sleep_for(std::chrono::milliseconds(base + QRandomGenerator::global()->bounded(base)));
}

qint64 SqliteConnection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int SqliteConnection::changes() const
{
    return sqlite3_changes(m_db);
}

// Autocommit is off between BEGIN and its end. Asking SQLite also covers transactions it rolled
// back itself after an error.
bool SqliteConnection::inTransaction() const
{
    return !sqlite3_get_autocommit(m_db);
}

// Must be called straight after the failure, before another call on the handle replaces its error.
Error SqliteConnection::lastError() const
{
    return describe(m_db, QString::fromUtf8(sqlite3_errmsg(m_db)), sqlite3_extended_errcode(m_db));
}

QString SqliteConnection::filePath() const
{
    return QString::fromUtf8(sqlite3_db_filename(m_db, "main"));
}
