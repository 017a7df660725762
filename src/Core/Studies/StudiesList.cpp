#include "Core/Studies/StudiesList.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// Comparing as UTF-16 would put U+E000 and above after every supplementary character; UCS-4 keys compare as
// scalar values.
QList<uint> scalarKey(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C).toUcs4();
}

template <typename T, typename Key> void stableSortByKey(QList<T>& items, Key&& key)
{
    using K = std::invoke_result_t<Key, const T&>;
    std::vector<std::pair<K, qsizetype>> keys;
    keys.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        keys.emplace_back(key(items[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<T> sorted;
    sorted.reserve(items.size());
    for (const auto& entry : keys)
        sorted.append(std::move(items[entry.second]));
    items = std::move(sorted);
}

bool matchesText(const Study& study, const QString& lowered)
{
    return study.title.toLower().contains(lowered) || study.question.toLower().contains(lowered)
        || study.answerMarkdown.toLower().contains(lowered) || study.userNotesMarkdown.toLower().contains(lowered);
}

} // namespace

size_t StudiesList::qHash(const Row& row, size_t seed)
{
    return qHashMulti(seed, row.group, row.groupOrder, row.study);
}

bool StudiesList::textLess(const QString& a, const QString& b)
{
    return scalarKey(a) < scalarKey(b);
}

QList<StudiesList::Row> StudiesList::rows(
    const QList<Study>& studies, const QList<StudyRef>& allRefs, const Filter& filter, const Canon& canon)
{
    QHash<QString, QList<const StudyRef*>> refsByStudy;
    for (const StudyRef& ref : allRefs)
        refsByStudy[ref.studyId].append(&ref);
    const QString lowered = filter.text.toLower();
    const bool byTag = filter.tag != kAll;
    const bool byBook = filter.book != kAll;

    QList<Row> out;
    for (const Study& study : studies) {
        if (!lowered.isEmpty() && !matchesText(study, lowered))
            continue;
        if (byTag && !study.tagList().contains(filter.tag))
            continue;
        const QList<const StudyRef*> refs = refsByStudy.value(study.id);
        if (byBook
            && std::none_of(refs.begin(), refs.end(), [&](const StudyRef* ref) { return ref->bookId == filter.book; }))
            continue;

        QSet<QString> labels;
        for (const StudyRef* ref : refs) {
            if (byBook && ref->bookId != filter.book)
                continue;
            const Book* book = canon.book(ref->bookId);
            const QString label = (book ? book->name : ref->bookId) + u' ' + QString::number(ref->chapter);
            if (labels.contains(label))
                continue;
            labels.insert(label);
            out.append({ label, (book ? qint64(book->defaultOrder) : kMissingBookOrder) * 1000 + ref->chapter, study });
        }
        if (refs.isEmpty())
            out.append({ kUnlinked, kUnlinkedOrder, study });
    }
    return out;
}

void StudiesList::sortNewestFirst(QList<Row>& rows)
{
    // Later first: the key is the negated time.
    stableSortByKey(rows, [](const Row& row) { return -row.study.updatedAt.toMSecsSinceEpoch(); });
}

void StudiesList::sortByTitle(QList<Row>& rows)
{
    stableSortByKey(rows, [](const Row& row) { return scalarKey(row.study.title); });
}

void StudiesList::sortSections(QList<Section>& sections)
{
    stableSortByKey(sections,
        [](const Section& section) { return section.rows.isEmpty() ? qint64(0) : section.rows.first().groupOrder; });
}

QList<StudiesList::Section> StudiesList::groups(const QList<Row>& rows, const QString& sort)
{
    if (sort == kSortDate) {
        QList<Row> sorted = rows;
        sortNewestFirst(sorted);
        QSet<QString> seen;
        Section section { kNewestFirst, {} };
        for (Row& row : sorted) {
            if (seen.contains(row.study.id))
                continue;
            seen.insert(row.study.id);
            section.rows.append(std::move(row));
        }
        if (section.rows.isEmpty())
            return {};
        return { section };
    }

    QList<Section> sections;
    QHash<QString, qsizetype> byLabel;
    for (const Row& row : rows) {
        auto found = byLabel.constFind(row.group);
        if (found == byLabel.constEnd()) {
            found = byLabel.insert(row.group, sections.size());
            sections.append({ row.group, {} });
        }
        sections[*found].rows.append(row);
    }
    for (Section& section : sections)
        sortByTitle(section.rows);
    sortSections(sections);
    return sections;
}

QStringList StudiesList::allBooks(const QList<StudyRef>& allRefs, const Canon& canon)
{
    QStringList ids;
    QSet<QString> seen;
    for (const StudyRef& ref : allRefs) {
        if (!seen.contains(ref.bookId)) {
            seen.insert(ref.bookId);
            ids << ref.bookId;
        }
    }
    stableSortByKey(ids, [&](const QString& id) {
        const Book* book = canon.book(id);
        return book ? qint64(book->defaultOrder) : qint64(0);
    });
    return ids;
}

QStringList StudiesList::allTags(const QList<Study>& studies)
{
    QStringList tags;
    QSet<QString> seen;
    for (const Study& study : studies) {
        for (const QString& tag : study.tagList()) {
            if (!seen.contains(tag)) {
                seen.insert(tag);
                tags << tag;
            }
        }
    }
    stableSortByKey(tags, [](const QString& tag) { return scalarKey(tag); });
    return tags;
}
