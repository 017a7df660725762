#include "Core/Store/VerseSearchIndex.h"

#include "Core/Store/FtsTokenizer.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Support/SharedWork.h"

#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <unordered_map>

namespace {

// FTS5's records for the averages (rows and tokens of the table) and for the structure of its segments.
constexpr qint64 kAveragesId = 1;
constexpr qint64 kStructureId = 10;
// How many steps of a loop run between two looks at the cancel flag.
constexpr uint32_t kCancelStride = 1u << 14;
constexpr uint32_t kNoRow = std::numeric_limits<uint32_t>::max();
constexpr uint16_t kNoVerse = VerseIndexShard::kNoVerse;
// The ranks of one phrase kept in a table: by instances in a row, and by the row's length.
constexpr uint32_t kTableCounts = 4;
constexpr uint32_t kTableLengths = 256;
// The vocabulary tables the build reads FTS5's index through.
constexpr const char* kTermTableSql
    = "CREATE VIRTUAL TABLE IF NOT EXISTS temp.verse_fts_terms USING fts5vocab(main, verse_fts, row)";
constexpr const char* kInstanceTableSql
    = "CREATE VIRTUAL TABLE IF NOT EXISTS temp.verse_fts_instances USING fts5vocab(main, verse_fts, instance)";
// The longest token FTS5 keeps whole.
constexpr size_t kLongestToken = 32768;
// Rows ranked by one thread at a time.
constexpr uint32_t kRankPartRows = 1u << 13;

Error interrupted()
{
    return Error { QString::fromUtf8(sqlite3_errstr(SQLITE_INTERRUPT)), SQLITE_INTERRUPT };
}

Error malformed(const QString& what)
{
    return Error { QStringLiteral("The full-text index cannot be read into memory: ") + what, SQLITE_CORRUPT };
}

bool stopped(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// SQLite's varint, which FTS5 writes into its averages and size records. Absent when the bytes end too soon.
std::optional<quint64> readVarint(const unsigned char*& at, const unsigned char* end)
{
    quint64 value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at == end)
            return std::nullopt;
        const unsigned char byte = *at++;
        if (i == 8)
            return (value << 8) | byte;
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80))
            return value;
    }
    return value;
}

std::string_view bytesOf(sqlite3_stmt* statement, int column)
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return { data ? data : "", size_t(sqlite3_column_bytes(statement, column)) };
}

// Strings of one column interned as small ids; rows in rowid order repeat the last one mostly. A value stored as
// anything but text gets an id of its own, apart from text of the same bytes.
class Interner
{
public:
    Interner(QStringList& names, std::vector<char>* isText)
        : m_names(names)
        , m_isText(isText)
    {
    }
    std::optional<uint16_t> id(sqlite3_stmt* statement, int column)
    {
        const bool text = sqlite3_column_type(statement, column) == SQLITE_TEXT;
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        const QByteArray bytes = QByteArray::fromRawData(data ? data : "", sqlite3_column_bytes(statement, column));
        if (m_last && text == m_lastIsText && bytes == m_lastBytes)
            return m_last;
        QHash<QByteArray, uint16_t>& ids = text ? m_textIds : m_otherIds;
        auto found = ids.constFind(bytes);
        if (found == ids.constEnd()) {
            if (m_names.size() >= 0xFFFE)
                return std::nullopt;
            found = ids.insert(QByteArray(bytes.constData(), bytes.size()), uint16_t(m_names.size()));
            m_names << QString::fromUtf8(bytes.constData(), bytes.size());
            if (m_isText)
                m_isText->push_back(text ? 1 : 0);
        }
        m_last = found.value();
        m_lastIsText = text;
        m_lastBytes = found.key();
        return m_last;
    }

private:
    QStringList& m_names;
    std::vector<char>* m_isText;
    QHash<QByteArray, uint16_t> m_textIds;
    QHash<QByteArray, uint16_t> m_otherIds;
    std::optional<uint16_t> m_last;
    bool m_lastIsText = false;
    QByteArray m_lastBytes;
};

} // namespace

Result<QByteArray> VerseSearchIndex::currentStamp(SqliteConnection& c)
{
    auto statement = c.prepare(QStringLiteral("SELECT block FROM verse_fts_data WHERE id = 10"));
    if (!statement)
        return fail(statement.error());
    static_assert(kStructureId == 10);
    auto row = statement->step();
    if (!row)
        return fail(row.error());
    if (!*row)
        return QByteArray();
    const std::string_view block = bytesOf(statement->handle(), 0);
    return QByteArray(block.data(), qsizetype(block.size()));
}

Status VerseSearchIndex::readHeader(SqliteConnection& c)
{
    auto stamp = currentStamp(c);
    if (!stamp)
        return fail(stamp.error());
    m_stamp = *stamp;

    {
        auto averages = c.prepare(QStringLiteral("SELECT block FROM verse_fts_data WHERE id = 1"));
        static_assert(kAveragesId == 1);
        if (!averages)
            return fail(averages.error());
        auto row = averages->step();
        if (!row)
            return fail(row.error());
        if (*row) {
            const std::string_view block = bytesOf(averages->handle(), 0);
            const auto* at = reinterpret_cast<const unsigned char*>(block.data());
            const auto* end = at + block.size();
            // One count of rows, then one of tokens per column; the verse index has the one column.
            const std::optional<quint64> rows = readVarint(at, end);
            const std::optional<quint64> tokens = readVarint(at, end);
            if (!rows || !tokens)
                return fail(malformed(QStringLiteral("short averages record")));
            m_totalRows = qint64(*rows);
            m_totalTokens = qint64(*tokens);
        }
    }
    return {};
}

