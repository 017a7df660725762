#include "Core/Store/DatabaseMigrator.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace {
constexpr auto kLedgerTable = "schema_migrations";
constexpr int kProbeAttempts = 4;
} // namespace

void DatabaseMigrator::registerMigration(const QString& identifier, Migration migration)
{
    m_migrations.emplace_back(identifier, std::move(migration));
}

QStringList DatabaseMigrator::identifiers() const
{
    QStringList ids;
    for (const auto& [id, migration] : m_migrations)
        ids << id;
    return ids;
}

Result<QStringList> DatabaseMigrator::appliedIdentifiers(SqliteConnection& connection)
{
    auto exists = connection.scalar(
        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '%1'").arg(kLedgerTable));
    if (!exists)
        return fail(exists.error());
    if (*exists == 0)
        return QStringList();
    return connection.textColumn(QStringLiteral("SELECT identifier FROM %1 ORDER BY rowid").arg(kLedgerTable));
}

Result<bool> DatabaseMigrator::recognises(SqliteConnection& connection) const
{
    auto kind = classify(connection);
    if (!kind)
        return fail(kind.error());
    return *kind != Kind::Foreign;
}

Result<DatabaseMigrator::Kind> DatabaseMigrator::classify(SqliteConnection& connection) const
{
    // One read transaction: its first read brings the connection's copy of the schema up to date, and
    // another process's migration cannot change what the later statements see.
    const bool ownTransaction = !connection.inTransaction();
    if (ownTransaction) {
        if (Status begun = connection.exec(QStringLiteral("BEGIN")); !begun)
            return fail(begun.error());
    }
    auto result = [&]() -> Result<Kind> {
        auto objects = connection.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        if (!objects)
            return fail(objects.error());
        if (*objects == 0)
            return Kind::Empty;
        auto columns
            = connection.textColumn(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(kLedgerTable));
        if (!columns)
            return fail(columns.error());
        if (!columns->contains(QStringLiteral("identifier")))
            return Kind::Foreign;
        auto first = connection.textColumn(
            QStringLiteral("SELECT identifier FROM %1 ORDER BY rowid LIMIT 1").arg(kLedgerTable));
        if (!first)
            return fail(first.error());
        // Another process may have made the ledger and not yet committed the first migration.
        if (first->isEmpty()) {
            auto others = connection.scalar(
                QStringLiteral("SELECT count(*) FROM sqlite_master WHERE tbl_name <> '%1'").arg(kLedgerTable));
            if (!others)
                return fail(others.error());
            return *others == 0 ? Kind::Empty : Kind::Foreign;
        }
        return !m_migrations.empty() && first->constFirst() == m_migrations.front().first ? Kind::Ours : Kind::Foreign;
    }();
    if (ownTransaction)
        (void)connection.exec(QStringLiteral("COMMIT"));
    return result;
}

Result<bool> DatabaseMigrator::recognisesFile(const QString& path) const
{
    const QFileInfo file(path);
    if (!file.exists() || file.size() == 0)
        return true;
    const auto unreadable = [&](const Error& error) {
        // SQLite's own text, without the path that the error may already start with.
        const QString reason = error.code ? QString::fromUtf8(sqlite3_errstr(error.code)) : error.message;
        return fail(QStringLiteral("%1 could not be read as a database (%2).").arg(path, reason), error.code);
    };
    auto kind = [&](const QString& which) -> Result<Kind> {
        auto connection = SqliteConnection::open(
            which, which == path ? SqliteConnection::Mode::Immutable : SqliteConnection::Mode::ReadWriteCreate);
        if (!connection)
            return unreadable(connection.error());
        auto classified = classify(**connection);
        if (!classified)
            return unreadable(classified.error());
        return classified;
    };
    const auto probe = [&]() -> Result<Kind> {
        const QFileInfo journal(path + QStringLiteral("-journal"));
        const QFileInfo log(path + QStringLiteral("-wal"));
        // A process killed inside a write leaves a rollback journal holding the pages it had begun to overwrite:
        // the file alone is then half old and half new, and reads as malformed or as something it is not.
        const bool rollbackPending = journal.exists() && journal.size() > 0;
        if (!rollbackPending) {
            auto main = kind(path);
            if ((main && *main != Kind::Empty) || !log.exists() || log.size() == 0)
                return main;
        }
        // All the file holds may still be in its write-ahead log (a library whose first run was cut short, or
        // another program's database), a checkpoint cut short left the file half copied from the log, or a
        // rollback journal must be played back first. Only a private copy of the file and its journal files is
        // opened the ordinary way, which replays the log or rolls the journal back there, never in the original.
        QTemporaryDir folder;
        if (!folder.isValid())
            return fail(
                QStringLiteral("%1 could not be checked: no temporary folder (%2).").arg(path, folder.errorString()));
        const QString copy = folder.filePath(QStringLiteral("probe.sqlite"));
        bool copied = QFile::copy(path, copy);
        for (const QFileInfo& beside : { journal, log }) {
            if (copied && beside.exists() && beside.size() > 0)
                copied = QFile::copy(beside.filePath(), copy + beside.fileName().mid(file.fileName().size()));
        }
        if (!copied)
            return fail(QStringLiteral("%1 could not be checked: its copy in %2 failed.").arg(path, folder.path()));
        return kind(copy);
    };
    // Nothing here takes a lock, so another connection's checkpoint may rewrite a page while it is read, or end
    // the log while it is copied. A look that fails, or that finds no library of ours, is taken again before the
    // answer stands.
    auto found = probe();
    for (int attempt = 1; (!found || *found == Kind::Foreign) && attempt < kProbeAttempts; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
        found = probe();
    }
    if (!found)
        return fail(found.error());
    return *found != Kind::Foreign;
}

Status DatabaseMigrator::migrate(DatabaseWriter& writer, const QString& upTo) const
{
    // A library with nothing to apply is only read: processes opening it together then never queue for its write
    // lock, and one holding that lock for long keeps no other from opening.
    if (auto applied = writer.read([](SqliteConnection& connection) { return appliedIdentifiers(connection); });
        applied && !m_migrations.empty()) {
        bool pending = false;
        for (const auto& [identifier, migration] : m_migrations) {
            pending = !applied->contains(identifier);
            if (pending || identifier == upTo)
                break;
        }
        if (!pending)
            return {};
    }
    Status ledger = writer.write([](SqliteConnection& connection) {
        return connection.exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (identifier TEXT NOT NULL PRIMARY KEY)").arg(kLedgerTable));
    });
    if (!ledger)
        return ledger;
    for (const auto& [identifier, migration] : m_migrations) {
        Status status = writer.write([&](SqliteConnection& connection) -> Status {
            auto applied = appliedIdentifiers(connection);
            if (!applied)
                return fail(applied.error());
            if (applied->contains(identifier))
                return {};
            if (auto deferred = connection.exec(QStringLiteral("PRAGMA defer_foreign_keys = ON")); !deferred)
                return deferred;
            if (auto done = migration(connection); !done)
                return done;
            auto record
                = connection.prepare(QStringLiteral("INSERT INTO %1 (identifier) VALUES (?)").arg(kLedgerTable));
            if (!record)
                return fail(record.error());
            return record->bindAll(identifier).run();
        });
        if (!status)
            return status;
        if (identifier == upTo)
            break;
    }
    return {};
}
