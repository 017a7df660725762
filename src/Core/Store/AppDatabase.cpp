/*
 * Opens the library in a fixed order: folders, shared lock, a look at whose file it is, connection
 * pool, migrations. Each step guards the next, so a foreign file is turned away before a migration
 * can touch it. Settings, the health check and the emptying of the log then all go through the one
 * writer, and their failures come back as results, except that emptying the log only logs its own.
 */
#include "Core/Store/AppDatabase.h"
#include "Core/Store/VerseSearchIndexHolder.h"

#include "Core/Store/DatabasePool.h"
#include "Core/Store/LibrarySchema.h"
#include "Core/Support/AppLog.h"

#include <sqlite3.h>

namespace {

QString foreignFile(const QString& path)
{
    return QStringLiteral("%1 was made by another program and is not a Verdanth library. It was left unchanged.")
        .arg(path);
}

} // namespace

// The index holder is built from the member m_writer, not the parameter, which has been moved from
// by then; this relies on m_writer being declared before m_verseIndex.
AppDatabase::AppDatabase(std::shared_ptr<DatabaseWriter> writer)
    : m_writer(std::move(writer))
    , m_verseIndex(std::make_unique<VerseSearchIndexHolder>(*m_writer))
{
}

// Defined here because the header only forward-declares VerseSearchIndexHolder, and destroying the
// unique_ptr needs the complete type.
AppDatabase::~AppDatabase() = default;

DatabaseMigrator AppDatabase::migrator()
{
    return LibrarySchema::migrator();
}

Result<std::shared_ptr<AppDatabase>> AppDatabase::open(const AppPaths& paths)
{
    if (auto made = paths.ensureDirectories(); !made)
        return fail(made.error());
    // Taken before the file is opened: a swap in progress finishes first, and none starts while this is open.
    auto lock = LibraryLock::acquire(paths.root(), LibraryLock::Mode::Shared, kLockWaitMs);
    // Only a busy lock stops the opening. Any other lock failure is logged and the library opens
    // without one.
    if (!lock && lock.error().code == LibraryLock::kBusy)
        return fail(QStringLiteral("Another Verdanth process is replacing the library with a backup. Try again in a "
                                   "moment."));
    if (!lock)
        AppLog::error(QStringLiteral("Library lock unavailable, opening without it: ") + lock.error().message);
    // Decided before any connection that can write is opened: even one that only reads through the pool's
    // writer would, on closing, fold another program's pending write-ahead log into its file.
    auto ours = migrator().recognisesFile(paths.databaseFile());
    if (!ours)
        return fail(ours.error());
    if (!*ours)
        return fail(foreignFile(paths.databaseFile()));
    auto pool = DatabasePool::open(paths.databaseFile(), &AppDatabase::acceptFile);
    if (!pool)
        return fail(pool.error());
    auto database = create(std::move(pool).value());
    // The lock moves into the database and is held as long as that lives. If create() failed, it
    // stays in the local variable and is released on return.
    if (database && lock)
        (*database)->m_lock = std::move(lock).value();
    return database;
}

Status AppDatabase::acceptFile(SqliteConnection& connection)
{
    auto ours = migrator().recognises(connection);
    if (!ours)
        return fail(ours.error());
    if (!*ours)
        return fail(foreignFile(connection.filePath()));
    return {};
}

Result<std::shared_ptr<AppDatabase>> AppDatabase::create(std::shared_ptr<DatabaseWriter> writer)
{
    // Checked here as well as in open(), because create() takes writers from any caller, and
    // migrating would write to the file.
    if (auto accepted = writer->read(&AppDatabase::acceptFile); !accepted)
        return fail(accepted.error());
    if (auto migrated = migrator().migrate(*writer); !migrated)
        return fail(migrated.error());
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<AppDatabase>(new AppDatabase(std::move(writer)));
}

Result<AppDatabase::Health> AppDatabase::checkHealth(int busyWaitMs) const
{
    return checkHealth(*m_writer, busyWaitMs);
}