Status VerseSearchIndex::readRows(SqliteConnection& connection, const std::atomic<bool>* cancel, uint32_t runRows,
    RowsRead& out, const std::optional<std::pair<qint64, qint64>>& range, const RowText& text)
{
    const uint32_t versionRunRows = runRows / 16;
    auto rows = connection.prepare(QStringLiteral(
        "SELECT d.id, d.sz, v.rowid IS NOT NULL, v.versionId, v.bookId, v.chapter, v.verse, v.nativeChapter, "
        "v.nativeVerse%1 FROM verse_fts_docsize d LEFT JOIN verse v ON v.rowid = d.id%2 ORDER BY d.id")
                                       .arg(text ? QStringLiteral(", v.text") : QString(),
                                           range ? QStringLiteral(" WHERE d.id BETWEEN ?1 AND ?2") : QString()));
    if (!rows)
        return fail(rows.error());
    if (range) {
        sqlite3_bind_int64(rows->handle(), 1, range->first);
        sqlite3_bind_int64(rows->handle(), 2, range->second);
    }
    Interner versions(m_versionIds, nullptr);
    Interner books(m_bookIds, &m_bookIsText);
    // The version the current run was started for, once one of its rows is a verse.
    uint16_t runVersion = kNoVerse;
    for (uint32_t step = 1;; ++step) {
        if (step % kCancelStride == 0 && stopped(cancel))
            return fail(interrupted());
        auto row = rows->step();
        if (!row)
            return fail(row.error());
        if (!*row)
            break;
        sqlite3_stmt* s = rows->handle();
        const std::string_view size = bytesOf(s, 1);
        const auto* at = reinterpret_cast<const unsigned char*>(size.data());
        const std::optional<quint64> tokens = readVarint(at, at + size.size());
        if (!tokens)
            return fail(malformed(QStringLiteral("short size record")));
        if (*tokens > std::numeric_limits<uint32_t>::max() || out.rowids.size() >= kNoRow)
            return fail(malformed(QStringLiteral("too many tokens")));
        VerseIndexShard::VerseKey key;
        // A version id stored as anything but text matches no list of ids, as no verse row does.
        if (sqlite3_column_int(s, 2) != 0 && sqlite3_column_type(s, 3) == SQLITE_TEXT) {
            const std::optional<uint16_t> version = versions.id(s, 3);
            const std::optional<uint16_t> book = books.id(s, 4);
            if (!version || !book)
                return fail(malformed(QStringLiteral("too many versions or books")));
            key.version = *version;
            key.book = *book;
            const qint64 chapter = sqlite3_column_int64(s, 5);
            key.chapterIsKey = sqlite3_column_type(s, 5) == SQLITE_INTEGER && chapter >= std::numeric_limits<int>::min()
                && chapter <= std::numeric_limits<int>::max();
            // As the SQL search reads them: 64-bit integers narrowed to int.
            key.chapter = int(chapter);
            key.verse = int(sqlite3_column_int64(s, 6));
            key.nativeChapter = int(sqlite3_column_int64(s, 7));
            key.nativeVerse = int(sqlite3_column_int64(s, 8));
        }
        const qint64 rowid = sqlite3_column_int64(s, 0);
        std::vector<VerseIndexShard>& shards = m_shards;
        const bool newVersion = key.version != kNoVerse && runVersion != kNoVerse && key.version != runVersion;
        if (shards.empty() || shards.back().rowCount() >= runRows
            || (newVersion && shards.back().rowCount() >= versionRunRows)
            || !shards.back().addRow(rowid, uint32_t(*tokens), key)) {
            shards.emplace_back(rowid);
            m_shardFirstRow.push_back(uint32_t(out.rowids.size()));
            out.shardTokens.push_back(0);
            runVersion = kNoVerse;
            shards.back().addRow(rowid, uint32_t(*tokens), key);
        }
        if (runVersion == kNoVerse)
            runVersion = key.version;
        out.shardTokens.back() += *tokens;
        if (text) {
            if (Status read = text(uint32_t(out.rowids.size()), bytesOf(s, 9), uint32_t(*tokens)); !read)
                return read;
        }
        out.rowids.push_back(rowid);
        out.shardOfRow.push_back(uint32_t(shards.size() - 1));
    }
    m_rowCount = uint32_t(out.rowids.size());
    return {};
}

