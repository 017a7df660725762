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
