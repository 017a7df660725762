#pragma once

#include "Core/Canon/Canon.h"
#include "Core/Studies/Study.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <limits>

// The Studies browser's list as pure functions of the controller's lists: rows, sections, the four orderings and
// the filters. Every sort is stable; titles and tags compare by Unicode scalar values after NFC normalisation,
// case-sensitive and without a locale.
namespace StudiesList {

inline const QString kAll = QStringLiteral("all");
inline const QString kSortCanonical = QStringLiteral("canonical");
inline const QString kSortDate = QStringLiteral("date");
inline const QString kUnlinked = QStringLiteral("Unlinked");
inline const QString kNewestFirst = QStringLiteral("Newest first");
inline constexpr qint64 kUnlinkedOrder = std::numeric_limits<qint64>::max();
// The default order a book missing from the canon counts in a section key.
inline constexpr qint64 kMissingBookOrder = 999;

// One entry of the list: a Study under one of its chapters ("John 3"), or under "Unlinked".
struct Row
{
    QString group;
    qint64 groupOrder = 0;
    Study study;

    // Distinct for the same Study under two chapters.
    QString id() const { return group + u'|' + study.id; }
    friend bool operator==(const Row&, const Row&) = default;
};
size_t qHash(const Row& row, size_t seed = 0);

struct Section
{
    QString label;
    QList<Row> rows;
    friend bool operator==(const Section&, const Section&) = default;
};

// The filter bar; "all" means no filter, an empty text none either.
struct Filter
{
    QString text;
    QString tag = kAll;
    QString book = kAll;
};

// Which Studies pass and their rows, in the order of `studies` (the most recently updated first); a Study's
// passages are those of `allRefs` with its id, in that order.
QList<Row> rows(const QList<Study>& studies, const QList<StudyRef>& allRefs, const Filter& filter,
    const Canon& canon = Canon::shared());
// "date": one section "Newest first" holding each Study's first row; anything else: one section per chapter.
// No rows, no section.
QList<Section> groups(QList<Row> rows, const QString& sort);
// The book filter's ids, in canon order; ids missing from the canon first.
QStringList allBooks(const QList<StudyRef>& allRefs, const Canon& canon = Canon::shared());
// The tag filter's entries, ascending.
QStringList allTags(const QList<Study>& studies);

// a before b by scalar values after NFC.
bool textLess(const QString& a, const QString& b);
// Stable orderings, exposed for the view and the tests.
void sortNewestFirst(QList<Row>& rows);
void sortByTitle(QList<Row>& rows);
void sortSections(QList<Section>& sections);

} // namespace StudiesList