Result<std::shared_ptr<const VerseSearchIndex>> VerseSearchIndex::build(
    SqliteConnection& c, const std::atomic<bool>* cancel, uint32_t runRows)
{
    std::shared_ptr<VerseSearchIndex> index(new VerseSearchIndex);
    if (Status read = index->readHeader(c); !read)
        return fail(read.error());

    // The terms with their number of instances, then every instance, both in FTS5's term order, through these.
    // Asked for its term, the instance table copies it out for every row, which costs more than the rest of the
    // build; the counts tell where each term's instances end instead.
    for (const char* sql : { kTermTableSql, kInstanceTableSql }) {
        if (Status created = c.exec(QString::fromLatin1(sql)); !created)
            return fail(created.error());
    }

    // A helper's own read connection, in a read transaction on the build's snapshot: every write to the index
    // rewrites the structure record, so an equal stamp is the same index. One that cannot be had leaves its
    // parts to the building thread, whose connection is the build's own.
    struct Helper
    {
        std::unique_ptr<SqliteConnection> connection;
        bool tried = false;
    };
    const size_t helpers = SharedWork::helpers();
    std::vector<Helper> helperConnections(helpers + 1);
    const QString path = c.filePath();
    const auto helperConnection = [&](size_t worker) -> SqliteConnection* {
        Helper& helper = helperConnections[worker];
        if (!helper.tried) {
            helper.tried = true;
            auto opened = SqliteConnection::open(path, SqliteConnection::Mode::ReadOnly);
            if (opened && (*opened)->exec(QString::fromLatin1(kTermTableSql))
                && (*opened)->exec(QString::fromLatin1(kInstanceTableSql))
                && (*opened)->exec(QStringLiteral("BEGIN"))) {
                auto seen = currentStamp(**opened);
                if (seen && *seen == index->m_stamp)
                    helper.connection = std::move(*opened);
            }
        }
        return helper.connection.get();
    };
    // While the index is read, each row's rowid and run; the tokens of each run size its postings.
    runRows = std::clamp<uint32_t>(runRows, 1, kRunRows);
    RowsRead rowsRead;
    std::vector<qint64>& rowids = rowsRead.rowids;
    std::vector<uint32_t>& shardOfRow = rowsRead.shardOfRow;
    std::vector<quint64>& shardTokens = rowsRead.shardTokens;
    const auto readRows = [&](SqliteConnection& connection) -> Status {
        return index->readRows(connection, cancel, runRows, rowsRead, std::nullopt, {});
    };
    // Where each term's instances end in the instance table's order.
    std::vector<quint64> termEnds;
    const auto readTerms = [&](SqliteConnection& connection) -> Status {
        auto terms = connection.prepare(QStringLiteral("SELECT term, cnt FROM temp.verse_fts_terms"));
        if (!terms)
            return fail(terms.error());
        index->m_termStart.push_back(0);
        quint64 postings = 0;
        std::string_view lastTerm;
        for (;;) {
            auto next = terms->step();
            if (!next)
                return fail(next.error());
            if (!*next)
                break;
            const std::string_view term = bytesOf(terms->handle(), 0);
            const qint64 instances = sqlite3_column_int64(terms->handle(), 1);
            if (index->m_termStart.size() > 1 && !(lastTerm < term))
                return fail(malformed(QStringLiteral("terms out of order")));
            postings += quint64(std::max<qint64>(instances, 0));
            if (instances <= 0 || index->m_termStart.size() >= kNoRow - 1
                || index->m_termBytes.size() + term.size() >= kNoRow)
                return fail(malformed(QStringLiteral("odd count of instances")));
            const uint32_t start = uint32_t(index->m_termBytes.size());
            index->m_termBytes.append(term);
            index->m_termStart.push_back(uint32_t(index->m_termBytes.size()));
            termEnds.push_back(postings);
            lastTerm = std::string_view(index->m_termBytes).substr(start, term.size());
        }
        return {};
    };
    // The rows and the terms are read side by side when a helper is free.
    {
        std::optional<Status> rowsRead;
        std::optional<Status> termsRead;
        SharedWork::forEach(2, path.isEmpty() || helpers == 0 ? 0 : 1, [&](size_t worker, size_t item) {
            SqliteConnection* connection = worker == 0 ? &c : helperConnection(worker);
            if (!connection || stopped(cancel))
                return;
            if (item == 0)
                rowsRead = readRows(*connection);
            else
                termsRead = readTerms(*connection);
        });
        if (!rowsRead)
            rowsRead = readRows(c);
        if (!*rowsRead)
            return fail(rowsRead->error());
        if (!termsRead)
            termsRead = readTerms(c);
        if (!*termsRead)
            return fail(termsRead->error());
    }
    // bm25 divides by the averages: ones that do not count these rows would give ranks that are no numbers.
    if (index->m_totalRows != qint64(index->m_rowCount) || index->m_totalTokens < 0)
        return fail(malformed(QStringLiteral("averages that do not count the rows")));
    // Rowids are nearly dense: a table from rowid to row beats a binary search for each of millions of
    // instances. Far apart (rows of removed versions between), the search it is.
    std::vector<uint32_t> rowOfRowid;
    const qint64 firstRowid = rowids.empty() ? 0 : rowids.front();
    if (!rowids.empty() && quint64(rowids.back() - firstRowid) < quint64(rowids.size()) * 4 + (1u << 20)) {
        rowOfRowid.assign(size_t(rowids.back() - firstRowid + 1), kNoRow);
        for (uint32_t r = 0; r < rowids.size(); ++r)
            rowOfRowid[size_t(rowids[r] - firstRowid)] = r;
    }
    const auto rowOf = [&](qint64 rowid) -> std::optional<uint32_t> {
        if (!rowOfRowid.empty()) {
            if (rowid < firstRowid || quint64(rowid - firstRowid) >= rowOfRowid.size())
                return std::nullopt;
            const uint32_t r = rowOfRowid[size_t(rowid - firstRowid)];
            return r == kNoRow ? std::nullopt : std::optional<uint32_t>(r);
        }
        const auto found = std::lower_bound(rowids.begin(), rowids.end(), rowid);
        if (found == rowids.end() || *found != rowid)
            return std::nullopt;
        return uint32_t(found - rowids.begin());
    };

    // The instances are read in parts of neighbouring terms, each part on a connection of its own, so the build
    // takes a few threads rather than growing on one as the library does. A part's pieces of each run are handed
    // to the run in term order once all are read, so the runs are the same however the parts were shared out.
    struct Part
    {
        uint32_t firstTerm = 0; // ids [firstTerm, lastTerm)
        uint32_t lastTerm = 0;
        std::vector<VerseIndexShard::Piece> pieces;
        std::optional<Status> read;
        // The part's first instance, and the one after its last: the next part's first.
        std::optional<std::pair<qint64, qint64>> firstInstance;
        std::optional<std::pair<qint64, qint64>> following;
    };
    const quint64 total = termEnds.empty() ? 0 : termEnds.back();
    const size_t terms = termEnds.size();
    // Some parts more than threads, since the terms' instances are far from even.
    const size_t wantedParts = helpers == 0 || total < (1u << 16) ? 1 : (helpers + 1) * 4;
    // One part at least: with no terms counted, a single instance is one more than counted.
    std::vector<Part> parts;
    if (terms == 0)
        parts.push_back(Part {});
    for (size_t term = 0; term < terms;) {
        const quint64 before = term == 0 ? 0 : termEnds[term - 1];
        const quint64 target = before + std::max<quint64>(1, (total - before) / (wantedParts - parts.size()));
        size_t last
            = size_t(std::lower_bound(termEnds.begin() + qsizetype(term), termEnds.end(), target) - termEnds.begin())
            + 1;
        if (parts.size() + 1 == wantedParts)
            last = terms;
        parts.push_back(Part { uint32_t(term), uint32_t(std::min(last, terms)), {}, {}, {}, {} });
        term = parts.back().lastTerm;
    }
    const std::string_view termBytes = index->m_termBytes;
    const auto termOf = [&](uint32_t id) {
        return termBytes.substr(index->m_termStart[id], index->m_termStart[id + 1] - index->m_termStart[id]);
    };

    // Reads one part's instances on a connection whose snapshot is the build's.
    const auto readPart = [&](SqliteConnection& connection, Part& part) -> Status {
        const quint64 first = part.firstTerm == 0 ? 0 : termEnds[part.firstTerm - 1];
        const quint64 end = part.lastTerm == 0 ? 0 : termEnds[part.lastTerm - 1];
        // A part starts at its first term and ends after its count of instances and one more, which must be the
        // next part's first. SQLite tests each row against a bound on the term, so an upper one is left out.
        const bool toLast = part.lastTerm == terms;
        QString sql = QStringLiteral("SELECT doc, offset FROM temp.verse_fts_instances");
        if (part.firstTerm != 0)
            sql += QStringLiteral(" WHERE term >= ?1");
        if (!toLast)
            sql += QStringLiteral(" LIMIT ?2");
        auto instances = connection.prepare(sql);
        if (!instances)
            return fail(instances.error());
        if (part.firstTerm != 0) {
            const std::string_view bound = termOf(part.firstTerm);
            sqlite3_bind_text(instances->handle(), 1, bound.data(), int(bound.size()), SQLITE_TRANSIENT);
        }
        if (!toLast)
            sqlite3_bind_int64(instances->handle(), 2, sqlite3_int64(end - first + 1));
        part.pieces.resize(index->m_shards.size());
        // The instances of one term in one row, added to the row's run once the next term or row comes.
        uint32_t pendingTerm = 0;
        uint32_t pendingRow = kNoRow;
        std::vector<uint32_t> positions;
        auto flush = [&]() -> bool {
            if (pendingRow == kNoRow)
                return true;
            const uint32_t s = shardOfRow[pendingRow];
            VerseIndexShard::Piece& piece = part.pieces[s];
            if (piece.termIds.empty()) {
                // Most instances take a byte, and so do most rows of a term.
                const double share = double(end - first) / double(std::max<quint64>(total, 1));
                const auto bytes = size_t(std::min(double(shardTokens[s]) * share * 1.25 + 64, double(1u << 30)));
                piece.rows.reserve(bytes);
                piece.positions.reserve(bytes);
            }
            const bool added = index->m_shards[s].addInstances(
                piece, pendingTerm, pendingRow - index->m_shardFirstRow[s], positions);
            positions.clear();
            pendingRow = kNoRow;
            return added;
        };
        uint32_t term = part.firstTerm;
        quint64 at = first;
        qint64 lastDoc = std::numeric_limits<qint64>::min();
        qint64 lastOffset = 0;
        uint32_t row = 0;
        for (;;) {
            if ((at + 1) % kCancelStride == 0 && stopped(cancel))
                return fail(interrupted());
            auto next = instances->step();
            if (!next)
                return fail(next.error());
            if (!*next)
                break;
            sqlite3_stmt* s = instances->handle();
            const qint64 doc = sqlite3_column_int64(s, 0);
            const qint64 offset = sqlite3_column_int64(s, 1);
            if (at == end) {
                if (toLast)
                    return fail(malformed(QStringLiteral("more instances than counted")));
                part.following = std::pair { doc, offset };
                break;
            }
            if (at == first)
                part.firstInstance = std::pair { doc, offset };
            const bool nextTerm = at != first && at == termEnds[term];
            if (nextTerm)
                ++term;
            if (nextTerm || at == first || doc != lastDoc) {
                if (!nextTerm && at != first && doc < lastDoc)
                    return fail(malformed(QStringLiteral("rows out of order")));
                const std::optional<uint32_t> found = rowOf(doc);
                if (!found)
                    return fail(malformed(QStringLiteral("a term in a row without size")));
                if (!flush())
                    return fail(malformed(QStringLiteral("too many instances in a run")));
                row = *found;
                lastDoc = doc;
                pendingTerm = term;
                pendingRow = row;
            } else if (offset <= lastOffset) {
                return fail(malformed(QStringLiteral("positions out of order")));
            }
            lastOffset = offset;
            const uint32_t s0 = shardOfRow[row];
            if (offset < 0 || offset >= qint64(index->m_shards[s0].tokens(row - index->m_shardFirstRow[s0])))
                return fail(malformed(QStringLiteral("a position beyond its row's size")));
            positions.push_back(uint32_t(offset));
            ++at;
        }
        if (at != end)
            return fail(malformed(QStringLiteral("fewer instances than counted")));
        if (!flush())
            return fail(malformed(QStringLiteral("too many instances in a run")));
        return {};
    };

    const auto readOn = [&](size_t worker, size_t item) {
        Part& part = parts[item];
        if (stopped(cancel))
            return;
        if (worker == 0) {
            part.read = readPart(c, part);
        } else if (!path.isEmpty()) {
            if (SqliteConnection* own = helperConnection(worker))
                part.read = readPart(*own, part);
        }
    };
    SharedWork::forEach(parts.size(), parts.size() > 1 && !path.isEmpty() ? helpers : 0, readOn);
    if (stopped(cancel))
        return fail(interrupted());
    for (Part& part : parts) {
        if (!part.read)
            part.read = readPart(c, part);
        if (!*part.read)
            return fail(part.read->error());
    }
    for (size_t p = 0; p + 1 < parts.size(); ++p) {
        if (!parts[p].following || parts[p].following != parts[p + 1].firstInstance)
            return fail(malformed(QStringLiteral("instances that do not follow their counts")));
    }
    for (Helper& helper : helperConnections) {
        // Closing the connection ends its transaction all the same.
        if (helper.connection)
            static_cast<void>(helper.connection->exec(QStringLiteral("ROLLBACK")));
    }
    helperConnections.clear();
    {
        std::vector<VerseIndexShard::Piece> pieces(parts.size());
        for (size_t s = 0; s < index->m_shards.size(); ++s) {
            for (size_t p = 0; p < parts.size(); ++p)
                pieces[p] = std::move(parts[p].pieces[s]);
            if (!index->m_shards[s].take(pieces))
                return fail(malformed(QStringLiteral("too many instances in a run")));
        }
    }
    for (VerseIndexShard& shard : index->m_shards)
        shard.finish();
    index->m_termBytes.shrink_to_fit();
    index->m_termStart.shrink_to_fit();
    index->m_shards.shrink_to_fit();
    index->m_shardFirstRow.shrink_to_fit();
    return std::shared_ptr<const VerseSearchIndex>(std::move(index));
}

