/*
 * Builds the list of highlights and notes for an index and answers questions about it: which books
 * occur, which items match the filters and in what order. Loading turns stored rows into items
 * that carry a label, a body and lowercase copies of both. A highlight's body is joined from its
 * first verses in the given version, and a note's body is its markdown. Filtering and sorting then
 * work on those items without touching the database. Loading blocks its caller until its worker
 * threads are done.
 */
#include "Features/Annotations/AnnotationsIndexModel.h"

#include "Core/Canon/Canon.h"
#include "Core/Store/AppDatabase.h"
#include "Features/Reader/ReaderController.h"

#include <QHash>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <future>
#include <map>
#include <numeric>
#include <span>
#include <tuple>

namespace AnnotationsIndexModel {

namespace {

// A book the canon does not know gets 0, so unknown books tie with each other.
qint64 bookOrder(const QString& bookId)
{
    const Book* book = Canon::shared().book(bookId);
    return book ? book->defaultOrder : 0;
}

// The texts of one chapter's verses from `first` to `last`, read in one statement; an empty text for a verse the
// version lacks.
struct ChapterTexts
{
    qint64 first = 0;
    qint64 last = 0;
    QHash<qint64, QString> texts;

    // A verse that was not read gives a null string, which highlightItems() skips.
    QString text(qint64 verse) const { return texts.value(verse); }
};

using ChapterKey = std::pair<QString, qint64>;

// Calls visit(chapter, verse) for the first verses of a highlight, in order; a long range is never expanded whole.
template <typename Visit> void forFirstVerses(const Canon& canon, const Highlight& h, Visit&& visit)
{
    // Counts across chapters, so the limit holds for the whole range. A range from 3:35 to 4:2,
    // where chapter 3 has 36 verses, visits 3:35, 3:36, 4:1 and 4:2 if the limit allows.
    int visited = 0;
    // No book has 1,000 chapters: a damaged row cannot keep the walk going.
    const qint64 lastChapter = std::min(std::max(h.chapter, h.chapterEnd), h.chapter + 1000);
    const Book* book = canon.book(h.bookId);
    for (qint64 c = h.chapter; c <= lastChapter && visited < kBodyVerses; ++c) {
        const qint64 first = c == h.chapter ? h.verseStart : 1;
        // Stays 0 for an unknown book or a chapter outside it, so the loop below visits nothing
        // there. The range's end chapter needs no canon data, as it ends at the stored verse.
        qint64 last = 0;
        if (c == h.chapterEnd)
            last = h.verseEnd;
        else if (book && c >= 1 && c <= book->versesPerChapter.size())
            last = book->versesPerChapter[c - 1];
        for (qint64 v = first; v <= last && visited < kBodyVerses; ++v, ++visited)
            visit(c, v);
    }
}

// Reads each chapter's span of verses in one read access: far fewer reads than one per verse.
void readTexts(const std::shared_ptr<AppDatabase>& database, const QString& versionId,
    std::map<ChapterKey, ChapterTexts>& chapters)
{
    // The result is dropped on purpose: after a failed read the texts stay empty and the items
    // still appear, with no body.
    if (chapters.empty())
        return;
    (void)database->writer().read([&](SqliteConnection& db) -> Status {
        for (auto& [chapter, span] : chapters) {
            // Fetched again for each chapter, as fetching resets it for new bindings.
            auto statement = db.cached("SELECT verse, text FROM verse WHERE versionId = ? AND bookId = ? AND chapter = "
                                       "? AND verse BETWEEN ? AND ?");
            if (!statement)
                return fail(statement.error());
            (*statement)->bindAll(versionId, chapter.first, chapter.second, span.first, span.last);
            // A chapter that cannot be read only leaves its verses out.
            (void)(*statement)->forEachRow([&] { span.texts.insert((*statement)->int64(0), (*statement)->text(1)); });
        }
        return {};
    });
}

Item lowered(Item item)
{
    item.lowerBody = item.body.toLower();
    item.lowerLabel = item.label.toLower();
    return item;
}

// The needle must be lowercase already. A null lowercase copy means lowered() was not applied or
// the text was null, and the original is lowered on the spot.
bool containsLowered(const QString& lower, const QString& original, const QString& needle)
{
    return (lower.isNull() ? original.toLower() : lower).contains(needle);
}

// Below this many highlights a slice costs more to start than it saves.
constexpr qsizetype kSliceMinimum = 500;

QList<Item> highlightItems(const std::shared_ptr<AppDatabase>& database, const std::optional<QString>& versionId,
    std::span<const Highlight> highlights)
{
    const Canon& canon = Canon::shared();
    const QHash<QString, QString> noNames;
    // Two passes over the highlights: the first collects the verse span needed per chapter, the
    // second builds bodies from what was read. Both walk with forFirstVerses(), so each chapter
    // the second asks for has an entry and at() finds it.
    std::map<ChapterKey, ChapterTexts> chapters;
    if (versionId) {
        for (const Highlight& h : highlights) {
            forFirstVerses(canon, h, [&](qint64 c, qint64 v) {
                auto [it, added] = chapters.try_emplace({ h.bookId, c }, ChapterTexts { v, v, {} });
                if (!added) {
                    // Highlights of one chapter share a span: verse 5 and then verses 9 to 10
                    // widen it from 5–5 to 5–10. The verses between are read too but enter no body
                    // unless a highlight visits them.
                    it->second.first = std::min(it->second.first, v);
                    it->second.last = std::max(it->second.last, v);
                }
            });
        }
        readTexts(database, *versionId, chapters);
    }
    QList<Item> items;
    items.reserve(qsizetype(highlights.size()));
    for (const Highlight& h : highlights) {
        QString body;
        if (versionId) {
            // Keeps the current chapter's entry, so the map is searched once per chapter of a
            // highlight and not once per verse. The map no longer changes here, so the pointer
            // stays valid.
            const ChapterTexts* texts = nullptr;
            qint64 textsChapter = 0;
            forFirstVerses(canon, h, [&](qint64 c, qint64 v) {
                if (!texts || textsChapter != c) {
                    texts = &chapters.at({ h.bookId, c });
                    textsChapter = c;
                }
                // Skipping an empty text before adding the space keeps missing verses from leaving
                // double spaces.
                const QString text = texts->text(v);
                if (text.isEmpty())
                    return;
                if (!body.isEmpty())
                    body += QLatin1Char(' ');
                body += text;
            });
        }
        const VerseRange range = h.range();
        items.append(
            lowered(Item { h.id, false, range, h.color, body, h.updatedAt, range.label(canon, noNames), {}, {} }));
    }
    return items;
}

// Notes have no color, so a color filter other than "all" drops them.
QList<Item> noteItems(const QList<VerseNote>& notes)
{
    const Canon& canon = Canon::shared();
    const QHash<QString, QString> noNames;
    QList<Item> items;
    items.reserve(notes.size());
    for (const VerseNote& n : notes) {
        items.append(lowered(Item {
            n.id, true, n.range(), std::nullopt, n.markdown, n.updatedAt, n.range().label(canon, noNames), {}, {} }));
    }
    return items;
}

} // namespace

QList<Item> load(const AnnotationRepository& repo, const ReaderController* reader)
{
    // With no reader or no open position there is no version, and highlights load with labels but
    // empty bodies.
    std::optional<QString> version;
    if (reader && reader->position())
        version = reader->position()->versionId;
    return load(repo, version);
}

QList<Item> load(const AnnotationRepository& repo, const std::optional<QString>& versionId)
{
    // The notes are read beside the highlights, and the highlights in slices, each slice on its own reader
    // connection: the verse texts of thousands of highlights are most of the wait. Slices are contiguous, so the
    // items keep the order a single pass gives.
    auto notes = std::async(std::launch::async, [&repo] {
        // A failed read gives no notes, and the highlights still load; the same holds the other
        // way round. The task refers to the caller's repository, which is safe to do because the
        // future waits for it even when destroyed unread.
        auto read = repo.allNotes();
        return read ? noteItems(*read) : QList<Item>();
    });
    QList<Item> items;
    if (auto highlights = repo.allHighlights(); highlights && !highlights->isEmpty()) {
        const qsizetype count = highlights->size();
        // 1,700 highlights on 8 threads give 1700 / 500 = 3 slices, within the limit of 4: rows
        // 0–565, 566–1132 and 1133–1699. Fewer than 1,000 highlights stay in one slice.
        const qsizetype slices
            = std::clamp<qsizetype>(count / kSliceMinimum, 1, std::max(1, QThread::idealThreadCount() / 2));
        // Runs on several threads at once and holds references to locals, so it only reads them;
        // constData() keeps the shared list from detaching. The futures are declared after what
        // they refer to and so are finished first.
        const auto slice = [&](qsizetype i) {
            return highlightItems(repo.database(), versionId,
                std::span<const Highlight>(
                    highlights->constData() + count * i / slices, highlights->constData() + count * (i + 1) / slices));
        };
        std::vector<std::future<QList<Item>>> rest;
        for (qsizetype i = 1; i < slices; ++i)
            rest.push_back(std::async(std::launch::async, slice, i));
        // The calling thread does the first slice itself while the others run. Collecting the rest
        // by index, not by completion, preserves the order.
        items = slice(0);
        items.reserve(count);
        for (auto& part : rest)
            items.append(part.get());
    }
    // Notes come after the highlights, and the stable sorts keep that order among items with equal
    // keys.
    items.append(notes.get());
    return items;
}

QStringList booksPresent(const QList<Item>& items)
{
    QStringList books;
    QSet<QString> seen;
    for (const Item& item : items) {
        if (!seen.contains(item.range.bookId)) {
            seen.insert(item.range.bookId);
            books.append(item.range.bookId);
        }
    }
    // Books with equal order stay as they first appeared in the items.
    std::stable_sort(
        books.begin(), books.end(), [](const QString& a, const QString& b) { return bookOrder(a) < bookOrder(b); });
    return books;
}

// An item must pass each filter, and the text may be found in either body or label. The caller
// lowers the text once for the whole list, as filtered() does.
bool matches(const Item& item, const Filters& filters, const QString& lowerText)
{
    // Any kind other than "all" and "note" selects highlights.
    if (filters.kind != QLatin1String("all") && item.isNote != (filters.kind == QLatin1String("note")))
        return false;
    if (filters.book != QLatin1String("all") && filters.book != item.range.bookId)
        return false;
    if (filters.color != QLatin1String("all") && item.color != filters.color)
        return false;
    return lowerText.isEmpty() || containsLowered(item.lowerBody, item.body, lowerText)
        || containsLowered(item.lowerLabel, item.label, lowerText);
}

// Returns positions into the list, not items, so the caller's list stays as it is. "date" puts the
// newest first; any other value sorts by book, chapter and first verse.
QList<qsizetype> order(const QList<Item>& items, const QString& sort)
{
    QList<qsizetype> positions(items.size());
    std::iota(positions.begin(), positions.end(), qsizetype(0));
    if (sort == QLatin1String("date")) {
        std::stable_sort(positions.begin(), positions.end(),
            [&](qsizetype a, qsizetype b) { return items[a].date > items[b].date; });
        return positions;
    }
    // Keys computed once per item, not once per comparison.
    QList<std::tuple<qint64, qint64, qint64>> keys;
    keys.reserve(items.size());
    QHash<QString, qint64> orders;
    for (const Item& item : items) {
        const VerseRange& r = item.range;
        auto found = orders.find(r.bookId);
        if (found == orders.end())
            found = orders.insert(r.bookId, bookOrder(r.bookId));
        keys.append({ *found, r.chapter, r.verseStart });
    }
    // Tuples compare left to right: (1, 2, 9) comes before (1, 3, 1), as the chapter decides
    // before the verse.
    std::stable_sort(positions.begin(), positions.end(), [&](qsizetype a, qsizetype b) { return keys[a] < keys[b]; });
    return positions;
}

QList<Item> filtered(const QList<Item>& items, const Filters& filters)
{
    const QString lowerText = filters.text.toLower();
    QList<Item> kept;
    for (const Item& item : items) {
        if (matches(item, filters, lowerText))
            kept.append(item);
    }
    // Both orders are stable, so sorting the kept items gives the order of the whole list, filtered.
    QList<Item> sorted;
    sorted.reserve(kept.size());
    for (qsizetype position : order(kept, filters.sort))
        sorted.append(kept[position]);
    return sorted;
}

// A missing or unknown color name falls through to yellow, so a highlight's marker has a color in
// any case.
QColor swatch(const std::optional<QString>& color)
{
    const QString name = color.value_or(QString());
    if (name == QLatin1String("green"))
        return QColor(0x34, 0xC7, 0x59);
    if (name == QLatin1String("blue"))
        return QColor(0x00, 0x7A, 0xFF);
    if (name == QLatin1String("pink"))
        return QColor(0xFF, 0x2D, 0x55);
    if (name == QLatin1String("purple"))
        return QColor(0xAF, 0x52, 0xDE);
    return QColor(0xFF, 0xCC, 0x00);
}

} // namespace AnnotationsIndexModel
