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
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    // A part of the index: the rows with rowids in [firstRowid, lastRowid] alone, read from their texts through
    // FTS5's own tokenizer, which gives the terms and positions FTS5 holds. Much quicker than the whole, since it
    // reads only its rows; ranking needs the whole table's count of rows with a hit from the caller.
    static Result<std::shared_ptr<const VerseSearchIndex>> buildPart(
        SqliteConnection& c, qint64 firstRowid, qint64 lastRowid, const std::atomic<bool>* cancel = nullptr);
    // The FTS5 structure record as the connection sees it now; empty when there is none.
    static Result<QByteArray> currentStamp(SqliteConnection& c);
    // The phrases of a MATCH expression that is a conjunction of quoted phrases, as FtsQueryBuilder writes them
    // ("a"* "b", "a b" AND "c"*); absent for anything else, which FTS5 has to answer.
    static std::optional<std::vector<FtsPhrase>> conjunction(const QString& expression, const FtsTokenizer& tokenizer);

    const QByteArray& stamp() const { return m_stamp; }
    // Whether this is a part of the index, which holds some rows only.
    bool isPart() const { return m_part; }
    // The rows of the whole table, as bm25 counts them.
    qint64 tableRows() const { return m_totalRows; }
    qsizetype rowCount() const { return qsizetype(m_rowCount); }
    qsizetype runCount() const { return qsizetype(m_shards.size()); }
    size_t memoryBytes() const;

    // The best candidates of the rows in scope that hold every phrase, and the count of all of them. Stops with
    // an interrupted error when cancel turns true. A part ranks with tableHits, each phrase's rows with a hit in
    // the whole table (any count of half the table's rows or more ranks alike), and answers only for a scope of
    // rows it holds every one of.
    Result<Ranked> rank(const std::vector<FtsPhrase>& phrases, const Scope& scope, qint64 candidates,
        const std::atomic<bool>* cancel = nullptr, const std::vector<qint64>* tableHits = nullptr) const;
    // The rank of every row of the whole index that holds every phrase, by row.
    std::vector<Match> ranks(const std::vector<FtsPhrase>& phrases) const;
    // Of the terms a one-word prefix phrase matches, the one the most rows of this index hold; none when it holds
    // none of them.
    std::optional<std::string> commonestTerm(const FtsPhrase& phrase) const;
    // The verse a row holds, without snippet.
    ScriptureHit hit(uint32_t row) const;

private:
    using PhraseTerms = VerseIndexShard::PhraseTerms;
    struct Evaluation;

    // The rows read: each one's rowid and run, and the tokens of each run.
    struct RowsRead
    {
        std::vector<qint64> rowids;
        std::vector<uint32_t> shardOfRow;
        std::vector<quint64> shardTokens;
    };
    // Handed each row's index, text and FTS5's count of its tokens.
    using RowText = std::function<Status(uint32_t row, std::string_view text, uint32_t tokens)>;

    VerseSearchIndex() = default;
    // The structure record and the whole table's averages.
    Status readHeader(SqliteConnection& c);
    // Every indexed row with its size and verse key, in runs of at most runRows rows; with range, those with
    // rowids in it alone, and with text, each one's text too.
    Status readRows(SqliteConnection& connection, const std::atomic<bool>* cancel, uint32_t runRows, RowsRead& out,
        const std::optional<std::pair<qint64, qint64>>& range, const RowText& text);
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
    bool m_part = false;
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
