/*
 * Builds a run of verse rows with the compressed instances of its terms, and counts phrases in it.
 * Rows go in first, because addRow settles the position coding that addInstances then uses to fill
 * pieces; take joins the pieces behind one sorted dictionary, and finish derives the version list
 * and trims memory. To count, term ids are looked up as dictionary entries, whose bytes a Reader
 * decodes. Words and lone prefixes need the row stream alone, while phrases walk their words' rows
 * together and compare positions. A prefix closing a phrase is matched last, against the starts
 * collected in the caller's Scratch.
 */
#include "Core/Store/VerseIndexShard.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace {

// The row before row 0, in wrapping arithmetic: adding 1 gives 0, so a term's first row is coded
// as a gap like the others. Writer and Reader must start from the same value.
constexpr uint32_t kBeforeFirstRow = std::numeric_limits<uint32_t>::max();

// Low seven bits first, the high bit set on each byte that has another after it. 300 becomes 0xAC
// 0x02: 44 with the high bit, then 300 >> 7 = 2.
void writeVarint(std::vector<uint8_t>& out, uint32_t value)
{
    while (value >= 0x80) {
        out.push_back(uint8_t(value | 0x80));
        value >>= 7;
    }
    out.push_back(uint8_t(value));
}

// Our own bytes, written by writeVarint: no bound to check.
inline uint32_t readVarint(const uint8_t*& at)
{
    // Most values fit in one byte, so that case returns before the loop is set up.
    uint32_t byte = *at++;
    if (byte < 0x80)
        return byte;
    uint32_t value = byte & 0x7f;
    for (int shift = 7;; shift += 7) {
        byte = *at++;
        value |= (byte & 0x7f) << shift;
        if (byte < 0x80)
            return value;
    }
}

} // namespace

// Walks one term's rows in order, and unless Positions is None their positions beside them: those of a row are
// read on demand, or passed over when the next row comes.
template <VerseIndexShard::PositionCoding Positions> class VerseIndexShard::Reader
{
public:
    explicit Reader(const Postings& postings)
        : m_row(postings.rows)
        , m_rowsEnd(postings.rowsEnd)
        , m_position(postings.positions)
    {
    }

    // Steps to the term's next row, or returns false at the end of its rows. row(), count() and
    // the positions mean something only after a call that returned true.
    bool next()
    {
        // Positions the caller left unread must be passed over first, or this row's would be taken
        // for the next one's. Bytes are skipped by count; varints have to be scanned, each ending
        // at a byte without the high bit.
        if constexpr (Positions == PositionCoding::Bytes) {
            m_position += m_unread;
        } else if constexpr (Positions == PositionCoding::Varints) {
            for (; m_unread > 0; --m_unread) {
                while (*m_position++ & 0x80) { }
            }
        }
        if (m_row == m_rowsEnd)
            return false;
        // The head is the gap to the previous row, less one, shifted over the flag for a single
        // instance. With 1 instance in row 0 and 5 in row 3, the bytes are 1, 4, 3: the 4 gives
        // gap 2, so row 0 + 2 + 1 = 3, and the 3 gives 3 + 2 = 5 instances.
        const uint32_t head = readVarint(m_row);
        m_current += (head >> 1) + 1;
        m_count = (head & 1) ? 1 : readVarint(m_row) + 2;
        m_unread = m_count;
        return true;
    }
    uint32_t row() const { return m_current; }
    uint32_t count() const { return m_count; }
    // The current row's positions as bytes, in place (for Bytes only); the next row passes over them.
    const uint8_t* positionBytes() const { return m_position; }
    // The current row's positions, in order; once per row.
    template <typename Visit> void positions(Visit&& visit)
    {
        static_assert(Positions != PositionCoding::None);
        if constexpr (Positions == PositionCoding::Bytes) {
            for (uint32_t i = 0; i < m_count; ++i)
                visit(uint32_t(m_position[i]));
            m_position += m_count;
        } else {
            uint32_t position = readVarint(m_position);
            visit(position);
            for (uint32_t i = 1; i < m_count; ++i) {
                // Positions strictly ascend, so the writer stores the distance less one, and the
                // one is added back here.
                position += readVarint(m_position) + 1;
                visit(position);
            }
        }
        // m_position already stands at the next row's positions, so next() must have nothing left
        // to skip.
        m_unread = 0;
    }

private:
    const uint8_t* m_row;
    const uint8_t* m_rowsEnd;
    const uint8_t* m_position;
    uint32_t m_current = kBeforeFirstRow;
    uint32_t m_count = 0;
    // Positions of the current row that m_position has not passed yet.
    uint32_t m_unread = 0;
};

