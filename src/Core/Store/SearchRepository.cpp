#include "Core/Store/SearchRepository.h"

#include "Core/Canon/Canon.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/FtsQueryBuilder.h"
#include "Core/Store/FtsSnippet.h"
#include "Core/Store/FtsTokenizer.h"
#include "Core/Store/VerseSearchIndex.h"
#include "Core/Store/VerseSearchIndexHolder.h"
#include "Core/Support/SharedWork.h"

#include <QHash>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>

namespace {

constexpr int kMinimumCandidates = 2000;
constexpr qint64 kUnknownBookOrder = 999;
// Up to this many books, a search reads their verse keys for the bounds of their rows.
constexpr qsizetype kFewBooks = 5;

QString placeholders(qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

// A snippet is one line of a result row: each break, with the blanks around it, becomes one space, so the
// words on either side of it stay apart.
QString oneLine(const QString& snippet)
{
    static const QRegularExpression breaks(QStringLiteral("[ \\t]*[\\n\\r\\v\\f\\x{85}\\x{2028}\\x{2029}]\\s*"));
    QString text = snippet;
    return text.replace(breaks, QStringLiteral(" "));
}

// A search cancelled before it starts fails as one stopped inside SQLite would: a quick statement could end before
// SQLite asks whether to stop.
Status stopIfCancelled(SqliteConnection& c, const std::atomic<bool>* cancel)
{
    if (!cancel || !cancel->load())
        return {};
    return fail(
        SqliteConnection::describe(c.handle(), QString::fromUtf8(sqlite3_errstr(SQLITE_INTERRUPT)), SQLITE_INTERRUPT));
}

} // namespace

SearchRepository::SearchRepository(std::shared_ptr<AppDatabase> database, const Canon& canon)
    : m_database(std::move(database))
    , m_canon(&canon)
{
}

std::optional<QString> SearchRepository::ftsQuery(const QString& text, bool wholeWord)
{
    return FtsQueryBuilder::translate(text, wholeWord);
}

SearchRepository::ScriptureStatements SearchRepository::scriptureStatements(
    qsizetype versionCount, std::optional<qsizetype> bookCount, bool chapter, int limit, bool rowRange)
{
    QStringList verseConditions { QStringLiteral("v.versionId IN (") + placeholders(versionCount) + QLatin1Char(')') };
    if (bookCount)
        verseConditions << QStringLiteral("v.bookId IN (") + placeholders(*bookCount) + QLatin1Char(')');
    if (chapter)
        verseConditions << QStringLiteral("v.chapter = ?");
    QStringList conditions = QStringList { QStringLiteral("verse_fts MATCH ?") } + verseConditions;
    // FTS5 ranks every match before it gives the first row; bounded by the rows of the versions and books searched,
    // it leaves the other versions' matches unranked. The verse conditions still decide which rows count.
    if (rowRange)
        conditions << QStringLiteral("verse_fts.rowid BETWEEN ? AND ?");
    // CROSS JOIN keeps the full-text table first: planned the other way round, SQLite walks every verse of the
    // version and asks FTS5 about each, which takes minutes for a common prefix.
    const QString from = QStringLiteral(" FROM verse_fts CROSS JOIN verse v ON v.rowid = verse_fts.rowid WHERE ")
        + conditions.join(QStringLiteral(" AND "));
    const qint64 candidates = std::max<qint64>(kMinimumCandidates, qint64(limit) * 4);
    // The verses shown are the best ranked candidates in canonical order; the count comes second, and only when
    // the candidates fall short of every match.
    return { QStringLiteral("SELECT count(*)") + from,
        QStringLiteral("SELECT v.versionId, v.bookId, v.chapter, v.verse, v.nativeChapter, v.nativeVerse, "
                       "snippet(verse_fts, 0, char(1), char(2), '…', 40) AS snip")
            + from + QStringLiteral(" ORDER BY rank LIMIT ") + QString::number(candidates),
        QStringLiteral("SELECT min(v.rowid), max(v.rowid) FROM verse v WHERE ")
            + verseConditions.join(QStringLiteral(" AND ")) };
}

QString SearchRepository::versionBoundsStatement()
{
    return QStringLiteral("SELECT (SELECT min(rowid) FROM verse WHERE versionId = ?1), "
                          "(SELECT max(rowid) FROM verse WHERE versionId = ?1)");
}

QString SearchRepository::notesStatement(std::optional<qsizetype> kindCount)
{
    // A verse note's row names its passage, so the note's range comes along.
    QString sql
        = QStringLiteral("SELECT notes_fts.kind, notes_fts.refId, notes_fts.title, "
                         "snippet(notes_fts, 3, char(1), char(2), '…', 30) AS snip, "
                         "n.bookId, n.chapter, n.verseStart, n.chapterEnd, n.verseEnd "
                         "FROM notes_fts LEFT JOIN verse_note n ON notes_fts.kind = 'note' AND n.id = notes_fts.refId "
                         "WHERE notes_fts MATCH ?");
    // The kind filter belongs before the LIMIT: filtered afterwards, a search for Studies could come back
    // empty although Studies match.
    if (kindCount)
        sql += QStringLiteral(" AND notes_fts.kind IN (") + placeholders(*kindCount) + QLatin1Char(')');
    return sql + QStringLiteral(" ORDER BY rank LIMIT ?");
}

struct SearchRepository::ScriptureQuery
{
    ScriptureStatements sql;
    // The MATCH expression of the user's text.
    QString expression;
    qint64 candidates = 0;
    // Binds the expression (unless left out) and the verse conditions' arguments; gives the last index bound.
    std::function<int(SqliteStatement&, bool withExpression)> bind;
    void bindAll(SqliteStatement& statement) const
    {
        int index = bind(statement, true);
        if (rows) {
            statement.bind(++index, rows->first);
            statement.bind(++index, rows->second);
        }
    }
    std::optional<std::pair<qint64, qint64>> rows;
    QStringList versionIds;
    std::optional<qsizetype> bookCount;
    bool chapter = false;
    int limit = 0;
};

std::optional<SearchRepository::ScriptureQuery> SearchRepository::scriptureQuery(
    const QString& text, const QStringList& versionIds, const SearchScope& scope, bool wholeWord, int limit) const
{
    std::optional<QString> expression = ftsQuery(text, wholeWord);
    if (!expression || versionIds.isEmpty())
        return std::nullopt;
    std::optional<QStringList> bookIds = scope.bookIds(*m_canon);
    const bool chapter = scope.kind() == SearchScope::Kind::Chapter;
    ScriptureQuery query;
    query.sql = scriptureStatements(
        versionIds.size(), bookIds ? std::optional<qsizetype>(bookIds->size()) : std::nullopt, chapter, limit);
    query.candidates = std::max<qint64>(kMinimumCandidates, qint64(limit) * 4);
    query.expression = *expression;
    query.versionIds = versionIds;
    query.bookCount = bookIds ? std::optional<qsizetype>(bookIds->size()) : std::nullopt;
    query.chapter = chapter;
    query.limit = limit;
    query.bind = [expression = *expression, versionIds, bookIds = std::move(bookIds), chapter,
                     chapterNumber = scope.chapterNumber()](SqliteStatement& statement, bool withExpression) {
        int index = 0;
        if (withExpression)
            statement.bind(++index, expression);
        for (const QString& id : versionIds)
            statement.bind(++index, id);
        if (bookIds) {
            for (const QString& id : *bookIds)
                statement.bind(++index, id);
        }
        if (chapter)
            statement.bind(++index, chapterNumber);
        return index;
    };
    return query;
}

Status SearchRepository::narrow(SqliteConnection& c, ScriptureQuery& query)
{
    std::optional<std::pair<qint64, qint64>> rows;
    auto include = [&rows](const SqliteStatement& bounds) {
        if (bounds.isNull(0))
            return;
        rows = rows ? std::pair(std::min(rows->first, bounds.int64(0)), std::max(rows->second, bounds.int64(1)))
                    : std::pair(bounds.int64(0), bounds.int64(1));
    };
    // The rows of a few books come from the verse key, which is read through for each of them; wider searches take
    // the bounds of their versions, two seeks each.
    if (query.chapter || (query.bookCount && *query.bookCount <= kFewBooks)) {
        auto bounds = c.prepare(query.sql.bounds);
        if (!bounds)
            return fail(bounds.error());
        (void)query.bind(*bounds, false);
        auto stepped = bounds->step();
        if (!stepped)
            return fail(stepped.error());
        if (*stepped)
            include(*bounds);
    } else {
        auto bounds = c.prepare(versionBoundsStatement());
        if (!bounds)
            return fail(bounds.error());
        for (const QString& id : query.versionIds) {
            bounds->reset();
            bounds->bind(1, id);
            auto stepped = bounds->step();
            if (!stepped)
                return fail(stepped.error());
            if (*stepped)
                include(*bounds);
        }
    }
    // No verse at all: an empty range, so that the expression is still checked.
    query.rows = rows.value_or(std::pair<qint64, qint64>(1, 0));
    query.sql = scriptureStatements(query.versionIds.size(), query.bookCount, query.chapter, query.limit, true);
    return {};
}

Result<SearchRepository::ScriptureResult> SearchRepository::searchScripture(const QString& text,
    const QStringList& versionIds, const SearchScope& scope, bool wholeWord, int limit, const std::atomic<bool>* cancel,
    bool countLater) const
{
    const std::optional<ScriptureQuery> query = scriptureQuery(text, versionIds, scope, wholeWord, limit);
    if (!query)
        return ScriptureResult {};

    // A conjunction of phrases can be answered from memory once the index is ready for this snapshot.
    std::optional<std::vector<FtsPhrase>> phrases;
    std::unique_ptr<FtsTokenizer> tokenizer;
    if (m_memoryIndexAllowed) {
        if (auto made = FtsTokenizer::verses()) {
            tokenizer = std::move(made).value();
            phrases = VerseSearchIndex::conjunction(query->expression, *tokenizer);
        }
    }

    VerseSearchIndexHolder& holder = m_database->verseIndex();
    auto result = m_database->writer().read([&](SqliteConnection& c) -> Result<ScriptureResult> {
        // A search that comes while the index is being built asks FTS5 and is stopped there if the build ends
        // first, to take the index: whichever answers first answers, and both give the same hits. Once only, since
        // an index built for a later snapshot than this search's does not answer for it.
        for (bool mayWait = true;; mayWait = false) {
            std::atomic<bool> built { false };
            // The holder tells the flag until the search forgets it.
            const std::unique_ptr<std::atomic<bool>, std::function<void(std::atomic<bool>*)>> watching(
                &built, [&holder](std::atomic<bool>* flag) { holder.forget(flag); });
            std::shared_ptr<const VerseSearchIndex> index;
            std::shared_ptr<const VerseSearchIndex> part;
            if (phrases) {
                const SqliteConnection::CancelScope cancelScope(c, cancel);
                index = holder.forSnapshot(c, mayWait ? &built : nullptr);
                if (!index)
                    part = holder.partFor(c, versionIds);
            }
            if (index || part) {
                const SqliteConnection::CancelScope cancelScope(c, cancel);
                if (Status stopped = stopIfCancelled(c, cancel); !stopped)
                    return fail(stopped.error());
                if (index)
                    return searchInMemory(c, *index, *tokenizer, *phrases, versionIds, scope, limit, cancel);
                auto hits = tableHits(c, *part, *phrases);
                if (!hits)
                    return fail(hits.error());
                return searchInMemory(c, *part, *tokenizer, *phrases, versionIds, scope, limit, cancel, &*hits);
            }
            if (mayWait && phrases && m_beforeFts5DuringBuild)
                m_beforeFts5DuringBuild();
            Result<ScriptureResult> answer = [&] {
                const SqliteConnection::CancelScope cancelScope(c, cancel, &built);
                return searchFts5(c, *query, countLater, cancel);
            }();
            if (answer || !mayWait || !built || (cancel && cancel->load())
                || !SqliteConnection::isInterrupted(answer.error()))
                return answer;
        }
    });
    if (!result)
        return result;

    sortCanonically(result->hits);
    if (result->hits.size() > size_t(std::max(limit, 0)))
        result->hits.resize(size_t(std::max(limit, 0)));
    return result;
}

Result<SearchRepository::ScriptureResult> SearchRepository::searchFts5(
    SqliteConnection& c, const ScriptureQuery& query, bool countLater, const std::atomic<bool>* cancel)
{
    if (Status stopped = stopIfCancelled(c, cancel); !stopped)
        return fail(stopped.error());
    ScriptureQuery narrowed = query;
    if (Status status = narrow(c, narrowed); !status)
        return fail(status.error());
    ScriptureResult out;
    auto hits = c.prepare(narrowed.sql.hits);
    if (!hits)
        return fail(hits.error());
    narrowed.bindAll(*hits);
    Status read = hits->forEachRow([&] {
        out.hits.push_back({ hits->text(0), hits->text(1), hits->integer(2), hits->integer(3), hits->integer(4),
            hits->integer(5), hits->text(6) });
    });
    if (!read)
        return fail(read.error());
    // Fewer candidates than asked for are every match: nothing is left to count.
    out.total = qint64(out.hits.size());
    if (out.total < query.candidates)
        return out;
    if (countLater) {
        out.totalPending = true;
        return out;
    }
    auto counted = count(c, narrowed);
    if (!counted)
        return fail(counted.error());
    out.total = *counted;
    return out;
}

std::vector<size_t> SearchRepository::canonicalOrder(const std::vector<ScriptureHit>& hits) const
{
    QHash<QString, qint64> bookOrder;
    for (const auto& book : m_canon->books())
        bookOrder.insert(book.id, book.defaultOrder);
    // Each hit's book order once, not twice per comparison.
    std::vector<qint64> bookKey(hits.size());
    for (size_t i = 0; i < hits.size(); ++i)
        bookKey[i] = bookOrder.value(hits[i].bookId, kUnknownBookOrder);
    std::vector<size_t> order(hits.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const ScriptureHit& x = hits[a];
        const ScriptureHit& y = hits[b];
        if (bookKey[a] != bookKey[b])
            return bookKey[a] < bookKey[b];
        if (x.chapter != y.chapter)
            return x.chapter < y.chapter;
        if (x.verse != y.verse)
            return x.verse < y.verse;
        return x.versionId < y.versionId;
    });
    return order;
}

