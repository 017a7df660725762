#include "Core/Store/VerseIndexShard.h"

#include <algorithm>
#include <limits>

namespace {

// How many steps of a loop run between two looks at the cancel flag.
constexpr uint32_t kCancelStride = 1u << 14;
constexpr uint32_t kBeforeFirstRow = std::numeric_limits<uint32_t>::max();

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

bool VerseIndexShard::Steps::step()
{
    return ++taken % kCancelStride == 0 && cancel && cancel->load(std::memory_order_relaxed);
}

// Walks one term's postings row by row; the positions of the current row are read on demand.
class VerseIndexShard::Reader
{
public:
    explicit Reader(Postings postings)
        : m_at(postings.begin)
        , m_end(postings.end)
    {
    }

    bool next()
    {
        for (; m_left > 0; --m_left) {
            while (*m_at++ & 0x80) { }
        }
        if (m_at == m_end)
            return false;
        const uint32_t head = readVarint(m_at);
        m_row += (head >> 1) + 1;
        m_count = (head & 1) ? 1 : readVarint(m_at) + 2;
        m_left = m_count;
        return true;
    }
    uint32_t row() const { return m_row; }
    uint32_t count() const { return m_count; }
    // The row's positions in order, count() of them.
    uint32_t nextPosition()
    {
        const uint32_t gap = readVarint(m_at);
        m_position = m_left == m_count ? gap : m_position + gap + 1;
        --m_left;
        return m_position;
    }

private:
    const uint8_t* m_at;
    const uint8_t* m_end;
    uint32_t m_row = kBeforeFirstRow;
    uint32_t m_count = 0;
    uint32_t m_left = 0;
    uint32_t m_position = 0;
};

VerseIndexShard::VerseIndexShard(qint64 firstRowid)
    : m_firstRowid(firstRowid)
{
}

bool VerseIndexShard::addRow(qint64 rowid, uint32_t tokens, const VerseKey& verse)
{
    if (rowid < m_firstRowid || quint64(rowid) - quint64(m_firstRowid) > std::numeric_limits<uint32_t>::max())
        return false;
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

bool VerseIndexShard::addInstances(uint32_t term, uint32_t row, const std::vector<uint32_t>& positions)
{
    if (m_termIds.empty() || m_termIds.back() != term) {
        m_termIds.push_back(term);
        m_termEnds.push_back(uint32_t(m_postings.size()));
        m_lastRow = kBeforeFirstRow;
    }
    // Rows of a run fit in 31 bits, so the shifted gap fits in 32.
    writeVarint(m_postings, ((row - m_lastRow - 1) << 1) | (positions.size() == 1 ? 1 : 0));
    if (positions.size() != 1)
        writeVarint(m_postings, uint32_t(positions.size() - 2));
    for (size_t i = 0; i < positions.size(); ++i)
        writeVarint(m_postings, i == 0 ? positions[0] : positions[i] - positions[i - 1] - 1);
    if (m_postings.size() > std::numeric_limits<uint32_t>::max())
        return false;
    m_termEnds.back() = uint32_t(m_postings.size());
    m_lastRow = row;
    return true;
}

void VerseIndexShard::finish()
{
    for (uint16_t version : m_version) {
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
    m_termEnds.shrink_to_fit();
    m_postings.shrink_to_fit();
}

size_t VerseIndexShard::memoryBytes() const
{
    auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    return sizeof(*this) + bytes(m_rowidOffset) + bytes(m_tokens) + bytes(m_version) + bytes(m_book)
        + bytes(m_chapter) + bytes(m_verse) + bytes(m_nativeChapter) + bytes(m_nativeVerse) + bytes(m_chapterIsKey)
        + bytes(m_versions) + bytes(m_termIds) + bytes(m_termEnds) + bytes(m_postings);
}

std::pair<size_t, size_t> VerseIndexShard::entries(uint32_t first, uint32_t last) const
{
    const auto begin = std::lower_bound(m_termIds.begin(), m_termIds.end(), first);
    const auto end = std::lower_bound(begin, m_termIds.end(), last);
    return { size_t(begin - m_termIds.begin()), size_t(end - m_termIds.begin()) };
}

VerseIndexShard::Postings VerseIndexShard::postings(size_t entry) const
{
    const uint8_t* base = m_postings.data();
    return { base + (entry == 0 ? 0 : m_termEnds[entry - 1]), base + m_termEnds[entry] };
}

std::optional<uint32_t> VerseIndexShard::countTerms(
    uint32_t first, uint32_t last, uint32_t* perRow, Steps& steps) const
{
    uint32_t hits = 0;
    const auto [begin, end] = entries(first, last);
    for (size_t entry = begin; entry < end; ++entry) {
        Reader reader(postings(entry));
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

bool VerseIndexShard::keepFollowedBy(uint32_t term, uint32_t offset, Scratch& scratch, Steps& steps) const
{
    std::vector<uint32_t>& rows = scratch.rows;
    std::vector<uint32_t>& starts = scratch.starts;
    scratch.nextRows.clear();
    scratch.nextStarts.clear();
    const auto [begin, end] = entries(term, term + 1);
    if (begin != end) {
        Reader reader(postings(begin));
        bool more = reader.next();
        size_t i = 0;
        while (more && i < rows.size()) {
            if (steps.step())
                return false;
            if (reader.row() < rows[i]) {
                more = reader.next();
                continue;
            }
            const uint32_t row = rows[i];
            if (reader.row() > row) {
                while (i < rows.size() && rows[i] == row)
                    ++i;
                continue;
            }
            scratch.positions.clear();
            for (uint32_t k = 0; k < reader.count(); ++k)
                scratch.positions.push_back(reader.nextPosition());
            for (; i < rows.size() && rows[i] == row; ++i) {
                const quint64 wanted = quint64(starts[i]) + offset;
                if (std::binary_search(scratch.positions.begin(), scratch.positions.end(), wanted)) {
                    scratch.nextRows.push_back(row);
                    scratch.nextStarts.push_back(starts[i]);
                }
            }
            more = reader.next();
        }
    }
    rows.swap(scratch.nextRows);
    starts.swap(scratch.nextStarts);
    return true;
}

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

    // A phrase: every instance of its first term starts a candidate, which each following term must continue.
    std::vector<uint32_t>& rows = scratch.rows;
    std::vector<uint32_t>& starts = scratch.starts;
    rows.clear();
    starts.clear();
    const auto [begin, end] = entries(phrase.ids[0], phrase.ids[0] + 1);
    if (begin == end)
        return 0u;
    Reader reader(postings(begin));
    while (reader.next()) {
        if (steps.step())
            return std::nullopt;
        for (uint32_t k = 0; k < reader.count(); ++k) {
            rows.push_back(reader.row());
            starts.push_back(reader.nextPosition());
        }
    }
    for (size_t k = 1; k < exact && !rows.empty(); ++k) {
        if (!keepFollowedBy(phrase.ids[k], uint32_t(k), scratch, steps))
            return std::nullopt;
    }
    uint32_t hits = 0;
    auto hit = [&](uint32_t row) {
        uint32_t& count = perRow[row];
        hits += count == 0 ? 1 : 0;
        ++count;
    };
    if (!phrase.prefix) {
        for (uint32_t row : rows)
            hit(row);
        return hits;
    }
    if (rows.empty())
        return 0u;

    // The prefix closes the phrase: any term of its range at the candidate's next position.
    std::vector<uint32_t>& firstCandidate = scratch.firstCandidate;
    if (firstCandidate.size() < rowCount())
        firstCandidate.resize(rowCount(), 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i == 0 || rows[i] != rows[i - 1])
            firstCandidate[rows[i]] = uint32_t(i + 1);
    }
    bool stopped = false;
    const auto [first, last] = entries(phrase.prefixFirst, phrase.prefixLast);
    for (size_t entry = first; entry < last && !stopped; ++entry) {
        Reader tail(postings(entry));
        while (tail.next()) {
            if (steps.step()) {
                stopped = true;
                break;
            }
            const uint32_t row = tail.row();
            const uint32_t candidate = firstCandidate[row];
            if (candidate == 0)
                continue;
            for (uint32_t k = 0; k < tail.count(); ++k) {
                const quint64 position = tail.nextPosition();
                for (size_t i = candidate - 1; i < rows.size() && rows[i] == row; ++i) {
                    if (quint64(starts[i]) + exact == position)
                        hit(row);
                }
            }
        }
    }
    // Left all zero for the next run.
    for (uint32_t row : rows)
        firstCandidate[row] = 0;
    if (stopped)
        return std::nullopt;
    return hits;
}
