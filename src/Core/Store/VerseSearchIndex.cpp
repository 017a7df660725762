#include "Core/Store/VerseSearchIndex.h"

#include "Core/Store/FtsTokenizer.h"
#include "Core/Store/SqliteConnection.h"

#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// FTS5's records for the averages (rows and tokens of the table) and for the structure of its segments.
constexpr qint64 kAveragesId = 1;
constexpr qint64 kStructureId = 10;
// How many steps of a loop run between two looks at the cancel flag.
constexpr uint32_t kCancelStride = 1u << 14;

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

Result<std::shared_ptr<const VerseSearchIndex>> VerseSearchIndex::build(
    SqliteConnection& c, const std::atomic<bool>* cancel)
{
    std::shared_ptr<VerseSearchIndex> index(new VerseSearchIndex);
    auto stamp = currentStamp(c);
    if (!stamp)
        return fail(stamp.error());
    index->m_stamp = *stamp;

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
            index->m_totalRows = qint64(*rows);
            index->m_totalTokens = qint64(*tokens);
        }
    }

    // Every indexed row with its size, and the verse it belongs to when there is one.
    {
        auto rows = c.prepare(QStringLiteral(
            "SELECT d.id, d.sz, v.rowid IS NOT NULL, v.versionId, v.bookId, v.chapter, v.verse, v.nativeChapter, "
            "v.nativeVerse FROM verse_fts_docsize d LEFT JOIN verse v ON v.rowid = d.id ORDER BY d.id"));
        if (!rows)
            return fail(rows.error());
        Interner versions(index->m_versionIds, nullptr);
        Interner books(index->m_bookIds, &index->m_bookIsText);
        quint64 forward = 0;
        index->m_forwardStart.push_back(0);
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
            forward += *tokens;
            if (forward >= kNoTerm || index->m_rowids.size() >= kNoTerm - 1)
                return fail(malformed(QStringLiteral("too many tokens")));
            index->m_rowids.push_back(sqlite3_column_int64(s, 0));
            index->m_forwardStart.push_back(uint32_t(forward));
            // A version id stored as anything but text matches no list of ids, as no verse row does.
            if (sqlite3_column_int(s, 2) == 0 || sqlite3_column_type(s, 3) != SQLITE_TEXT) {
                index->m_version.push_back(kNoVerse);
                index->m_book.push_back(kNoVerse);
                index->m_chapterKey.push_back(kNotAnInteger);
                index->m_chapter.push_back(0);
                index->m_verse.push_back(0);
                index->m_nativeChapter.push_back(0);
                index->m_nativeVerse.push_back(0);
                continue;
            }
            const std::optional<uint16_t> version = versions.id(s, 3);
            const std::optional<uint16_t> book = books.id(s, 4);
            if (!version || !book)
                return fail(malformed(QStringLiteral("too many versions or books")));
            index->m_version.push_back(*version);
            index->m_book.push_back(*book);
            index->m_chapterKey.push_back(
                sqlite3_column_type(s, 5) == SQLITE_INTEGER ? sqlite3_column_int64(s, 5) : kNotAnInteger);
            // As the SQL search reads them: 64-bit integers narrowed to int.
            index->m_chapter.push_back(int32_t(int(sqlite3_column_int64(s, 5))));
            index->m_verse.push_back(int32_t(int(sqlite3_column_int64(s, 6))));
            index->m_nativeChapter.push_back(int32_t(int(sqlite3_column_int64(s, 7))));
            index->m_nativeVerse.push_back(int32_t(int(sqlite3_column_int64(s, 8))));
        }
        index->m_forward.assign(size_t(forward), kNoTerm);
    }

    // The terms with their number of instances, then every instance, both in FTS5's term order. Asked for its
    // term, the instance table copies it out for every row, which costs more than the rest of the build; the
    // counts tell where each term's instances end instead.
    for (const char* sql :
        { "CREATE VIRTUAL TABLE IF NOT EXISTS temp.verse_fts_terms USING fts5vocab(main, verse_fts, row)",
            "CREATE VIRTUAL TABLE IF NOT EXISTS temp.verse_fts_instances USING fts5vocab(main, verse_fts, "
            "instance)" }) {
        if (Status created = c.exec(QString::fromLatin1(sql)); !created)
            return fail(created.error());
    }
    {
        auto terms = c.prepare(QStringLiteral("SELECT term, cnt FROM temp.verse_fts_terms"));
        if (!terms)
            return fail(terms.error());
        index->m_termStart.push_back(0);
        index->m_postingStart.push_back(0);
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
            if (instances <= 0 || postings >= kNoTerm || index->m_termStart.size() >= kNoTerm - 1)
                return fail(malformed(QStringLiteral("odd count of instances")));
            const uint32_t start = uint32_t(index->m_termBytes.size());
            index->m_termBytes.append(term);
            index->m_termStart.push_back(uint32_t(index->m_termBytes.size()));
            index->m_postingStart.push_back(uint32_t(postings));
            lastTerm = std::string_view(index->m_termBytes).substr(start, term.size());
        }
        index->m_postingRow.resize(size_t(postings));
        index->m_postingPosition.resize(size_t(postings));
    }
    {
        auto instances = c.prepare(QStringLiteral("SELECT doc, offset FROM temp.verse_fts_instances"));
        if (!instances)
            return fail(instances.error());
        const uint32_t total = index->m_postingStart.back();
        // Rowids are nearly dense: a table from rowid to row beats a binary search for each of millions of
        // instances. Far apart (rows of removed versions between), the search it is.
        std::vector<uint32_t> rowOfRowid;
        const qint64 firstRowid = index->m_rowids.empty() ? 0 : index->m_rowids.front();
        if (!index->m_rowids.empty()
            && quint64(index->m_rowids.back() - firstRowid) < quint64(index->m_rowids.size()) * 4 + (1u << 20)) {
            rowOfRowid.assign(size_t(index->m_rowids.back() - firstRowid + 1), kNoTerm);
            for (uint32_t r = 0; r < index->m_rowids.size(); ++r)
                rowOfRowid[size_t(index->m_rowids[r] - firstRowid)] = r;
        }
        auto rowOf = [&](qint64 rowid) -> std::optional<uint32_t> {
            if (!rowOfRowid.empty()) {
                if (rowid < firstRowid || quint64(rowid - firstRowid) >= rowOfRowid.size())
                    return std::nullopt;
                const uint32_t r = rowOfRowid[size_t(rowid - firstRowid)];
                return r == kNoTerm ? std::nullopt : std::optional<uint32_t>(r);
            }
            const auto found = std::lower_bound(index->m_rowids.begin(), index->m_rowids.end(), rowid);
            if (found == index->m_rowids.end() || *found != rowid)
                return std::nullopt;
            return uint32_t(found - index->m_rowids.begin());
        };
        uint32_t term = 0;
        uint32_t at = 0;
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
            if (at == total)
                return fail(malformed(QStringLiteral("more instances than counted")));
            sqlite3_stmt* s = instances->handle();
            const qint64 doc = sqlite3_column_int64(s, 0);
            const qint64 offset = sqlite3_column_int64(s, 1);
            const bool nextTerm = at == index->m_postingStart[term + 1];
            if (nextTerm)
                ++term;
            if (nextTerm || at == 0 || doc != lastDoc) {
                if (!nextTerm && at != 0 && doc < lastDoc)
                    return fail(malformed(QStringLiteral("rows out of order")));
                const std::optional<uint32_t> found = rowOf(doc);
                if (!found)
                    return fail(malformed(QStringLiteral("a term in a row without size")));
                row = *found;
                lastDoc = doc;
            } else if (offset <= lastOffset) {
                return fail(malformed(QStringLiteral("positions out of order")));
            }
            lastOffset = offset;
            if (offset < 0 || offset >= qint64(index->tokenCount(row)))
                return fail(malformed(QStringLiteral("a position beyond its row's size")));
            index->m_forward[index->m_forwardStart[row] + uint32_t(offset)] = term;
            index->m_postingRow[at] = row;
            index->m_postingPosition[at] = uint32_t(offset);
            ++at;
        }
        if (at != total)
            return fail(malformed(QStringLiteral("fewer instances than counted")));
    }
    index->m_termBytes.shrink_to_fit();
    index->m_postingRow.shrink_to_fit();
    index->m_postingPosition.shrink_to_fit();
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
    return sizeof(*this) + m_termBytes.capacity() + bytes(m_termStart) + bytes(m_postingStart) + bytes(m_postingRow)
        + bytes(m_postingPosition) + bytes(m_forwardStart) + bytes(m_forward) + bytes(m_rowids) + bytes(m_version)
        + bytes(m_book) + bytes(m_chapterKey) + bytes(m_bookIsText) + bytes(m_chapter) + bytes(m_verse)
        + bytes(m_nativeChapter) + bytes(m_nativeVerse) + names;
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

