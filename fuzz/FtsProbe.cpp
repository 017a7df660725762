/*
 * Runs full-text expressions against a tiny in-memory FTS5 table and returns SQLite's error text,
 * and separately predicts from the tokens alone whether an expression has a form known to fail.
 * The two answers do not depend on each other, so a caller can compare them, as the search fuzz
 * entry does.
 */
#include "FtsProbe.h"

#include <sqlite3.h>

#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

enum class Token { Term, Open, Close, Operator };

// The expression's tokens; quoted terms hold no quote, so the next quote always ends one.
std::vector<Token> tokens(const QString& expression)
{
    std::vector<Token> out;
    qsizetype i = 0;
    while (i < expression.size()) {
        const QChar c = expression[i];
        if (c == QLatin1Char('"')) {
            // For "god"* the closing quote is at 4, i becomes 5, and the star belongs to the same
            // term, so i ends at 6. Without a closing quote the term runs to the end.
            i = expression.indexOf(QLatin1Char('"'), i + 1);
            i = i < 0 ? expression.size() : i + 1;
            if (i < expression.size() && expression[i] == QLatin1Char('*'))
                ++i;
            out.push_back(Token::Term);
        } else if (c == QLatin1Char('(')) {
            out.push_back(Token::Open);
            ++i;
        } else if (c == QLatin1Char(')')) {
            out.push_back(Token::Close);
            ++i;
        } else if (c == QLatin1Char(' ')) {
            ++i;
        } else {
            // A run of letters such as AND is one operator. Any other character counts as an
            // operator of its own, and the step of one keeps the loop moving.
            qsizetype end = i;
            while (end < expression.size() && expression[end].isLetter())
                ++end;
            out.push_back(Token::Operator);
            i = end > i ? end : i + 1;
        }
    }
    return out;
}

} // namespace

FtsProbe::FtsProbe()
{
    if (sqlite3_open(":memory:", &m_db) != SQLITE_OK
        || sqlite3_exec(m_db,
               "CREATE VIRTUAL TABLE t USING fts5(text, tokenize='unicode61 remove_diacritics 2');"
               "INSERT INTO t VALUES ('In the beginning God created the heaven and the earth.');"
               "INSERT INTO t VALUES ('And God said, Let there be light: and there was light.');"
               "INSERT INTO t VALUES ('And God called the light Day, and the darkness he called Night.');",
               nullptr, nullptr, nullptr)
            != SQLITE_OK) {
        std::fprintf(stderr, "FtsProbe: %s\n", m_db ? sqlite3_errmsg(m_db) : "out of memory");
        std::abort();
    }
}

FtsProbe::~FtsProbe()
{
    sqlite3_close(m_db);
}

std::optional<QString> FtsProbe::error(const QString& expression) const
{
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "SELECT count(*) FROM t WHERE t MATCH ?", -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        const QByteArray utf8 = expression.toUtf8();
        sqlite3_bind_text(statement, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        // FTS5 parses the bound expression while stepping, not while preparing, so a syntax error
        // first shows here.
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) { }
    }
    sqlite3_finalize(statement);
    if (rc == SQLITE_DONE)
        return std::nullopt;
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

bool FtsProbe::hasKnownFailureForm(const QString& expression)
{
    const std::vector<Token> list = tokens(expression);
    if (!list.empty() && list.back() == Token::Operator)
        return true;
    // "a" AND NOT "b" is caught by its adjacent operators; an operator before the first term is
    // not.
    for (size_t i = 1; i < list.size(); ++i) {
        const Token before = list[i - 1];
        const Token after = list[i];
        if ((before == Token::Open || before == Token::Operator) && after == Token::Operator)
            return true;
        if (before == Token::Open && after == Token::Close)
            return true;
    }
    return false;
}
