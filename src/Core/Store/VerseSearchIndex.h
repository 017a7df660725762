#pragma once

#include "Core/Store/FtsPhrase.h"
#include "Core/Store/ScriptureHit.h"
#include "Core/Support/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class FtsTokenizer;
class SqliteConnection;

// An immutable in-memory copy of verse_fts's positional index, with the verse keys a search shows. FTS5 ranks
// every match of a query before it gives the first row, which for a common word takes hundreds of milliseconds;
// here matching and ranking a conjunction of phrases is a walk over a few arrays. Scores are FTS5's bm25 to the
// bit, so the rows kept and their order are FTS5's own.
//
// Stamped with the FTS5 structure record it was read under: every write to the index rewrites that record, so an
// index whose stamp differs from the database's no longer answers for it.
class VerseSearchIndex
{
public:
    // Which verse rows a search covers, as the verse conditions of the SQL search.
    struct Scope
    {
        QStringList versionIds;
        std::optional<QStringList> bookIds;
        std::optional<int> chapter;
    };
    struct Match
    {
        qint64 rowid = 0;
        double rank = 0; // bm25() as FTS5 gives it: lower ranks better
        uint32_t row = 0;
    };
    struct Ranked
    {
        // The best candidates in rank order (ties: the lower rowid first).
        std::vector<Match> best;
        // Every match in scope.
        qint64 total = 0;
    };

    // Reads the index in the connection's current transaction.
    static Result<std::shared_ptr<const VerseSearchIndex>> build(
        SqliteConnection& c, const std::atomic<bool>* cancel = nullptr);
    // The FTS5 structure record as the connection sees it now; empty when there is none.
    static Result<QByteArray> currentStamp(SqliteConnection& c);
    // The phrases of a MATCH expression that is a conjunction of quoted phrases, as FtsQueryBuilder writes them
    // ("a"* "b", "a b" AND "c"*); absent for anything else, which FTS5 has to answer.
    static std::optional<std::vector<FtsPhrase>> conjunction(const QString& expression, const FtsTokenizer& tokenizer);

    const QByteArray& stamp() const { return m_stamp; }
    qsizetype rowCount() const { return qsizetype(m_rowids.size()); }
    size_t memoryBytes() const;

    // The best candidates of the rows in scope that hold every phrase, and the count of all of them. Stops with
    // an interrupted error when cancel turns true.
    Result<Ranked> rank(const std::vector<FtsPhrase>& phrases, const Scope& scope, qint64 candidates,
        const std::atomic<bool>* cancel = nullptr) const;
    // The rank of every row of the whole index that holds every phrase, by row.
    std::vector<Match> ranks(const std::vector<FtsPhrase>& phrases) const;
    // The verse a row holds, without snippet.
    ScriptureHit hit(uint32_t row) const;

private:
    struct PhraseTerms
    {
        // Term ids of every term but a prefix; a prefix matches the ids [first, last).
        std::vector<uint32_t> ids;
        uint32_t prefixFirst = 0;
        uint32_t prefixLast = 0;
        bool prefix = false;
        bool matchable = true;
    };
    struct PhraseCounts
    {
        std::vector<uint32_t> perRow;
        qint64 rowsWithHit = 0;
    };

    VerseSearchIndex() = default;
    std::string_view term(uint32_t id) const;
    // The first term id for which below(term) is false; below holds for a leading run of the sorted terms.
    template <typename Below> uint32_t firstTermNotBelow(Below&& below) const;
    std::optional<uint32_t> termId(std::string_view term) const;
    PhraseTerms resolve(const FtsPhrase& phrase) const;
    Result<PhraseCounts> count(const PhraseTerms& terms, const std::atomic<bool>* cancel) const;
    Result<std::vector<PhraseCounts>> countAll(
        const std::vector<FtsPhrase>& phrases, const std::atomic<bool>* cancel) const;
    std::vector<double> idfs(const std::vector<PhraseCounts>& counts) const;
    double rankOf(uint32_t row, const std::vector<PhraseCounts>& counts, const std::vector<double>& idf) const;
    uint32_t tokenCount(uint32_t row) const { return m_forwardStart[row + 1] - m_forwardStart[row]; }

    static constexpr uint16_t kNoVerse = 0xFFFF;
    static constexpr uint32_t kNoTerm = 0xFFFFFFFF;
    static constexpr qint64 kNotAnInteger = std::numeric_limits<qint64>::min();

    QByteArray m_stamp;
    // FTS5's averages record: rows and tokens of the whole table, as bm25 reads them.
    qint64 m_totalRows = 0;
    qint64 m_totalTokens = 0;

    // Terms in FTS5's byte order, so a prefix is a range of ids.
    std::string m_termBytes;
    std::vector<uint32_t> m_termStart; // terms + 1
    // Postings of term t: [m_postingStart[t], m_postingStart[t + 1]), in row then position order.
    std::vector<uint32_t> m_postingStart;
    std::vector<uint32_t> m_postingRow;
    std::vector<uint32_t> m_postingPosition;
    // Term ids of row r by position: [m_forwardStart[r], m_forwardStart[r + 1]); its length is FTS5's size of r.
    std::vector<uint32_t> m_forwardStart;
    std::vector<uint32_t> m_forward;

    // Rows in rowid order; kNoVerse for an indexed row that has no verse row.
    std::vector<qint64> m_rowids;
    std::vector<uint16_t> m_version;
    std::vector<uint16_t> m_book;
    // The chapter as the scope compares it; kNotAnInteger where the stored value is no integer.
    std::vector<qint64> m_chapterKey;
    std::vector<int32_t> m_chapter;
    std::vector<int32_t> m_verse;
    std::vector<int32_t> m_nativeChapter;
    std::vector<int32_t> m_nativeVerse;
    QStringList m_versionIds;
    QStringList m_bookIds;
    // Whether a book id was stored as text, which alone an IN list of ids can match.
    std::vector<char> m_bookIsText;
};