Result<VerseSearchIndex::PhraseCounts> VerseSearchIndex::count(
    const PhraseTerms& terms, const std::atomic<bool>* cancel) const
{
    PhraseCounts out;
    out.perRow.assign(m_rowids.size(), 0);
    if (!terms.matchable)
        return out;
    auto hit = [&out](uint32_t row) {
        if (out.perRow[row]++ == 0)
            ++out.rowsWithHit;
    };
    uint32_t steps = 0;
    const size_t length = terms.ids.size() + (terms.prefix ? 1 : 0);
    if (length == 1) {
        // One term (or one prefix): every posting is an instance.
        const uint32_t first = terms.prefix ? terms.prefixFirst : terms.ids[0];
        const uint32_t last = terms.prefix ? terms.prefixLast : terms.ids[0] + 1;
        for (uint32_t id = first; id < last; ++id) {
            for (uint32_t p = m_postingStart[id]; p < m_postingStart[id + 1]; ++p) {
                if (++steps % kCancelStride == 0 && stopped(cancel))
                    return fail(interrupted());
                hit(m_postingRow[p]);
            }
        }
        return out;
    }
    // A phrase: from each instance of its first term, the row's next terms must follow in order.
    const uint32_t head = terms.ids[0];
    for (uint32_t p = m_postingStart[head]; p < m_postingStart[head + 1]; ++p) {
        if (++steps % kCancelStride == 0 && stopped(cancel))
            return fail(interrupted());
        const uint32_t row = m_postingRow[p];
        const uint32_t position = m_postingPosition[p];
        if (size_t(position) + length > tokenCount(row))
            continue;
        const uint32_t* at = m_forward.data() + m_forwardStart[row] + position;
        bool matches = true;
        for (size_t k = 1; k < terms.ids.size() && matches; ++k)
            matches = at[k] == terms.ids[k];
        if (matches && terms.prefix) {
            const uint32_t id = at[length - 1];
            matches = id >= terms.prefixFirst && id < terms.prefixLast;
        }
        if (matches)
            hit(row);
    }
    return out;
}

