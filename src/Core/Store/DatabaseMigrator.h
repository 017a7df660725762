#pragma once

#include "Core/Store/DatabaseWriter.h"

#include <QStringList>

#include <functional>
#include <vector>

// Named migrations recorded in a ledger table. Each pending migration runs in its own transaction together
// with its ledger row, with foreign-key checks deferred to its end.
class DatabaseMigrator
{
public:
    using Migration = std::function<Status(SqliteConnection&)>;

    void registerMigration(const QString& identifier, Migration migration);
    QStringList identifiers() const;

    // Applies the pending migrations in order; with upTo, stops after that one.
    Status migrate(DatabaseWriter& writer, const QString& upTo = {}) const;
    // Whether the database is one this migrator may change: an empty one, or one with its ledger that
    // records the first registered migration (or holds nothing else yet). Only reads.
    Result<bool> recognises(SqliteConnection& connection) const;
    // The same question about a file, answered without writing to it or to the journal files beside it (a
    // connection that can write would checkpoint another program's pending write-ahead log into its file and
    // remove the log, and would roll back another program's rollback journal). A missing or empty file is a new
    // one. A file with a journal beside it is judged by a private copy of both, as it reads once played back.
    Result<bool> recognisesFile(const QString& path) const;
    // The identifiers recorded as applied, in ledger order; empty when the ledger does not exist yet.
    static Result<QStringList> appliedIdentifiers(SqliteConnection& connection);

private:
    enum class Kind { Empty, Ours, Foreign };
    Result<Kind> classify(SqliteConnection& connection) const;

    std::vector<std::pair<QString, Migration>> m_migrations;
};
