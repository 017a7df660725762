#pragma once

#include <QString>

// Lists read from stored rows leave out a row that does not read, so that one damaged row never hides all the
// others. Each distinct problem is logged once per process, not again at every reload of the list. A read of
// one row by its key still fails on such a row: there is nothing else to show.
namespace UnreadableRows {

void skip(const QString& table, const QString& problem);

} // namespace UnreadableRows