Result<std::shared_ptr<const VerseSearchIndex>> VerseSearchIndex::buildPart(
    SqliteConnection& c, qint64 firstRowid, qint64 lastRowid, const std::atomic<bool>* cancel)
{
    std::shared_ptr<VerseSearchIndex> index(new VerseSearchIndex);
    index->m_part = true;
    if (Status read = index->readHeader(c); !read)
        return fail(read.error());
    auto tokenizer = FtsTokenizer::verses();
    if (!tokenizer)
        return fail(tokenizer.error());
    // Each term's instances as row and position, rows in order; the terms numbered as they come.
    std::unordered_map<std::string, uint32_t> ids;
    std::vector<std::string> terms;
    std::vector<std::vector<uint64_t>> instances;
    const RowText text = [&](uint32_t row, std::string_view bytes, uint32_t tokens) -> Status {
        uint32_t position = 0;
        Status tokenized
            = (*tokenizer)->tokenize(bytes, FtsTokenizer::Purpose::Document, [&](std::string_view term, int, int) {
                  // FTS5 keeps this much of a longer token.
                  auto [found, added]
                      = ids.try_emplace(std::string(term.substr(0, kLongestToken)), uint32_t(terms.size()));
                  if (added) {
                      terms.push_back(found->first);
                      instances.emplace_back();
                  }
                  instances[found->second].push_back(uint64_t(row) << 32 | position);
                  ++position;
              });
        if (!tokenized)
            return tokenized;
        // FTS5 counted the row's tokens as it indexed it: a text that gives another count is not what it holds.
        if (position != tokens)
            return fail(malformed(QStringLiteral("a row's text is not the one indexed")));
        return {};
    };
    RowsRead rows;
    if (Status read = index->readRows(c, cancel, kRunRows, rows, std::pair(firstRowid, lastRowid), text); !read)
        return fail(read.error());
    if (index->m_totalRows < qint64(index->m_rowCount) || index->m_totalTokens < 0)
        return fail(malformed(QStringLiteral("averages that do not count the rows")));

    // Term ids in FTS5's byte order, so that a prefix is a range of them.
    std::vector<uint32_t> order(terms.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return terms[a] < terms[b]; });
    index->m_termStart.push_back(0);
    std::vector<VerseIndexShard::Piece> pieces(index->m_shards.size());
    std::vector<uint32_t> positions;
    for (uint32_t id = 0; id < order.size(); ++id) {
        if ((id + 1) % 1024 == 0 && stopped(cancel))
            return fail(interrupted());
        index->m_termBytes.append(terms[order[id]]);
        if (index->m_termBytes.size() >= kNoRow)
            return fail(malformed(QStringLiteral("too many terms")));
        index->m_termStart.push_back(uint32_t(index->m_termBytes.size()));
        const std::vector<uint64_t>& list = instances[order[id]];
        for (size_t i = 0; i < list.size();) {
            const auto row = uint32_t(list[i] >> 32);
            positions.clear();
            for (; i < list.size() && uint32_t(list[i] >> 32) == row; ++i)
                positions.push_back(uint32_t(list[i]));
            const uint32_t s = rows.shardOfRow[row];
            if (!index->m_shards[s].addInstances(pieces[s], id, row - index->m_shardFirstRow[s], positions))
                return fail(malformed(QStringLiteral("too many instances in a run")));
        }
    }
    for (size_t s = 0; s < index->m_shards.size(); ++s) {
        std::vector<VerseIndexShard::Piece> one;
        one.push_back(std::move(pieces[s]));
        if (!index->m_shards[s].take(one))
            return fail(malformed(QStringLiteral("too many instances in a run")));
        index->m_shards[s].finish();
    }
    index->m_termBytes.shrink_to_fit();
    index->m_termStart.shrink_to_fit();
    return std::shared_ptr<const VerseSearchIndex>(std::move(index));
}

