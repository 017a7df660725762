#include "Features/Annotations/AnnotationsIndexModel.h"

#include "Core/Canon/Canon.h"
#include "Core/Store/AppDatabase.h"
#include "Features/Reader/ReaderController.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>

namespace AnnotationsIndexModel {

namespace {

qint64 bookOrder(const QString& bookId)
{
    const Book* book = Canon::shared().book(bookId);
    return book ? book->defaultOrder : 0;
}

struct ChapterSpan
{
    qint64 first = 0;
    qint64 last = 0;
};

// The texts of the verses, read a chapter span at a time in one read access: far fewer reads than one per verse.
QHash<VerseRef, QString> verseTexts(
    const std::shared_ptr<AppDatabase>& database, const QString& versionId, const QList<VerseRef>& refs)
{
    std::map<std::pair<QString, qint64>, ChapterSpan> spans;
    for (const VerseRef& ref : refs) {
        auto [it, added] = spans.try_emplace({ ref.bookId, ref.chapter }, ChapterSpan { ref.verse, ref.verse });
        if (!added) {
            it->second.first = std::min(it->second.first, ref.verse);
            it->second.last = std::max(it->second.last, ref.verse);
        }
    }
    QHash<VerseRef, QString> texts;
    if (spans.empty())
        return texts;
    (void)database->writer().read([&](SqliteConnection& db) -> Status {
        for (const auto& [chapter, span] : spans) {
            auto statement = db.cached("SELECT verse, text FROM verse WHERE versionId = ? AND bookId = ? AND chapter = "
                                       "? AND verse BETWEEN ? AND ?");
            if (!statement)
                return fail(statement.error());
            (*statement)->bindAll(versionId, chapter.first, chapter.second, span.first, span.last);
            // A chapter that cannot be read only leaves its verses out.
            (void)(*statement)->forEachRow([&] {
                texts.insert(VerseRef { chapter.first, chapter.second, (*statement)->int64(0) }, (*statement)->text(1));
            });
        }
        return {};
    });
    return texts;
}

Item lowered(Item item)
{
    item.lowerBody = item.body.toLower();
    item.lowerLabel = item.label.toLower();
    return item;
}

bool containsLowered(const QString& lower, const QString& original, const QString& needle)
{
    return (lower.isNull() ? original.toLower() : lower).contains(needle);
}

} // namespace

QList<Item> load(const AnnotationRepository& repo, const ReaderController* reader)
{
    std::optional<QString> version;
    if (reader && reader->position())
        version = reader->position()->versionId;
    return load(repo, version);
}

QList<Item> load(const AnnotationRepository& repo, const std::optional<QString>& versionId)
{
    const Canon& canon = Canon::shared();
    const QHash<QString, QString> noNames;
    QList<Item> items;
    auto highlights = repo.allHighlights();
    if (highlights) {
        QList<QList<VerseRef>> firstVerses;
        QList<VerseRef> wanted;
        for (const Highlight& h : *highlights) {
            QList<VerseRef> verses;
            // Walk only as far as the first verses; a long range is never expanded whole.
            // No book has 1,000 chapters: a damaged row cannot keep the walk going.
            const qint64 lastChapter = std::min(std::max(h.chapter, h.chapterEnd), h.chapter + 1000);
            for (qint64 c = h.chapter; c <= lastChapter && verses.size() < kBodyVerses; ++c) {
                const qint64 first = c == h.chapter ? h.verseStart : 1;
                qint64 last = 0;
                if (c == h.chapterEnd) {
                    last = h.verseEnd;
                } else if (const Book* book = canon.book(h.bookId);
                           book && c >= 1 && c <= book->versesPerChapter.size()) {
                    last = book->versesPerChapter[c - 1];
                }
                for (qint64 v = first; v <= last && verses.size() < kBodyVerses; ++v)
                    verses.append(VerseRef { h.bookId, c, v });
            }
            wanted.append(verses);
            firstVerses.append(verses);
        }
        QHash<VerseRef, QString> texts;
        if (versionId)
            texts = verseTexts(repo.database(), *versionId, wanted);
        for (qsizetype i = 0; i < highlights->size(); ++i) {
            const Highlight& h = (*highlights)[i];
            QList<VerseRef> verses = firstVerses[i];
            std::sort(verses.begin(), verses.end());
            QStringList parts;
            for (const VerseRef& verse : verses) {
                const QString text = texts.value(verse);
                if (!text.isEmpty())
                    parts.append(text);
            }
            items.append(lowered(Item { h.id, false, h.range(), h.color, parts.join(QLatin1Char(' ')), h.updatedAt,
                h.range().label(canon, noNames) }));
        }
    }
    auto notes = repo.allNotes();
    if (notes) {
        for (const VerseNote& n : *notes) {
            items.append(lowered(Item {
                n.id, true, n.range(), std::nullopt, n.markdown, n.updatedAt, n.range().label(canon, noNames) }));
        }
    }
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
    std::stable_sort(
        books.begin(), books.end(), [](const QString& a, const QString& b) { return bookOrder(a) < bookOrder(b); });
    return books;
}

bool matches(const Item& item, const Filters& filters, const QString& lowerText)
{
    if (filters.kind != QLatin1String("all") && item.isNote != (filters.kind == QLatin1String("note")))
        return false;
    if (filters.book != QLatin1String("all") && filters.book != item.range.bookId)
        return false;
    if (filters.color != QLatin1String("all") && item.color != filters.color)
        return false;
    return lowerText.isEmpty() || containsLowered(item.lowerBody, item.body, lowerText)
        || containsLowered(item.lowerLabel, item.label, lowerText);
}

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