VerseIndexShard::VerseIndexShard(qint64 firstRowid)
    : m_firstRowid(firstRowid)
{
}

// Refuses before changing anything, so the per-row columns keep equal lengths and the caller can
// start another run with the same row.
bool VerseIndexShard::addRow(qint64 rowid, uint32_t tokens, const VerseKey& verse)
{
    // The subtraction is unsigned because the distance between two signed 64-bit rowids can
    // overflow a signed one.
    if (rowid < m_firstRowid || quint64(rowid) - quint64(m_firstRowid) > std::numeric_limits<uint32_t>::max())
        return false;
    // With 256 tokens the last position is 255, which still fits a byte. One longer row switches
    // the whole run, and instances encoded earlier would then be read with the wrong coding, so
    // rows must be complete before addInstances is called.
    if (tokens > 256)
        m_coding = PositionCoding::Varints;
    m_rowidOffset.push_back(uint32_t(quint64(rowid) - quint64(m_firstRowid)));
    m_tokens.push_back(tokens);
    m_version.push_back(verse.version);
    m_book.push_back(verse.book);
    m_chapterIsKey.push_back(verse.chapterIsKey ? 1 : 0);
    m_chapter.push_back(verse.chapter);
    m_verse.push_back(verse.verse);
    m_nativeChapter.push_back(verse.nativeChapter);
    m_nativeVerse.push_back(verse.nativeVerse);
    return true;
}

// Appends one term's instances in one row to the piece. The positions must be ascending and not
// empty, and rows must ascend within a term, since the gaps are unsigned. The run itself is only
// read, so threads can fill pieces of their own at once. After a false return the piece holds
// bytes its ends do not cover and is not to be used.
bool VerseIndexShard::addInstances(
    Piece& piece, uint32_t term, uint32_t row, const std::vector<uint32_t>& positions) const
{
    if (piece.termIds.empty() || piece.termIds.back() != term) {
        piece.termIds.push_back(term);
        piece.rowEnds.push_back(uint32_t(piece.rows.size()));
        piece.positionEnds.push_back(uint32_t(piece.positions.size()));
        // Makes the term's first gap the row number itself: row - lastRow - 1 wraps round to row.
        piece.lastRow = kBeforeFirstRow;
    }
    // Rows of a run fit in 31 bits, so the shifted gap fits in 32.
    writeVarint(piece.rows, ((row - piece.lastRow - 1) << 1) | (positions.size() == 1 ? 1 : 0));
    // One instance is told by the flag, so a stored count starts from two: 5 instances are written
    // as 3.
    if (positions.size() != 1)
        writeVarint(piece.rows, uint32_t(positions.size() - 2));
    for (size_t i = 0; i < positions.size(); ++i) {
        // As varints, positions 5, 6, 300 are written as 5, 0, 293.
        if (m_coding == PositionCoding::Bytes)
            piece.positions.push_back(uint8_t(positions[i]));
        else
            writeVarint(piece.positions, i == 0 ? positions[0] : positions[i] - positions[i - 1] - 1);
    }
    if (piece.rows.size() > std::numeric_limits<uint32_t>::max()
        || piece.positions.size() > std::numeric_limits<uint32_t>::max())
        return false;
    piece.rowEnds.back() = uint32_t(piece.rows.size());
    piece.positionEnds.back() = uint32_t(piece.positions.size());
    piece.lastRow = row;
    return true;
}