size_t VerseSearchIndex::memoryBytes() const
{
    auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    size_t names = 0;
    for (const QStringList* list : { &m_versionIds, &m_bookIds }) {
        for (const QString& name : *list)
            names += sizeof(QString) + size_t(name.capacity()) * sizeof(QChar);
    }
    size_t shards = 0;
    for (const VerseIndexShard& shard : m_shards)
        shards += shard.memoryBytes();
    return sizeof(*this) + m_termBytes.capacity() + bytes(m_termStart) + bytes(m_shardFirstRow) + bytes(m_bookIsText)
        + names + shards;
}

std::optional<std::vector<FtsPhrase>> VerseSearchIndex::conjunction(
    const QString& expression, const FtsTokenizer& tokenizer)
{
    const QByteArray utf8 = expression.toUtf8();
    const std::string_view text(utf8.constData(), size_t(utf8.size()));
    std::vector<FtsPhrase> phrases;
    size_t at = 0;
    for (;;) {
        if (at >= text.size() || text[at] != '"')
            return std::nullopt;
        const size_t close = text.find('"', at + 1);
        // A doubled quote inside a phrase is FTS5's escape; the query builder never writes one.
        if (close == std::string_view::npos || (close + 1 < text.size() && text[close + 1] == '"'))
            return std::nullopt;
        auto terms = tokenizer.terms(text.substr(at + 1, close - at - 1), FtsTokenizer::Purpose::Query);
        if (!terms || terms->empty())
            return std::nullopt;
        FtsPhrase phrase { std::move(terms).value(), false };
        at = close + 1;
        if (at < text.size() && text[at] == '*') {
            phrase.prefix = true;
            ++at;
        }
        phrases.push_back(std::move(phrase));
        if (at == text.size())
            return phrases;
        if (text.substr(at, 5) == " AND ")
            at += 5;
        else if (text[at] == ' ')
            at += 1;
        else
            return std::nullopt;
    }
}

