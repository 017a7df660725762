#pragma once

#include "Core/Store/SqliteStatement.h"
#include "Core/Support/Result.h"

#include <QString>

#include <functional>
#include <utility>

// Lists read from stored rows leave out a row that does not read, so that one damaged row never hides all the
// others. Each distinct problem is logged once per process, not again at every reload of the list. A read of
// one row by its key still fails on such a row: there is nothing else to show.
namespace UnreadableRows {

void skip(const QString& table, const QString& problem);

// Runs readRow (returning a Status) for every row of statement. A row it fails on is left out and logged as a row
// of table, after the words name() gives for it when there is a name; with no table, as for a read of one row by
// its key, the failure ends the read.
template <typename ReadRow>
Status forEach(
    SqliteStatement& statement, const QString& table, ReadRow&& readRow, const std::function<QString()>& name = {})
{
    return statement.forEachRow([&]() -> Status {
        Status read = readRow();
        if (read || table.isEmpty())
            return read;
        skip(table, name ? name() + QStringLiteral(": ") + read.error().message : read.error().message);
        return {};
    });
}

// The values read(), returning a Result, gives for the rows of statement, in order, under the same rule.
template <typename List, typename Read>
Result<List> readAll(
    SqliteStatement& statement, const QString& table, Read&& read, const std::function<QString()>& name = {})
{
    List values;
    Status done = forEach(
        statement, table,
        [&]() -> Status {
            auto value = read();
            if (!value)
                return fail(value.error());
            values.push_back(std::move(value).value());
            return {};
        },
        name);
    if (!done)
        return fail(done.error());
    return values;
}

} // namespace UnreadableRows