void SearchRepository::sortCanonically(std::vector<ScriptureHit>& hits) const
{
    std::vector<ScriptureHit> sorted;
    sorted.reserve(hits.size());
    for (size_t i : canonicalOrder(hits))
        sorted.push_back(std::move(hits[i]));
    hits = std::move(sorted);
}

Result<std::vector<qint64>> SearchRepository::tableHits(
    SqliteConnection& c, const VerseSearchIndex& part, const std::vector<FtsPhrase>& phrases)
{
    if (Status created = c.exec(QStringLiteral(
            "CREATE VIRTUAL TABLE IF NOT EXISTS temp.verse_fts_terms USING fts5vocab(main, verse_fts, row)"));
        !created)
        return fail(created.error());
    auto rowsWith = c.prepare(QStringLiteral("SELECT doc FROM temp.verse_fts_terms WHERE term = ?1"));
    if (!rowsWith)
        return fail(rowsWith.error());
    auto counted = c.prepare(QStringLiteral("SELECT count(*) FROM verse_fts WHERE verse_fts MATCH ?1"));
    if (!counted)
        return fail(counted.error());
    // The first count of the statement's one row.
    const auto countOf = [](SqliteStatement& statement, const std::string& bound) -> Result<qint64> {
        statement.reset();
        sqlite3_bind_text(statement.handle(), 1, bound.data(), int(bound.size()), SQLITE_TRANSIENT);
        auto row = statement.step();
        if (!row)
            return fail(row.error());
        return *row ? statement.int64(0) : 0;
    };
    std::vector<qint64> out;
    for (const FtsPhrase& phrase : phrases) {
        // A word's rows are its count in FTS5's vocabulary. A prefix's are too once its commonest word in the part
        // is in half the table's rows: bm25 weighs every phrase in half the rows or more alike.
        std::optional<std::string> word;
        if (phrase.terms.size() == 1)
            word = phrase.prefix ? part.commonestTerm(phrase) : phrase.terms.front();
        if (word) {
            auto rows = countOf(*rowsWith, *word);
            if (!rows)
                return fail(rows.error());
            if (!phrase.prefix || 2 * *rows >= part.tableRows()) {
                out.push_back(*rows);
                continue;
            }
        }
        // Otherwise FTS5's own count of the rows that hold the phrase.
        std::string expression = "\"";
        for (size_t i = 0; i < phrase.terms.size(); ++i)
            expression += (i == 0 ? "" : " ") + phrase.terms[i];
        expression += phrase.prefix ? "\"*" : "\"";
        auto rows = countOf(*counted, expression);
        if (!rows)
            return fail(rows.error());
        out.push_back(*rows);
    }
    return out;
}