Result<AppDatabase::Health> AppDatabase::checkHealth(DatabaseWriter& writer, int busyWaitMs)
{
    // Run without a surrounding transaction, so each full-text check takes and gives back the
    // write lock by itself.
    return writer.writeWithoutTransaction([busyWaitMs](SqliteConnection& c) -> Result<Health> {
        Health health;
        auto applied = DatabaseMigrator::appliedIdentifiers(c);
        if (!applied)
            return fail(applied.error());
        health.appliedMigrations = *applied;
        health.appliedMigrations.sort();
        // With a, b and c registered and only a applied, b and c are pending. An applied id that
        // is not registered shows up in appliedMigrations alone.
        for (const QString& id : migrator().identifiers()) {
            if (!applied->contains(id))
                health.pendingMigrations << id;
        }
        // SQLite answers with the single row "ok" or with one row for each problem, so the joined
        // text is exactly "ok" only for a sound file.
        auto integrity = c.textColumn(QStringLiteral("PRAGMA integrity_check"));
        if (!integrity)
            return fail(integrity.error());
        health.integrity = integrity->join(QStringLiteral("; "));
        // With rank = 1 the check also compares an external-content index with its content table;
        // the plain form does not notice a drifted verse_fts.
        const std::pair<const char*, const char*> checks[] = {
            { "verse_fts", "INSERT INTO verse_fts(verse_fts, rank) VALUES('integrity-check', 1)" },
            { "notes_fts", "INSERT INTO notes_fts(notes_fts) VALUES('integrity-check')" },
        };
        for (const auto& [table, sql] : checks) {
            // The caller's wait holds for this one statement; the usual timeout is put back
            // straight after it, whatever the outcome, because the connection is used again later.
            sqlite3_busy_timeout(c.handle(), busyWaitMs);
            const Status checked = c.exec(QString::fromUtf8(sql));
            sqlite3_busy_timeout(c.handle(), SqliteConnection::kBusyTimeoutMs);
            // A lock that stayed taken says nothing about the index, so the table is listed as
            // unchecked rather than as a problem. Neither case ends the loop, and the other table
            // still gets its turn.
            if (!checked && SqliteConnection::isBusy(checked.error()))
                health.ftsBusy << QString::fromUtf8(table);
            else if (!checked)
                health.ftsProblems << QString::fromUtf8(table) + QStringLiteral(": ") + checked.error().message;
        }
        return health;
    });
}

Status AppDatabase::setSetting(const QString& key, const QJsonValue& value) const
{
    const QString text = QString::fromUtf8(JsonText::encode(value));
    return m_writer->write([&](SqliteConnection& c) -> Status {
        auto statement = c.prepare(QStringLiteral(
            "INSERT INTO setting(key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
        if (!statement)
            return fail(statement.error());
        return statement->bindAll(key, text).run();
    });
}

Result<std::optional<QJsonValue>> AppDatabase::settingJson(const QString& key) const
{
    auto text = m_writer->read([&](SqliteConnection& c) -> Result<std::optional<QString>> {
        auto statement = c.prepare(QStringLiteral("SELECT value FROM setting WHERE key = ?"));
        if (!statement)
            return fail(statement.error());
        statement->bindAll(key);
        auto row = statement->step();
        if (!row)
            return fail(row.error());
        return *row ? std::optional<QString>(statement->text(0)) : std::nullopt;
    });
    if (!text)
        return fail(text.error());
    // A key without a row is a success with an empty optional, which keeps "never set" apart from
    // a failed read.
    if (!text->has_value())
        return std::optional<QJsonValue>();
    auto decoded = JsonText::decode((*text)->toUtf8());
    if (!decoded)
        return fail(decoded.error());
    return std::optional<QJsonValue>(*decoded);
}

void AppDatabase::emptyLog() const
{
    // SQLite refuses a checkpoint inside a write transaction, hence the call without one.
    const Status emptied = m_writer->writeWithoutTransaction([](SqliteConnection& c) -> Status {
        auto result = c.textColumn(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        if (!result)
            return fail(result.error());
        return {};
    });
    if (!emptied)
        AppLog::error(QStringLiteral("The library's log could not be emptied: ") + emptied.error().message);
}
