#pragma once

#include "Core/Annotations/AnnotationRepository.h"
#include "Core/Canon/VerseRange.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class ReaderController;

// The list behind the annotations index: every highlight and note as an item, and the filters and orders over
// them as pure functions, so a keystroke in the filter never reads the store.
namespace AnnotationsIndexModel {

// Texts of a highlight's first verses; the rest of a long range is not shown.
inline constexpr int kBodyVerses = 4;

struct Item
{
    QString id;
    bool isNote = false;
    VerseRange range;
    std::optional<QString> color; // as stored; none for a note
    QString body; // a highlight's first verses, a note's Markdown
    QDateTime date; // updatedAt
    QString label; // the range's label with the canon's names, derived once when loaded
    // Body and label lowered once by load(), so a keystroke lowers no text; the filter lowers them when null.
    QString lowerBody;
    QString lowerLabel;

    // The lowered copies are derived: they take no part in equality.
    friend bool operator==(const Item& a, const Item& b)
    {
        return a.id == b.id && a.isNote == b.isNote && a.range == b.range && a.color == b.color && a.body == b.body
            && a.date == b.date && a.label == b.label;
    }
};

struct Filters
{
    QString kind = QStringLiteral("all"); // "all", "highlight", "note"
    QString book = QStringLiteral("all"); // "all" or a book id
    QString color = QStringLiteral("all"); // "all" or a colour's raw value
    QString text;
    QString sort = QStringLiteral("canonical"); // "canonical" or "date"

    bool operator==(const Filters&) const = default;
};

// Highlights then notes, in store order; highlight bodies from the version open in the reader (empty without one).
// A failed read of either kind leaves that kind out.
QList<Item> load(const AnnotationRepository& repo, const ReaderController* reader);
// The same with the version given directly.
QList<Item> load(const AnnotationRepository& repo, const std::optional<QString>& versionId);
// The book ids of all items, each once, in canon order (ids the canon lacks count as 0).
QStringList booksPresent(const QList<Item>& items);
QList<Item> filtered(const QList<Item>& items, const Filters& filters);
// The positions of all items in the order `sort` names, stable. Filtering keeps this order, so it is computed once
// per load and a keystroke only walks it.
QList<qsizetype> order(const QList<Item>& items, const QString& sort);
// Whether the item passes the kind, book, colour and text filters; `lowerText` is the filter text lowered once.
bool matches(const Item& item, const Filters& filters, const QString& lowerText);
// The colour of a highlight's circle: yellow for "yellow", any unknown name and none.
QColor swatch(const std::optional<QString>& color);

} // namespace AnnotationsIndexModel