// Appends the pieces in the order given, without sorting or merging: their terms must ascend
// across pieces and follow those already in the run, because entries() searches m_termIds by
// halves. The sizes are checked first, so a refusal leaves both run and pieces as they were.
bool VerseIndexShard::take(std::vector<Piece>& pieces)
{
    size_t terms = m_termIds.size();
    size_t rowBytes = m_rows.size();
    size_t positionBytes = m_positions.size();
    for (const Piece& piece : pieces) {
        terms += piece.termIds.size();
        rowBytes += piece.rows.size();
        positionBytes += piece.positions.size();
    }
    if (rowBytes > std::numeric_limits<uint32_t>::max() || positionBytes > std::numeric_limits<uint32_t>::max())
        return false;
    m_termIds.reserve(terms);
    m_rowEnds.reserve(terms);
    m_positionEnds.reserve(terms);
    m_rows.reserve(rowBytes);
    m_positions.reserve(positionBytes);
    for (Piece& piece : pieces) {
        // A piece's ends count from its own start, so they are shifted by what the run already
        // holds: with 100 row bytes in place, ends 10 and 25 become 110 and 125.
        const auto rowsAt = uint32_t(m_rows.size());
        const auto positionsAt = uint32_t(m_positions.size());
        m_termIds.insert(m_termIds.end(), piece.termIds.begin(), piece.termIds.end());
        for (uint32_t end : piece.rowEnds)
            m_rowEnds.push_back(rowsAt + end);
        for (uint32_t end : piece.positionEnds)
            m_positionEnds.push_back(positionsAt + end);
        m_rows.insert(m_rows.end(), piece.rows.begin(), piece.rows.end());
        m_positions.insert(m_positions.end(), piece.positions.begin(), piece.positions.end());
        // Frees the piece as soon as it is copied, to keep down the time its bytes are held twice.
        piece = Piece();
    }
    return true;
}

// Call it once the rows are in: versions() and allVerses() are derived here from the rows'
// versions. A run without rows keeps allVerses true and has no versions.
void VerseIndexShard::finish()
{
    for (uint16_t version : m_version) {
        m_allVerses = m_allVerses && version != kNoVerse;
        if (version != kNoVerse && !std::binary_search(m_versions.begin(), m_versions.end(), version))
            m_versions.insert(std::upper_bound(m_versions.begin(), m_versions.end(), version), version);
    }

    m_rowidOffset.shrink_to_fit();
    m_tokens.shrink_to_fit();
    m_version.shrink_to_fit();
    m_book.shrink_to_fit();
    m_chapter.shrink_to_fit();
    m_verse.shrink_to_fit();
    m_nativeChapter.shrink_to_fit();
    m_nativeVerse.shrink_to_fit();
    m_chapterIsKey.shrink_to_fit();
    m_versions.shrink_to_fit();
    m_termIds.shrink_to_fit();
    m_rowEnds.shrink_to_fit();
    m_positionEnds.shrink_to_fit();
    m_rows.shrink_to_fit();
    m_positions.shrink_to_fit();
}

size_t VerseIndexShard::memoryBytes() const
{
    // Counts capacity rather than size, as that is what the vectors hold on to; hence the trimming
    // in finish().
    auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    return sizeof(*this) + bytes(m_rowidOffset) + bytes(m_tokens) + bytes(m_version) + bytes(m_book) + bytes(m_chapter)
        + bytes(m_verse) + bytes(m_nativeChapter) + bytes(m_nativeVerse) + bytes(m_chapterIsKey) + bytes(m_versions)
        + bytes(m_termIds) + bytes(m_rowEnds) + bytes(m_positionEnds) + bytes(m_rows) + bytes(m_positions);
}