std::string_view VerseSearchIndex::term(uint32_t id) const
{
    return std::string_view(m_termBytes).substr(m_termStart[id], m_termStart[id + 1] - m_termStart[id]);
}

template <typename Below> uint32_t VerseSearchIndex::firstTermNotBelow(Below&& below) const
{
    uint32_t lo = 0;
    uint32_t hi = uint32_t(m_termStart.size() - 1);
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (below(term(mid)))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::optional<uint32_t> VerseSearchIndex::termId(std::string_view wanted) const
{
    const uint32_t found = firstTermNotBelow([&](std::string_view t) { return t < wanted; });
    if (found < m_termStart.size() - 1 && term(found) == wanted)
        return found;
    return std::nullopt;
}

VerseSearchIndex::PhraseTerms VerseSearchIndex::resolve(const FtsPhrase& phrase) const
{
    PhraseTerms out;
    out.prefix = phrase.prefix;
    const size_t exact = phrase.prefix ? phrase.terms.size() - 1 : phrase.terms.size();
    for (size_t i = 0; i < exact; ++i) {
        const std::optional<uint32_t> id = termId(phrase.terms[i]);
        if (!id) {
            out.matchable = false;
            return out;
        }
        out.ids.push_back(*id);
    }
    if (phrase.prefix) {
        // FTS5 takes a prefix byte for byte: the terms that begin with it follow each other in byte order.
        const std::string_view prefix = phrase.terms.back();
        out.prefixFirst = firstTermNotBelow([&](std::string_view t) { return t < prefix; });
        out.prefixLast
            = firstTermNotBelow([&](std::string_view t) { return t < prefix || t.substr(0, prefix.size()) == prefix; });
        out.matchable = out.prefixFirst < out.prefixLast;
    }
    return out;
}

struct VerseSearchIndex::Evaluation
{
    // Per run wanted, per phrase, per row of the run: the phrase's instances. Runs not wanted have no counts.
    uint32_t* counts = nullptr;
    std::vector<size_t> countsAt;
    // Per phrase: the rows of the whole table that hold it, as bm25's inverse document frequency reads them.
    std::vector<qint64> rowsWithHit;
    // Per run and phrase: the rows of the run that hold it.
    std::vector<uint32_t> runHits;
};

Result<VerseSearchIndex::Evaluation> VerseSearchIndex::evaluate(
    const std::vector<FtsPhrase>& phrases, const std::vector<char>& wanted, const std::atomic<bool>* cancel) const
{
    std::vector<PhraseTerms> terms;
    terms.reserve(phrases.size());
    for (const FtsPhrase& phrase : phrases) {
        if (phrase.terms.empty())
            return fail(Error { QStringLiteral("An empty phrase cannot be searched in memory."), SQLITE_MISUSE });
        terms.push_back(resolve(phrase));
    }
    Evaluation out;
    out.countsAt.assign(m_shards.size(), 0);
    size_t size = 0;
    for (size_t s = 0; s < m_shards.size(); ++s) {
        out.countsAt[s] = size;
        if (wanted[s])
            size += size_t(m_shards[s].rowCount()) * phrases.size();
    }
    // Zeroed run by run by the thread that counts it. The buffer stays with the searching thread for its next
    // search, so that the pages a search counts in are not new to the system every time.
    thread_local std::vector<uint32_t> buffer;
    if (buffer.size() < size)
        buffer = std::vector<uint32_t>(size);
    out.counts = buffer.data();
    std::vector<uint32_t> hits(m_shards.size() * phrases.size(), 0);
    // Apart in memory, so that threads do not share the cache lines they write.
    struct alignas(64) Worker
    {
        VerseIndexShard::Scratch scratch;
        // A run outside the search still counts towards each phrase's rows with a hit, which FTS5 takes over the
        // whole table.
        std::vector<uint32_t> elsewhere;
    };
    const size_t helpers = m_shards.size() > 1 ? SharedWork::helpers() : 0;
    std::vector<Worker> workers(helpers + 1);
    std::atomic<bool> stop { false };
    SharedWork::forEach(m_shards.size(), helpers, [&](size_t worker, size_t s) {
        if (stop.load(std::memory_order_relaxed))
            return;
        if (stopped(cancel)) {
            stop = true;
            return;
        }
        const VerseIndexShard& shard = m_shards[s];
        Worker& own = workers[worker];
        VerseIndexShard::Steps steps { cancel };
        for (size_t p = 0; p < terms.size(); ++p) {
            uint32_t* perRow = nullptr;
            if (wanted[s]) {
                perRow = out.counts + out.countsAt[s] + p * shard.rowCount();
                std::fill(perRow, perRow + shard.rowCount(), 0u);
            } else {
                own.elsewhere.assign(shard.rowCount(), 0);
                perRow = own.elsewhere.data();
            }
            const std::optional<uint32_t> found = shard.count(terms[p], perRow, own.scratch, steps);
            if (!found) {
                stop = true;
                return;
            }
            hits[s * terms.size() + p] = *found;
        }
    });
    if (stop)
        return fail(interrupted());
    out.rowsWithHit.assign(phrases.size(), 0);
    for (size_t s = 0; s < m_shards.size(); ++s) {
        for (size_t p = 0; p < terms.size(); ++p)
            out.rowsWithHit[p] += hits[s * terms.size() + p];
    }
    out.runHits = std::move(hits);
    return out;
}

namespace {

// The inverse document frequency of each phrase over the whole table, as fts5Bm25GetData computes it.
std::vector<double> idfs(qint64 nRow, const std::vector<qint64>& rowsWithHit)
{
    std::vector<double> out;
    out.reserve(rowsWithHit.size());
    for (const qint64 nHit : rowsWithHit) {
        double idf = std::log((nRow - nHit + 0.5) / (nHit + 0.5));
        if (idf <= 0.0)
            idf = 1e-6;
        out.push_back(idf);
    }
    return out;
}

// fts5Bm25Function's arithmetic, operation for operation, so the double is the one SQLite computes. The file is
// built without floating-point contraction for the same reason. counts[i * stride] is phrase i's instances.
double bm25(const uint32_t* counts, size_t stride, const std::vector<double>& idf, uint32_t tokens, double avgdl)
{
    const double k1 = 1.2;
    const double b = 0.75;
    const double D = double(int(tokens));
    double score = 0.0;
    for (size_t i = 0; i < idf.size(); ++i) {
        // FTS5 adds a weight of 1.0 per instance; a sum of ones is exact.
        const double freq = double(counts[i * stride]);
        score += idf[i] * ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / avgdl)));
    }
    return -1.0 * score;
}

