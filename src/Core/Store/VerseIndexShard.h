#pragma once

#include "Core/Support/Result.h"

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// A run of consecutive rows of the in-memory verse index, most often one version's: each row's verse key and size,
// and for every term that occurs in the run its instances, compressed. A search counts a phrase per row one run
// at a time, so its working arrays stay the size of a run however large the library grows, and a run of versions
// outside the search is skipped.
//
// Instances of a term are stored as FTS5 stores a doclist: for each row holding the term, the row as a varint
// delta from the previous one (its low bit set when the row holds the term once), the number of instances unless
// one, then the positions, the first as it is and the others as varint gaps. Positions of a verse are small, so
// most instances take one byte and a term's row two.
class VerseIndexShard
{
public:
    static constexpr uint16_t kNoVerse = 0xFFFF;

    // The terms of one phrase as ids of the index's sorted terms; a prefix matches the ids [prefixFirst,
    // prefixLast). Not matchable when a term is not in the index at all.
    struct PhraseTerms
    {
        std::vector<uint32_t> ids;
        uint32_t prefixFirst = 0;
        uint32_t prefixLast = 0;
        bool prefix = false;
        bool matchable = true;
    };

    // Buffers one count reuses, kept by the caller between runs.
    struct Scratch
    {
        std::vector<uint32_t> rows;
        std::vector<uint32_t> starts;
        std::vector<uint32_t> nextRows;
        std::vector<uint32_t> nextStarts;
        std::vector<uint32_t> positions;
        // Per row of the run: one past the index of the row's first candidate in rows, 0 for none.
        std::vector<uint32_t> firstCandidate;
    };

    // Counts the steps of a search between two looks at its cancel flag.
    struct Steps
    {
        const std::atomic<bool>* cancel = nullptr;
        uint32_t taken = 0;
        // True when the search is to stop.
        bool step();
    };

    // The verse a row belongs to, as the search filters and shows it.
    struct VerseKey
    {
        uint16_t version = kNoVerse;
        uint16_t book = kNoVerse;
        // Whether the stored chapter is an integer a chapter scope can equal (one within int's range).
        bool chapterIsKey = false;
        int chapter = 0;
        int verse = 0;
        int nativeChapter = 0;
        int nativeVerse = 0;
    };

    explicit VerseIndexShard(qint64 firstRowid);

    // Building: rows first, in rowid order, then instances term by term in id order and row by row. A row whose
    // rowid lies too far from the run's first, or instances past the run's capacity, are refused.
    bool addRow(qint64 rowid, uint32_t tokens, const VerseKey& verse);
    void reservePostings(size_t bytes) { m_postings.reserve(bytes); }
    bool addInstances(uint32_t term, uint32_t row, const std::vector<uint32_t>& positions);
    void finish();

    uint32_t rowCount() const { return uint32_t(m_rowidOffset.size()); }
    qint64 rowid(uint32_t row) const { return m_firstRowid + qint64(m_rowidOffset[row]); }
    uint32_t tokens(uint32_t row) const { return m_tokens[row]; }
    uint16_t version(uint32_t row) const { return m_version[row]; }
    uint16_t book(uint32_t row) const { return m_book[row]; }
    bool chapterIs(uint32_t row, int chapter) const { return m_chapterIsKey[row] && m_chapter[row] == chapter; }
    int chapter(uint32_t row) const { return m_chapter[row]; }
    int verse(uint32_t row) const { return m_verse[row]; }
    int nativeChapter(uint32_t row) const { return m_nativeChapter[row]; }
    int nativeVerse(uint32_t row) const { return m_nativeVerse[row]; }
    // The versions of the run's verse rows, ascending.
    const std::vector<uint16_t>& versions() const { return m_versions; }
    size_t memoryBytes() const;

    // Adds to perRow[row] the instances of the phrase in each row of the run and returns how many rows had none
    // before and have some now; none when the search is to stop. perRow holds rowCount() counts.
    std::optional<uint32_t> count(const PhraseTerms& phrase, uint32_t* perRow, Scratch& scratch, Steps& steps) const;

private:
    // The instances of one term in the run.
    struct Postings
    {
        const uint8_t* begin = nullptr;
        const uint8_t* end = nullptr;
    };
    class Reader;

    // The dictionary entries of the terms [first, last) that occur in the run: [begin, end).
    std::pair<size_t, size_t> entries(uint32_t first, uint32_t last) const;
    Postings postings(size_t entry) const;
    // Every instance of terms [first, last) added to its row.
    std::optional<uint32_t> countTerms(uint32_t first, uint32_t last, uint32_t* perRow, Steps& steps) const;
    // Keeps the (row, start) candidates whose start + offset holds the term.
    bool keepFollowedBy(uint32_t term, uint32_t offset, Scratch& scratch, Steps& steps) const;

    qint64 m_firstRowid;
    std::vector<uint32_t> m_rowidOffset;
    std::vector<uint32_t> m_tokens;
    std::vector<uint16_t> m_version;
    std::vector<uint16_t> m_book;
    std::vector<int32_t> m_chapter;
    std::vector<int32_t> m_verse;
    std::vector<int32_t> m_nativeChapter;
    std::vector<int32_t> m_nativeVerse;
    // Whether the stored chapter is an integer a chapter scope can equal.
    std::vector<uint8_t> m_chapterIsKey;
    std::vector<uint16_t> m_versions;

    // Sorted ids of the terms in the run, and where each one's postings end in m_postings.
    std::vector<uint32_t> m_termIds;
    std::vector<uint32_t> m_termEnds;
    std::vector<uint8_t> m_postings;
    uint32_t m_lastRow = 0;
};