// Turns term ids into indexes of the run's own dictionary. Terms absent from the run simply fall
// out, so the range may be empty: with terms 3, 7, 9 stored, [4, 9) gives entries [1, 2).
std::pair<size_t, size_t> VerseIndexShard::entries(uint32_t first, uint32_t last) const
{
    const auto begin = std::lower_bound(m_termIds.begin(), m_termIds.end(), first);
    const auto end = std::lower_bound(begin, m_termIds.end(), last);
    return { size_t(begin - m_termIds.begin()), size_t(end - m_termIds.begin()) };
}

// An entry starts where the one before it ends. The pointers go into the run's vectors and hold
// until take() or finish() reallocates them.
VerseIndexShard::Postings VerseIndexShard::postings(size_t entry) const
{
    const uint32_t rowsAt = entry == 0 ? 0 : m_rowEnds[entry - 1];
    const uint32_t positionsAt = entry == 0 ? 0 : m_positionEnds[entry - 1];
    return { m_rows.data() + rowsAt, m_rows.data() + m_rowEnds[entry], m_positions.data() + positionsAt,
        m_positionEnds[entry] - positionsAt };
}

// Several terms of the range may share a row, so a row is a hit only when its count was still
// zero: one holding two terms, twice and once, ends at 3 and counts as one hit. When stopped,
// perRow is left partly filled.
std::optional<uint32_t> VerseIndexShard::countTerms(uint32_t first, uint32_t last, uint32_t* perRow, Steps& steps) const
{
    uint32_t hits = 0;
    const auto [begin, end] = entries(first, last);
    for (size_t entry = begin; entry < end; ++entry) {
        Reader<PositionCoding::None> reader(postings(entry));
        while (reader.next()) {
            if (steps.step())
                return std::nullopt;
            uint32_t& count = perRow[reader.row()];
            hits += count == 0 ? 1 : 0;
            count += reader.count();
        }
    }
    return hits;
}

uint32_t VerseIndexShard::rowsWith(uint32_t term) const
{
    uint32_t rows = 0;
    const auto [begin, end] = entries(term, term + 1);
    for (size_t entry = begin; entry < end; ++entry) {
        Reader<PositionCoding::None> reader(postings(entry));
        while (reader.next())
            ++rows;
    }
    return rows;
}

// Expects scratch.rows ascending, so that a row's candidates lie side by side and the index of the
// first is enough to find the rest.
void VerseIndexShard::markCandidates(Scratch& scratch) const
{
    if (scratch.mark.size() < rowCount()) {
        scratch.mark.resize(rowCount(), 0);
        scratch.firstCandidate.resize(rowCount(), 0);
    }
    // A new mark value outdates the marks of earlier runs at once. When the counter wraps to 0,
    // old marks could match again, so they are cleared and counting restarts at 1; 0 stays the
    // value of a row not marked.
    if (++scratch.currentMark == 0) {
        std::fill(scratch.mark.begin(), scratch.mark.end(), 0);
        scratch.currentMark = 1;
    }
    const std::vector<uint32_t>& rows = scratch.rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i == 0 || rows[i] != rows[i - 1]) {
            scratch.mark[rows[i]] = scratch.currentMark;
            scratch.firstCandidate[rows[i]] = uint32_t(i);
        }
    }
}

template <VerseIndexShard::PositionCoding Coding, typename Found>
bool VerseIndexShard::findFollowing(
    size_t first, size_t last, uint32_t offset, Scratch& scratch, Steps& steps, Found&& found) const
{
    const std::vector<uint32_t>& rows = scratch.rows;
    const std::vector<uint32_t>& starts = scratch.starts;
    for (size_t entry = first; entry < last; ++entry) {
        Reader<Coding> reader(postings(entry));
        while (reader.next()) {
            if (steps.step())
                return false;
            const uint32_t row = reader.row();
            if (scratch.mark[row] != scratch.currentMark)
                continue;
            // Both the candidates' starts and the positions ascend.
            size_t i = scratch.firstCandidate[row];
            // The index i is kept between positions, so one pass serves the whole row. With starts
            // 2 and 9 and offset 2, position 4 finds the first candidate, 10 falls short of 11,
            // and 11 finds the second.
            reader.positions([&](uint32_t position) {
                for (; i < rows.size() && rows[i] == row; ++i) {
                    const quint64 wanted = quint64(starts[i]) + offset;
                    if (wanted > position)
                        return;
                    if (wanted == position)
                        found(i);
                }
            });
        }
    }
    return true;
}

