#pragma once

#include "Core/Support/Result.h"

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// A run of consecutive rows of the in-memory verse index, most often one version's: each row's verse key and size,
// and for every term that occurs in the run its instances, compressed. A search counts a phrase per row one run
// at a time, so its working arrays stay the size of a run however large the library grows, and runs can be
// counted on several threads.
//
// Instances of a term are stored much as FTS5 stores a doclist, in two streams: one entry per row holding the term
// (the row as a varint gap from the previous one, its low bit set when the row holds the term once, then the number
// of instances unless one), and the positions of those instances. Counting a word or a prefix reads the first
// stream alone; a phrase reads both. Verses are short: where no row of the run is longer than 256 tokens, each
// position is one byte, which a phrase passes over without decoding; otherwise the first position is a varint and
// the others varint gaps. Most rows of a term take a byte or two.
class VerseIndexShard
{
public:
    static constexpr uint16_t kNoVerse = 0xFFFF;
    // How a run stores positions: single bytes when no row of the run is longer than 256 tokens. (None: a reader
    // of rows alone.)
    enum class PositionCoding { None, Varints, Bytes };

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
        // Each word's positions in the row looked at.
        std::vector<std::vector<uint32_t>> wordPositions;
        // A phrase's candidates: the row and the position where the phrase would start.
        std::vector<uint32_t> rows;
        std::vector<uint32_t> starts;
        // Per row of the run: the index of the row's first candidate, valid where the row's mark is the current
        // one, so that marking anew needs no clearing.
        std::vector<uint32_t> firstCandidate;
        std::vector<uint32_t> mark;
        uint32_t currentMark = 0;
    };

    // Counts the steps of a search between two looks at its cancel flag.
    struct Steps
    {
        static constexpr uint32_t kStride = 1u << 14;
        const std::atomic<bool>* cancel = nullptr;
        uint32_t left = kStride;
        // True when the search is to stop.
        bool step()
        {
            if (--left != 0)
                return false;
            left = kStride;
            return cancel && cancel->load(std::memory_order_relaxed);
        }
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

    // The instances of a range of terms in the run, encoded as the run stores them. Pieces of neighbouring term
    // ranges can be read on several threads at once and handed to the run in term order.
    struct Piece
    {
        std::vector<uint32_t> termIds;
        std::vector<uint32_t> rowEnds;
        std::vector<uint32_t> positionEnds;
        std::vector<uint8_t> rows;
        std::vector<uint8_t> positions;
        uint32_t lastRow = 0;
    };

    explicit VerseIndexShard(qint64 firstRowid);

    // Building: rows first, in rowid order, then instances into pieces, term by term in id order and row by row,
    // and the pieces in term order. A row whose rowid lies too far from the run's first, or instances past a
    // piece's capacity, are refused.
    bool addRow(qint64 rowid, uint32_t tokens, const VerseKey& verse);
    bool addInstances(Piece& piece, uint32_t term, uint32_t row, const std::vector<uint32_t>& positions) const;
    // False when the run would hold more bytes than its offsets count.
    bool take(std::vector<Piece>& pieces);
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
    // Whether every row of the run belongs to a verse.
    bool allVerses() const { return m_allVerses; }
    size_t memoryBytes() const;

    // How many rows of the run hold the term.
    uint32_t rowsWith(uint32_t term) const;
    // Adds to perRow[row] the instances of the phrase in each row of the run and returns how many rows had none
    // before and have some now; none when the search is to stop. perRow holds rowCount() counts.
    std::optional<uint32_t> count(const PhraseTerms& phrase, uint32_t* perRow, Scratch& scratch, Steps& steps) const;

private:
    // The instances of one term in the run: its rows, and their positions from `positions` on.
    struct Postings
    {
        const uint8_t* rows = nullptr;
        const uint8_t* rowsEnd = nullptr;
        const uint8_t* positions = nullptr;
        size_t positionBytes = 0;
    };
    template <PositionCoding Positions> class Reader;

    // The dictionary entries of the terms [first, last) that occur in the run: [begin, end).
    std::pair<size_t, size_t> entries(uint32_t first, uint32_t last) const;
    Postings postings(size_t entry) const;
    // Every instance of terms [first, last) added to its row.
    std::optional<uint32_t> countTerms(uint32_t first, uint32_t last, uint32_t* perRow, Steps& steps) const;
    // Calls found(candidate) for each candidate whose start + offset holds a term of the entries [first, last).
    // False when the search is to stop.
    static std::optional<uint32_t> countPair(
        Reader<PositionCoding::Bytes> first, Reader<PositionCoding::Bytes> second, uint32_t* perRow, Steps& steps);
    template <PositionCoding Coding>
    std::optional<uint32_t> countPhrase(
        const PhraseTerms& phrase, uint32_t* perRow, Scratch& scratch, Steps& steps) const;
    template <PositionCoding Coding, typename Found>
    bool findFollowing(size_t first, size_t last, uint32_t offset, Scratch& scratch, Steps& steps, Found&& found) const;
    // Marks the rows of the scratch's candidates anew.
    void markCandidates(Scratch& scratch) const;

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
    bool m_allVerses = true;

    // Sorted ids of the terms in the run, and where each one's rows and positions end in the two streams.
    std::vector<uint32_t> m_termIds;
    std::vector<uint32_t> m_rowEnds;
    std::vector<uint32_t> m_positionEnds;
    std::vector<uint8_t> m_rows;
    std::vector<uint8_t> m_positions;
    // Single bytes until a row longer than 256 tokens comes.
    PositionCoding m_coding = PositionCoding::Bytes;
};