Result<std::vector<VerseSearchIndex::PhraseCounts>> VerseSearchIndex::countAll(
    const std::vector<FtsPhrase>& phrases, const std::atomic<bool>* cancel) const
{
    std::vector<PhraseCounts> counts;
    counts.reserve(phrases.size());
    for (const FtsPhrase& phrase : phrases) {
        if (phrase.terms.empty())
            return fail(Error { QStringLiteral("An empty phrase cannot be searched in memory."), SQLITE_MISUSE });
        auto counted = count(resolve(phrase), cancel);
        if (!counted)
            return fail(counted.error());
        counts.push_back(std::move(counted).value());
    }
    return counts;
}

// The inverse document frequency of each phrase over the whole table, as fts5Bm25GetData computes it.
std::vector<double> VerseSearchIndex::idfs(const std::vector<PhraseCounts>& counts) const
{
    std::vector<double> out;
    out.reserve(counts.size());
    for (const PhraseCounts& phrase : counts) {
        const qint64 nRow = m_totalRows;
        const qint64 nHit = phrase.rowsWithHit;
        double idf = std::log((nRow - nHit + 0.5) / (nHit + 0.5));
        if (idf <= 0.0)
            idf = 1e-6;
        out.push_back(idf);
    }
    return out;
}

// fts5Bm25Function's arithmetic, operation for operation, so the double is the one SQLite computes. The file is
// built without floating-point contraction for the same reason.
double VerseSearchIndex::rankOf(
    uint32_t row, const std::vector<PhraseCounts>& counts, const std::vector<double>& idf) const
{
    const double k1 = 1.2;
    const double b = 0.75;
    const double avgdl = double(m_totalTokens) / double(m_totalRows);
    const double D = double(int(tokenCount(row)));
    double score = 0.0;
    for (size_t i = 0; i < counts.size(); ++i) {
        // FTS5 adds a weight of 1.0 per instance; a sum of ones is exact.
        const double freq = double(counts[i].perRow[row]);
        score += idf[i] * ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / avgdl)));
    }
    return -1.0 * score;
}