// One phrase's rank depends on a row's count and size alone, and most rows share a few of those: each is
// computed once, by the same arithmetic, so the bits are the same.
class RankCache
{
public:
    RankCache(const std::vector<double>& idf, double avgdl)
        : m_idf(idf)
        , m_avgdl(avgdl)
        , m_single(idf.size() == 1)
    {
    }
    double rank(const uint32_t* counts, size_t stride, uint32_t tokens)
    {
        if (!m_single || counts[0] > kCounts || tokens >= kTokens)
            return bm25(counts, stride, m_idf, tokens, m_avgdl);
        const size_t slot = size_t(counts[0] - 1) * kTokens + tokens;
        if (!m_known[slot]) {
            m_ranks[slot] = bm25(counts, stride, m_idf, tokens, m_avgdl);
            m_known[slot] = 1;
        }
        return m_ranks[slot];
    }

private:
    static constexpr uint32_t kCounts = 4;
    static constexpr uint32_t kTokens = 256;
    const std::vector<double>& m_idf;
    const double m_avgdl;
    const bool m_single;
    std::vector<double> m_ranks = std::vector<double>(size_t(kCounts) * kTokens);
    std::vector<char> m_known = std::vector<char>(size_t(kCounts) * kTokens);
};

// FTS5's order: by rank, ties by rowid.
struct Better
{
    bool operator()(const VerseSearchIndex::Match& a, const VerseSearchIndex::Match& b) const
    {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.rowid < b.rowid;
    }
};

} // namespace

std::vector<VerseSearchIndex::Match> VerseSearchIndex::ranks(const std::vector<FtsPhrase>& phrases) const
{
    std::vector<Match> out;
    auto evaluation = evaluate(phrases, std::vector<char>(m_shards.size(), 1), nullptr);
    if (!evaluation)
        return out;
    const std::vector<double> idf = idfs(m_totalRows, evaluation->rowsWithHit);
    const double avgdl = double(m_totalTokens) / double(m_totalRows);
    for (size_t s = 0; s < m_shards.size(); ++s) {
        const VerseIndexShard& shard = m_shards[s];
        const uint32_t* counts = evaluation->counts + evaluation->countsAt[s];
        for (uint32_t r = 0; r < shard.rowCount(); ++r) {
            bool all = true;
            for (size_t p = 0; p < phrases.size() && all; ++p)
                all = counts[p * shard.rowCount() + r] > 0;
            if (all)
                out.push_back({ shard.rowid(r), bm25(counts + r, shard.rowCount(), idf, shard.tokens(r), avgdl),
                    m_shardFirstRow[s] + r });
        }
    }
    return out;
}

