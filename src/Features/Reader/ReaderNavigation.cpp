// ReaderController: history, chapter and book steps, and switching versions at the same passage.
#include "Features/Reader/ReaderController.h"

#include <algorithm>

namespace {

const QString kStoryBook = QStringLiteral("STORY");
const QString kCompanionKind = QStringLiteral("companion");

} // namespace

// The place being left goes onto the forward stack before the target opens, so goForward can
// return to it. With A and B on the back stack and C open, this leaves A behind, puts C on the
// forward stack and opens B at its stored verse. An empty back stack changes nothing.
void ReaderController::goBack()
{
    if (m_backStack.isEmpty())
        return;
    QList<ReadingPosition> back = m_backStack;
    const ReadingPosition target = back.takeLast();
    setBackStack(std::move(back));
    if (m_position) {
        QList<ReadingPosition> forward = m_forwardStack;
        forward.append(*m_position);
        setForwardStack(std::move(forward));
    }
    open(target, target.verse, false, false);
}

void ReaderController::goForward()
{
    if (m_forwardStack.isEmpty())
        return;
    QList<ReadingPosition> forward = m_forwardStack;
    const ReadingPosition target = forward.takeLast();
    setForwardStack(std::move(forward));
    if (m_position) {
        QList<ReadingPosition> back = m_backStack;
        back.append(*m_position);
        setBackStack(std::move(back));
    }
    open(target, target.verse, false, false);
}

// Single steps are answered from the values updateNeighbours stored, so they are only as fresh as
// its last run. Other steps are worked out on the spot.
std::optional<ReadingPosition> ReaderController::neighbour(int step) const
{
    if (step == 1)
        return m_next;
    if (step == -1)
        return m_previous;
    return computeNeighbour(step);
}

void ReaderController::updateNeighbours()
{
    std::optional<ReadingPosition> next = computeNeighbour(1);
    std::optional<ReadingPosition> previous = computeNeighbour(-1);
    // The signal goes out only when one of the two places really changed, and after both are
    // stored, so a listener reads a matching pair.
    if (next == m_next && previous == m_previous)
        return;
    m_next = std::move(next);
    m_previous = std::move(previous);
    Q_EMIT neighboursChanged();
}

// Moves through the story list for a companion version. Otherwise it tries the open book's chapter
// list first and crosses into another visible book only when the step runs off that list.
std::optional<ReadingPosition> ReaderController::computeNeighbour(int step) const
{
    if (!m_position)
        return std::nullopt;
    const ReadingPosition& here = *m_position;
    const VersionRecord* version = openVersion();
    if (version && version->kind == kCompanionKind) {
        const std::optional<qsizetype> index = storyListIndex(here.chapter);
        if (!index)
            return std::nullopt;
        // The step counts list positions, not idx values: with stories 3, 7 and 9, one step on
        // from 7 gives 9.
        const qsizetype i = *index + step;
        if (i < 0 || i >= m_stories.size())
            return std::nullopt;
        return ReadingPosition { here.versionId, kStoryBook, m_stories[i].idx, std::nullopt };
    }

    // After a failed open the chapter numbers still belong to the book before it.
    if (std::none_of(
            m_books.begin(), m_books.end(), [&](const VersionBook& book) { return book.bookId == here.bookId; }))
        return std::nullopt;
    const qsizetype k = m_chapterNumbers.indexOf(int(here.chapter));
    // The chapter is held in 64 bits but searched as an int. Comparing it with its narrowed self
    // rejects a value that would wrap onto a real chapter, such as 4294967297 becoming 1.
    if (k < 0 || here.chapter != qint64(int(here.chapter)))
        return std::nullopt;
    // With chapters 1, 2 and 3 and chapter 3 open, k is 2; a step of 1 gives 3, past the end, so
    // the search moves on to the books.
    if (k + step >= 0 && k + step < m_chapterNumbers.size())
        return ReadingPosition { here.versionId, here.bookId, m_chapterNumbers[k + step], std::nullopt };

    const std::vector<VersionBook> books = visibleBooks();
    const auto at
        = std::find_if(books.begin(), books.end(), [&](const VersionBook& book) { return book.bookId == here.bookId; });
    if (at == books.end())
        return std::nullopt;
    const qsizetype b = (at - books.begin()) + step;
    if (b < 0 || b >= qsizetype(books.size()))
        return std::nullopt;
    const QList<int> numbers = readChapterNumbers(here.versionId, books[b].bookId);
    if (numbers.isEmpty())
        return std::nullopt;
    // Going back lands on the last chapter of the earlier book and going forward on the first
    // chapter of the later one, so reading order is kept across the border.
    return ReadingPosition { here.versionId, books[b].bookId, step < 1 ? numbers.last() : numbers.first(),
        std::nullopt };
}