// Picks the cheapest way: a single word or a lone prefix needs no positions. The coding is one for
// the run, so it is chosen here once and compiled into the phrase loops.
std::optional<uint32_t> VerseIndexShard::count(
    const PhraseTerms& phrase, uint32_t* perRow, Scratch& scratch, Steps& steps) const
{
    if (!phrase.matchable)
        return 0u;
    const size_t exact = phrase.ids.size();
    if (exact == 0)
        return phrase.prefix ? countTerms(phrase.prefixFirst, phrase.prefixLast, perRow, steps) : 0u;
    if (exact == 1 && !phrase.prefix)
        return countTerms(phrase.ids[0], phrase.ids[0] + 1, perRow, steps);
    return m_coding == PositionCoding::Bytes ? countPhrase<PositionCoding::Bytes>(phrase, perRow, scratch, steps)
                                             : countPhrase<PositionCoding::Varints>(phrase, perRow, scratch, steps);
}

namespace {

// Calls found(start) for every start of positions[0] where each word k holds start + k. Each word's positions ascend,
// so each word's look-up only moves forward.
template <typename Position, typename Found>
void findSequences(const Position* const* positions, const uint32_t* counts, size_t words, size_t* at, Found&& found)
{
    std::fill(at, at + words, size_t(0));
    for (uint32_t i = 0; i < counts[0]; ++i) {
        const quint64 start = positions[0][i];
        bool follows = true;
        for (size_t k = 1; k < words && follows; ++k) {
            const quint64 wanted = start + k;
            // The look-up stops at the first position not below the wanted one and stays there, as
            // a later start may need it. A word not reached because an earlier one failed catches
            // up the next time.
            while (at[k] < counts[k] && positions[k][at[k]] < wanted)
                ++at[k];
            follows = at[k] < counts[k] && positions[k][at[k]] == wanted;
        }
        if (follows)
            found(uint32_t(start));
    }
}

} // namespace

// Merges the two words' rows, moving whichever reader is behind, and compares positions where they
// meet. The readers are copies, so the caller's stay where they were.
std::optional<uint32_t> VerseIndexShard::countPair(
    Reader<PositionCoding::Bytes> first, Reader<PositionCoding::Bytes> second, uint32_t* perRow, Steps& steps)
{
    uint32_t hits = 0;
    bool moreFirst = first.next();
    bool moreSecond = second.next();
    while (moreFirst && moreSecond) {
        if (steps.step())
            return std::nullopt;
        if (first.row() < second.row()) {
            moreFirst = first.next();
            continue;
        }
        if (second.row() < first.row()) {
            moreSecond = second.next();
            continue;
        }
        const uint8_t* a = first.positionBytes();
        const uint8_t* b = second.positionBytes();
        uint32_t instances = 0;
        for (uint32_t i = 0, j = 0; i < first.count() && j < second.count();) {
            // Widened before adding, so that 255 + 1 is 256, which no byte equals, rather than 0.
            const uint32_t wanted = uint32_t(a[i]) + 1;
            if (b[j] < wanted) {
                ++j;
            } else {
                // j stays put after a match, since the next wanted position is larger and moves it
                // on. For a word repeated at 3, 4, 5 both lists are the same, and the pairs at 3
                // and 4 give 2 instances.
                instances += b[j] == wanted ? 1 : 0;
                ++i;
            }
        }
        if (instances > 0) {
            uint32_t& count = perRow[first.row()];
            hits += count == 0 ? 1 : 0;
            count += instances;
        }
        moreFirst = first.next();
        moreSecond = second.next();
    }
    return hits;
}