Result<VerseSearchIndex::Ranked> VerseSearchIndex::rank(const std::vector<FtsPhrase>& phrases, const Scope& scope,
    qint64 candidates, const std::atomic<bool>* cancel, const std::vector<qint64>* tableHits) const
{
    Ranked out;
    if (stopped(cancel))
        return fail(interrupted());
    if (phrases.empty())
        return out;
    if ((m_part && !tableHits) || (tableHits && tableHits->size() != phrases.size()))
        return fail(Error { QStringLiteral("A part of the index ranks by the whole table's counts."), SQLITE_MISUSE });

    std::vector<char> versionIn(size_t(m_versionIds.size()), 0);
    for (qsizetype i = 0; i < m_versionIds.size(); ++i)
        versionIn[size_t(i)] = scope.versionIds.contains(m_versionIds[i]);
    std::vector<char> bookIn(size_t(m_bookIds.size()), 1);
    if (scope.bookIds) {
        for (qsizetype i = 0; i < m_bookIds.size(); ++i)
            bookIn[size_t(i)] = m_bookIsText[size_t(i)] && scope.bookIds->contains(m_bookIds[i]);
    }
    std::vector<char> wanted(m_shards.size(), 0);
    std::vector<size_t> searched;
    for (size_t s = 0; s < m_shards.size(); ++s) {
        const std::vector<uint16_t>& versions = m_shards[s].versions();
        wanted[s] = std::any_of(versions.begin(), versions.end(), [&](uint16_t v) { return versionIn[v]; });
        if (wanted[s])
            searched.push_back(s);
    }
    auto evaluation = evaluate(phrases, wanted, cancel);
    if (!evaluation)
        return fail(evaluation.error());
    const std::vector<double> idf = idfs(m_totalRows, tableHits ? *tableHits : evaluation->rowsWithHit);
    const double avgdl = double(m_totalTokens) / double(m_totalRows);
    // The rarest phrase decides which rows are looked at.
    const size_t rarest = size_t(std::min_element(evaluation->rowsWithHit.begin(), evaluation->rowsWithHit.end())
        - evaluation->rowsWithHit.begin());

    // Each thread keeps the best `keep` of the runs it ranks; (rank, rowid) orders strictly, so the best of all
    // is one set however the runs were shared out.
    const size_t keep = size_t(std::max<qint64>(0, candidates));
    const bool anyChapter = !scope.chapter;
    const int chapter = scope.chapter.value_or(0);
    const Better better;
    struct alignas(64) Worker
    {
        std::vector<Match> best;
        double worst = std::numeric_limits<double>::infinity();
        qint64 total = 0;
        std::optional<RankCache> ranks;
    };
    // One phrase over whole versions, the commonest search: a run's matches are its rows with a hit, and most
    // rows' ranks come from a table by their count and length.
    const bool onePhrase = phrases.size() == 1 && !scope.bookIds && anyChapter;
    std::vector<double> rankTable;
    if (onePhrase) {
        rankTable.resize(size_t(kTableCounts) * kTableLengths);
        for (uint32_t count = 1; count <= kTableCounts; ++count) {
            for (uint32_t length = 0; length < kTableLengths; ++length)
                rankTable[(count - 1) * kTableLengths + length] = bm25(&count, 1, idf, length, avgdl);
        }
    }
    // Runs are ranked in parts, so that a thread the machine runs late holds up the search by a part at most.
    struct Part
    {
        size_t shard;
        uint32_t first;
        uint32_t last;
    };
    std::vector<Part> parts;
    for (const size_t s : searched) {
        for (uint32_t first = 0; first < m_shards[s].rowCount(); first += kRankPartRows)
            parts.push_back({ s, first, std::min(m_shards[s].rowCount(), first + kRankPartRows) });
    }
    const size_t helpers = parts.size() > 1 ? SharedWork::helpers() : 0;
    std::vector<Worker> workers(helpers + 1);
    std::atomic<bool> stop { false };
    SharedWork::forEach(parts.size(), helpers, [&](size_t worker, size_t item) {
        if (stop.load(std::memory_order_relaxed))
            return;
        const size_t s = parts[item].shard;
        const uint32_t first = parts[item].first;
        const uint32_t last = parts[item].last;
        const VerseIndexShard& shard = m_shards[s];
        Worker& own = workers[worker];
        if (!own.ranks)
            own.ranks.emplace(idf, avgdl);
        std::vector<Match>& best = own.best;
        const uint32_t rows = shard.rowCount();
        const uint32_t* counts = evaluation->counts + evaluation->countsAt[s];
        // A row ranked worse than the worst of the best `keep` known cannot enter; the others gather until there
        // are twice as many, then the best `keep` of them are kept. Ties are left to the rowids.
        auto offer = [&](uint32_t r, double rank) {
            if (rank > own.worst)
                return;
            best.push_back({ shard.rowid(r), rank, m_shardFirstRow[s] + r });
            if (best.size() >= 2 * keep) {
                std::nth_element(best.begin(), best.begin() + ptrdiff_t(keep - 1), best.end(), better);
                best.resize(keep);
                own.worst = best.back().rank;
            }
        };
        const std::vector<uint16_t>& versions = shard.versions();
        if (onePhrase && shard.allVerses()
            && std::all_of(versions.begin(), versions.end(), [&](uint16_t v) { return versionIn[v]; })) {
            if (first == 0)
                own.total += evaluation->runHits[s];
            if (keep == 0)
                return;
            for (uint32_t r = first; r < last; ++r) {
                if ((r + 1) % kCancelStride == 0 && stopped(cancel)) {
                    stop = true;
                    return;
                }
                const uint32_t count = counts[r];
                if (count == 0)
                    continue;
                const uint32_t length = shard.tokens(r);
                const double rank = count <= kTableCounts && length < kTableLengths
                    ? rankTable[(count - 1) * kTableLengths + length]
                    : bm25(&count, 1, idf, length, avgdl);
                offer(r, rank);
            }
            return;
        }
        qint64 total = 0;
        for (uint32_t r = first; r < last; ++r) {
            if ((r + 1) % kCancelStride == 0 && stopped(cancel)) {
                stop = true;
                return;
            }
            if (counts[rarest * rows + r] == 0)
                continue;
            const uint16_t version = shard.version(r);
            if (version == VerseIndexShard::kNoVerse || !versionIn[version] || !bookIn[shard.book(r)])
                continue;
            if (!anyChapter && !shard.chapterIs(r, chapter))
                continue;
            bool all = true;
            for (size_t p = 0; p < phrases.size() && all; ++p)
                all = counts[p * rows + r] > 0;
            if (!all)
                continue;
            ++total;
            if (keep != 0)
                offer(r, own.ranks->rank(counts + r, rows, shard.tokens(r)));
        }
        own.total += total;
    });
    if (stop)
        return fail(interrupted());
    for (Worker& worker : workers) {
        out.total += worker.total;
        out.best.insert(out.best.end(), worker.best.begin(), worker.best.end());
    }
    if (out.best.size() > keep) {
        std::nth_element(out.best.begin(), out.best.begin() + ptrdiff_t(keep), out.best.end(), better);
        out.best.resize(keep);
    }
    std::sort(out.best.begin(), out.best.end(), better);
    return out;
}

std::optional<std::string> VerseSearchIndex::commonestTerm(const FtsPhrase& phrase) const
{
    if (!phrase.prefix || phrase.terms.size() != 1)
        return std::nullopt;
    const PhraseTerms terms = resolve(phrase);
    std::optional<uint32_t> commonest;
    uint32_t most = 0;
    for (uint32_t id = terms.prefixFirst; terms.matchable && id < terms.prefixLast; ++id) {
        uint32_t rows = 0;
        for (const VerseIndexShard& shard : m_shards)
            rows += shard.rowsWith(id);
        if (rows > most) {
            most = rows;
            commonest = id;
        }
    }
    if (!commonest)
        return std::nullopt;
    return std::string(term(*commonest));
}

size_t VerseSearchIndex::shardOf(uint32_t row) const
{
    return size_t(std::upper_bound(m_shardFirstRow.begin(), m_shardFirstRow.end(), row) - m_shardFirstRow.begin()) - 1;
}

ScriptureHit VerseSearchIndex::hit(uint32_t row) const
{
    const size_t s = shardOf(row);
    const VerseIndexShard& shard = m_shards[s];
    const uint32_t r = row - m_shardFirstRow[s];
    return { m_versionIds[shard.version(r)], m_bookIds[shard.book(r)], shard.chapter(r), shard.verse(r),
        shard.nativeChapter(r), shard.nativeVerse(r), QString() };
}