Result<SearchRepository::ScriptureResult> SearchRepository::searchInMemory(SqliteConnection& c,
    const VerseSearchIndex& index, const FtsTokenizer& tokenizer, const std::vector<FtsPhrase>& phrases,
    const QStringList& versionIds, const SearchScope& scope, int limit, const std::atomic<bool>* cancel,
    const std::vector<qint64>* tableHits) const
{
    VerseSearchIndex::Scope filter { versionIds, scope.bookIds(*m_canon), std::nullopt };
    if (scope.kind() == SearchScope::Kind::Chapter)
        filter.chapter = scope.chapterNumber();
    const qint64 candidates = std::max<qint64>(kMinimumCandidates, qint64(limit) * 4);
    auto ranked = index.rank(phrases, filter, candidates, cancel, tableHits);
    if (!ranked)
        return fail(ranked.error());

    // Canonical order, then the limit; only the hits shown need a snippet.
    std::vector<ScriptureHit> candidatesHits;
    candidatesHits.reserve(ranked->best.size());
    for (const VerseSearchIndex::Match& match : ranked->best)
        candidatesHits.push_back(index.hit(match.row));
    std::vector<size_t> order = canonicalOrder(candidatesHits);
    if (order.size() > size_t(std::max(limit, 0)))
        order.resize(size_t(std::max(limit, 0)));

    ScriptureResult out;
    out.fromMemory = true;
    out.total = ranked->total;
    out.hits.reserve(order.size());
    auto text = c.prepare(QStringLiteral("SELECT text FROM verse WHERE rowid = ?"));
    if (!text)
        return fail(text.error());
    // The texts on this connection first; then their snippets, in parts shared out between threads.
    std::vector<std::string> texts(order.size());
    for (size_t k = 0; k < order.size(); ++k) {
        if (Status stopped = stopIfCancelled(c, cancel); !stopped)
            return fail(stopped.error());
        text->reset();
        text->bind(1, ranked->best[order[k]].rowid);
        auto row = text->step();
        if (!row)
            return fail(row.error());
        // FTS5 reads the row's text the same way: as text, or nothing when the row has gone.
        const auto* bytes = *row ? reinterpret_cast<const char*>(sqlite3_column_text(text->handle(), 0)) : nullptr;
        if (bytes)
            texts[k].assign(bytes, size_t(sqlite3_column_bytes(text->handle(), 0)));
    }
    constexpr size_t kSnippetPart = 50;
    const size_t parts = (order.size() + kSnippetPart - 1) / kSnippetPart;
    const size_t helpers = parts > 1 ? SharedWork::helpers() : 0;
    // A tokenizer serves one thread at a time: each helper makes its own.
    std::vector<std::unique_ptr<FtsTokenizer>> tokenizers(helpers + 1);
    std::vector<QString> snippetTexts(order.size());
    std::vector<std::optional<Error>> failures(parts);
    SharedWork::forEach(parts, helpers, [&](size_t worker, size_t part) {
        const FtsTokenizer* own = &tokenizer;
        if (worker != 0) {
            if (!tokenizers[worker]) {
                auto made = FtsTokenizer::verses();
                if (!made) {
                    failures[part] = made.error();
                    return;
                }
                tokenizers[worker] = std::move(made).value();
            }
            own = tokenizers[worker].get();
        }
        const FtsSnippet snippets(*own);
        for (size_t k = part * kSnippetPart; k < std::min(order.size(), (part + 1) * kSnippetPart); ++k) {
            auto snippet = snippets.make(texts[k], phrases, "\x01", "\x02", "…", 40);
            if (!snippet) {
                failures[part] = snippet.error();
                return;
            }
            snippetTexts[k] = QString::fromUtf8(snippet->data(), qsizetype(snippet->size()));
        }
    });
    for (const std::optional<Error>& failure : failures) {
        if (failure)
            return fail(*failure);
    }
    for (size_t k = 0; k < order.size(); ++k) {
        ScriptureHit hit = std::move(candidatesHits[order[k]]);
        hit.snippet = std::move(snippetTexts[k]);
        out.hits.push_back(std::move(hit));
    }
    return out;
}

