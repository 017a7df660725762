#include "Core/Store/DatabaseMigrator.h"

namespace {
constexpr auto kLedgerTable = "schema_migrations";
}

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
    // One read transaction: its first read brings the connection's copy of the schema up to date, and
    // another process's migration cannot change what the later statements see.
    const bool ownTransaction = !connection.inTransaction();
    if (ownTransaction) {
        if (Status begun = connection.exec(QStringLiteral("BEGIN")); !begun)
            return fail(begun.error());
    }
    auto result = [&]() -> Result<bool> {
        auto objects = connection.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        if (!objects)
            return fail(objects.error());
        if (*objects == 0)
            return true;
        auto columns
            = connection.textColumn(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(kLedgerTable));
        if (!columns)
            return fail(columns.error());
        if (!columns->contains(QStringLiteral("identifier")))
            return false;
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
            return *others == 0;
        }
        return !m_migrations.empty() && first->constFirst() == m_migrations.front().first;
    }();
    if (ownTransaction)
        (void)connection.exec(QStringLiteral("COMMIT"));
    return result;
}

Status DatabaseMigrator::migrate(DatabaseWriter& writer, const QString& upTo) const
{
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
