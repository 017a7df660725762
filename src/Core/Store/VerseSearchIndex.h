#pragma once

#include "Core/Store/FtsPhrase.h"
#include "Core/Store/ScriptureHit.h"
#include "Core/Store/VerseIndexShard.h"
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
// here matching and ranking a conjunction of phrases is a walk over compressed postings. Scores are FTS5's bm25 to
// the bit, so the rows kept and their order are FTS5's own.
//
// The rows are held in runs (VerseIndexShard), most often one version each, so that a search's working arrays
// are the size of a run and its cost grows with the rows it searches, and the index takes a few bytes a token.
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

    // Rows in one run at most; a version's rows start a run of their own once a run holds a sixteenth of that.
    static constexpr uint32_t kRunRows = 1u << 16;

    // Reads the index in the connection's current transaction, in runs of at most runRows rows.
    static Result<std::shared_ptr<const VerseSearchIndex>> build(
        SqliteConnection& c, const std::atomic<bool>* cancel = nullptr, uint32_t runRows = kRunRows);
    // The FTS5 structure record as the connection sees it now; empty when there is none.
    static Result<QByteArray> currentStamp(SqliteConnection& c);
    // The phrases of a MATCH expression that is a conjunction of quoted phrases, as FtsQueryBuilder writes them
    // ("a"* "b", "a b" AND "c"*); absent for anything else, which FTS5 has to answer.
    static std::optional<std::vector<FtsPhrase>> conjunction(const QString& expression, const FtsTokenizer& tokenizer);

    const QByteArray& stamp() const { return m_stamp; }
    qsizetype rowCount() const { return qsizetype(m_rowCount); }
    qsizetype runCount() const { return qsizetype(m_shards.size()); }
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
    using PhraseTerms = VerseIndexShard::PhraseTerms;
    struct Evaluation;

    VerseSearchIndex() = default;
    std::string_view term(uint32_t id) const;
    // The first term id for which below(term) is false; below holds for a leading run of the sorted terms.
    template <typename Below> uint32_t firstTermNotBelow(Below&& below) const;
    std::optional<uint32_t> termId(std::string_view term) const;
    PhraseTerms resolve(const FtsPhrase& phrase) const;
    // Counts every phrase in every run: per row in the runs wanted, and the rows with a hit in the whole table.
    Result<Evaluation> evaluate(
        const std::vector<FtsPhrase>& phrases, const std::vector<char>& wanted, const std::atomic<bool>* cancel) const;
    // The run of a row, by the row's index over the whole table.
    size_t shardOf(uint32_t row) const;

    QByteArray m_stamp;
    // FTS5's averages record: rows and tokens of the whole table, as bm25 reads them.
    qint64 m_totalRows = 0;
    qint64 m_totalTokens = 0;

    // Terms in FTS5's byte order, so a prefix is a range of ids.
    std::string m_termBytes;
    std::vector<uint32_t> m_termStart; // terms + 1

    // Runs in rowid order, and the index of each one's first row over the whole table.
    std::vector<VerseIndexShard> m_shards;
    std::vector<uint32_t> m_shardFirstRow;
    uint32_t m_rowCount = 0;
    QStringList m_versionIds;
    QStringList m_bookIds;
    // Whether a book id was stored as text, which alone an IN list of ids can match.
    std::vector<char> m_bookIsText;
};