template <VerseIndexShard::PositionCoding Coding>
std::optional<uint32_t> VerseIndexShard::countPhrase(
    const PhraseTerms& phrase, uint32_t* perRow, Scratch& scratch, Steps& steps) const
{
    const size_t exact = phrase.ids.size();
    // A phrase: the rows holding every word, met by walking the words' rows side by side, and in each the
    // positions where the words follow each other. A prefix closing the phrase is looked for after those.
    std::vector<Reader<Coding>> readers;
    readers.reserve(exact);
    for (size_t k = 0; k < exact; ++k) {
        const auto [begin, end] = entries(phrase.ids[k], phrase.ids[k] + 1);
        // A word missing from this run rules the phrase out here, whatever the other words hold.
        if (begin == end)
            return 0u;
        readers.emplace_back(postings(begin));
    }
    // Where each word's positions of the current row are: in place when they are bytes, else decoded.
    using Position = std::conditional_t<Coding == PositionCoding::Bytes, uint8_t, uint32_t>;
    std::vector<const Position*> wordAt(exact);
    std::vector<uint32_t> wordCount(exact);
    std::vector<size_t> cursor(exact);
    std::vector<std::vector<uint32_t>>& decoded = scratch.wordPositions;
    if (decoded.size() < exact)
        decoded.resize(exact);
    std::vector<uint32_t>& rows = scratch.rows;
    std::vector<uint32_t>& starts = scratch.starts;
    // Candidates are row numbers within one run, so those left from the run before must go.
    rows.clear();
    starts.clear();
    uint32_t hits = 0;
    auto hit = [&](uint32_t row, uint32_t instances) {
        uint32_t& count = perRow[row];
        hits += count == 0 ? 1 : 0;
        count += instances;
    };
    if constexpr (Coding == PositionCoding::Bytes) {
        // Two words, the commonest phrase, with both readers kept close at hand.
        if (exact == 2 && !phrase.prefix)
            return countPair(readers[0], readers[1], perRow, steps);
    }
    bool more = std::all_of(readers.begin(), readers.end(), [](Reader<Coding>& r) { return r.next(); });
    while (more) {
        if (steps.step())
            return std::nullopt;
        // The furthest row any reader stands on is the earliest that can hold all the words. The
        // others are moved up to it; one that overshoots makes the row not common, and the next
        // round aims for its row.
        uint32_t row = readers[0].row();
        for (const Reader<Coding>& reader : readers)
            row = std::max(row, reader.row());
        bool common = true;
        for (Reader<Coding>& reader : readers) {
            while (more && reader.row() < row)
                more = reader.next();
            common = common && more && reader.row() == row;
        }
        if (!common)
            continue;
        for (size_t k = 0; k < exact; ++k) {
            wordCount[k] = readers[k].count();
            if constexpr (Coding == PositionCoding::Bytes) {
                wordAt[k] = readers[k].positionBytes();
            } else {
                decoded[k].clear();
                readers[k].positions([&](uint32_t position) { decoded[k].push_back(position); });
                // Taken after decoding, because filling the vector may move its data.
                wordAt[k] = decoded[k].data();
            }
        }
        uint32_t instances = 0;
        findSequences(wordAt.data(), wordCount.data(), exact, cursor.data(), [&](uint32_t start) {
            if (phrase.prefix) {
                rows.push_back(row);
                starts.push_back(start);
            } else {
                ++instances;
            }
        });
        if (instances > 0)
            hit(row, instances);
        // Moving the first reader is enough: its new row is the furthest, and the others are
        // brought up to it in the next round.
        more = readers[0].next();
    }
    if (!phrase.prefix || rows.empty())
        return hits;

    // Any term of the prefix's range right after a candidate's last word.
    markCandidates(scratch);
    const auto [first, last] = entries(phrase.prefixFirst, phrase.prefixLast);
    // The prefix's word lies as many places after the start as there are exact words: two words
    // starting at 7 want it at 9. Candidates were collected by ascending row and start, as the
    // search requires.
    if (!findFollowing<Coding>(first, last, uint32_t(exact), scratch, steps, [&](size_t i) { hit(rows[i], 1); }))
        return std::nullopt;
    return hits;
}
