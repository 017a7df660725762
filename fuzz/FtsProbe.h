#pragma once

#include <QString>

#include <optional>

struct sqlite3;

// A small in-memory FTS5 table with the library's tokenizer, on which translated search expressions are run to
// learn whether FTS5 accepts them. Used by the search tests and the search fuzz target; one thread at a time.
class FtsProbe
{
public:
    FtsProbe();
    ~FtsProbe();
    FtsProbe(const FtsProbe&) = delete;
    FtsProbe& operator=(const FtsProbe&) = delete;

    // FTS5's error text for the expression, or nothing when it ran.
    std::optional<QString> error(const QString& expression) const;

    // Whether the expression has one of the forms that the query language passes on to FTS5 knowing it is
    // rejected: an operator at the end, an operator right after "(", two operators in a row, or "()".
    static bool hasKnownFailureForm(const QString& expression);

private:
    sqlite3* m_db = nullptr;
};