std::vector<VerseSearchIndex::Match> VerseSearchIndex::ranks(const std::vector<FtsPhrase>& phrases) const
{
    std::vector<Match> out;
    auto counts = countAll(phrases, nullptr);
    if (!counts)
        return out;
    const std::vector<double> idf = idfs(*counts);
    for (uint32_t row = 0; row < m_rowids.size(); ++row) {
        if (std::all_of(counts->begin(), counts->end(), [row](const PhraseCounts& c) { return c.perRow[row] > 0; }))
            out.push_back({ m_rowids[row], rankOf(row, *counts, idf), row });
    }
    return out;
}

Result<VerseSearchIndex::Ranked> VerseSearchIndex::rank(
    const std::vector<FtsPhrase>& phrases, const Scope& scope, qint64 candidates, const std::atomic<bool>* cancel) const
{
    Ranked out;
    if (stopped(cancel))
        return fail(interrupted());
    if (phrases.empty())
        return out;
    auto counts = countAll(phrases, cancel);
    if (!counts)
        return fail(counts.error());
    const std::vector<double> idf = idfs(*counts);

    std::vector<char> versionIn(size_t(m_versionIds.size()), 0);
    for (qsizetype i = 0; i < m_versionIds.size(); ++i)
        versionIn[size_t(i)] = scope.versionIds.contains(m_versionIds[i]);
    std::vector<char> bookIn(size_t(m_bookIds.size()), 1);
    if (scope.bookIds) {
        for (qsizetype i = 0; i < m_bookIds.size(); ++i)
            bookIn[size_t(i)] = m_bookIsText[size_t(i)] && scope.bookIds->contains(m_bookIds[i]);
    }

    // The rarest phrase decides which rows are looked at.
    const PhraseCounts* rarest = &counts->front();
    for (const PhraseCounts& c : *counts) {
        if (c.rowsWithHit < rarest->rowsWithHit)
            rarest = &c;
    }
    std::vector<Match> matches;
    for (uint32_t row = 0; row < m_rowids.size(); ++row) {
        if ((row + 1) % kCancelStride == 0 && stopped(cancel))
            return fail(interrupted());
        if (rarest->perRow[row] == 0)
            continue;
        const uint16_t version = m_version[row];
        if (version == kNoVerse || !versionIn[version] || !bookIn[m_book[row]])
            continue;
        if (scope.chapter && m_chapterKey[row] != *scope.chapter)
            continue;
        if (!std::all_of(counts->begin(), counts->end(), [row](const PhraseCounts& c) { return c.perRow[row] > 0; }))
            continue;
        matches.push_back({ m_rowids[row], rankOf(row, *counts, idf), row });
    }
    out.total = qint64(matches.size());
    auto better = [](const Match& a, const Match& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.rowid < b.rowid;
    };
    const size_t keep = size_t(std::max<qint64>(0, std::min<qint64>(candidates, qint64(matches.size()))));
    // (rank, rowid) orders strictly: the best `keep` are one set whichever way they are found.
    if (keep < matches.size())
        std::nth_element(matches.begin(), matches.begin() + ptrdiff_t(keep), matches.end(), better);
    matches.resize(keep);
    std::sort(matches.begin(), matches.end(), better);
    out.best = std::move(matches);
    return out;
}

ScriptureHit VerseSearchIndex::hit(uint32_t row) const
{
    return { m_versionIds[m_version[row]], m_bookIds[m_book[row]], m_chapter[row], m_verse[row], m_nativeChapter[row],
        m_nativeVerse[row], QString() };
}