void ReaderController::stepChapter(int step)
{
    if (auto place = neighbour(step))
        open(*place);
}

// For a companion version a run of stories under one group title plays the part of a book. For
// other versions the step moves through the visible books, and a step past either end does
// nothing.
void ReaderController::stepBook(int step)
{
    if (!m_position)
        return;
    const ReadingPosition here = *m_position;
    const VersionRecord* version = openVersion();
    if (version && version->kind == kCompanionKind) {
        const std::optional<CompanionRepository::SectionSummary> story = currentStory();
        if (!story)
            return;
        // The idx of each story that begins a group.
        QList<qint64> starts;
        for (qsizetype i = 0; i < m_stories.size(); ++i) {
            // Only adjacent titles are compared. Stories 1 to 4 with groups A, A, B, A give the
            // starts 1, 3 and 4.
            if (i == 0 || m_stories[i].groupTitle != m_stories[i - 1].groupTitle)
                starts.append(m_stories[i].idx);
        }
        // Picks the last start that is not above the open story, which relies on idx rising along
        // the list. With starts 1, 3 and 4 and story 2 open, k is 0, so one step on opens story 3.
        qsizetype k = 0;
        for (qsizetype i = 0; i < starts.size(); ++i) {
            if (starts[i] <= story->idx)
                k = i;
        }
        if (k + step >= 0 && k + step < starts.size())
            open(ReadingPosition { here.versionId, kStoryBook, starts[k + step], std::nullopt });
        return;
    }

    const std::vector<VersionBook> books = visibleBooks();
    const auto at
        = std::find_if(books.begin(), books.end(), [&](const VersionBook& book) { return book.bookId == here.bookId; });
    if (at == books.end())
        return;
    const qsizetype b = (at - books.begin()) + step;
    if (b < 0 || b >= qsizetype(books.size()))
        return;
    const QList<int> numbers = readChapterNumbers(here.versionId, books[b].bookId);
    open(ReadingPosition { here.versionId, books[b].bookId, numbers.isEmpty() ? 1 : numbers.first(), std::nullopt });
}

// Keeps the passage by passing through the canonical numbering: the open place is turned into
// canonical references, then into the target version's own chapter and verse. Without an open
// place there is no passage to keep.
void ReaderController::switchVersion(const QString& targetId)
{
    if (!m_position) {
        openFirstBook(targetId);
        return;
    }
    const ReadingPosition here = *m_position;
    if (targetId == here.versionId)
        return;
    const bool targetIsStories = isCompanion(targetId);
    const VersionRecord* version = openVersion();

    if (version && version->kind == kCompanionKind) {
        const std::optional<CompanionRepository::SectionSummary> story = currentStory();
        // A story with no passages has nothing to look up in the other version.
        if (!story || story->spans.isEmpty()) {
            openFirstBook(targetId);
            return;
        }
        const PassageSpan& span = story->spans.first();
        if (targetIsStories) {
            openRetelling({ ChapterRef { span.bookId, span.chapterStart } }, targetId);
            return;
        }
        // Only the start of the story's first passage is followed. Verse 1 merely serves to find
        // the target's chapter, so the opened place carries no verse.
        const Versification::NativeVerse native
            = versificationOf(versionWithId(targetId)).native(VerseRef { span.bookId, span.chapterStart, 1 });
        open(ReadingPosition { targetId, native.book, native.chapter, std::nullopt });
        return;
    }

    if (targetIsStories) {
        openRetelling(canonicalChapters(), targetId);
        return;
    }
    const VerseRef canonical = versificationOf(version).canonical(here.bookId, here.chapter, here.verse.value_or(1));
    const Versification::NativeVerse native = versificationOf(versionWithId(targetId)).native(canonical);
    const std::vector<VersionBook> books = readBooks(targetId);
    const bool hasBook
        = std::any_of(books.begin(), books.end(), [&](const VersionBook& book) { return book.bookId == native.book; });
    // The verse is carried over only if one was set and the target contains the book.
    if (hasBook && here.verse) {
        open(ReadingPosition { targetId, native.book, native.chapter, native.verse }, native.verse);
        return;
    }
    open(ReadingPosition { targetId, native.book, native.chapter, std::nullopt });
}