Result<qint64> SearchRepository::count(SqliteConnection& c, const ScriptureQuery& query)
{
    auto statement = c.prepare(query.sql.count);
    if (!statement)
        return fail(statement.error());
    query.bindAll(*statement);
    auto counted = statement->step();
    if (!counted)
        return fail(counted.error());
    return *counted ? statement->int64(0) : 0;
}

Result<qint64> SearchRepository::countScripture(const QString& text, const QStringList& versionIds,
    const SearchScope& scope, bool wholeWord, const std::atomic<bool>* cancel) const
{
    const std::optional<ScriptureQuery> query = scriptureQuery(text, versionIds, scope, wholeWord, 0);
    if (!query)
        return qint64(0);
    return m_database->writer().read([&](SqliteConnection& c) -> Result<qint64> {
        const SqliteConnection::CancelScope cancelScope(c, cancel);
        if (Status stopped = stopIfCancelled(c, cancel); !stopped)
            return fail(stopped.error());
        ScriptureQuery narrowed = *query;
        if (Status status = narrow(c, narrowed); !status)
            return fail(status.error());
        return count(c, narrowed);
    });
}

Result<std::vector<NoteHit>> SearchRepository::searchNotes(const QString& text,
    const std::optional<QSet<QString>>& kinds, bool wholeWord, int limit, const std::atomic<bool>* cancel) const
{
    const std::optional<QString> expression = ftsQuery(text, wholeWord);
    if (!expression || (kinds && kinds->isEmpty()))
        return std::vector<NoteHit> {};
    QStringList kindList;
    if (kinds) {
        kindList = QStringList(kinds->begin(), kinds->end());
        kindList.sort();
    }
    const QString sql = notesStatement(kinds ? std::optional<qsizetype>(kindList.size()) : std::nullopt);
    return m_database->writer().read([&](SqliteConnection& c) -> Result<std::vector<NoteHit>> {
        const SqliteConnection::CancelScope cancelScope(c, cancel);
        if (Status stopped = stopIfCancelled(c, cancel); !stopped)
            return fail(stopped.error());
        auto statement = c.prepare(sql);
        if (!statement)
            return fail(statement.error());
        int index = 0;
        statement->bind(++index, *expression);
        for (const QString& kind : kindList)
            statement->bind(++index, kind);
        statement->bind(++index, limit);
        std::vector<NoteHit> out;
        Status read = statement->forEachRow([&] {
            NoteHit hit { statement->text(0), statement->text(1), statement->text(2), oneLine(statement->text(3)) };
            if (!statement->isNull(4)) {
                hit.passage = VerseRange { statement->text(4), statement->int64(5), statement->int64(6),
                    statement->int64(7), statement->int64(8) };
            }
            out.push_back(std::move(hit));
        });
        if (!read)
            return fail(read.error());
        return out;
    });
}
