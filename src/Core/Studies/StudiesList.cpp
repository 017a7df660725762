/*
 * Turns studies and their scripture references into the sections of a list. rows() filters the
 * studies and gives one row per distinct book and chapter a study refers to, so one study can
 * appear several times; groups() then gathers those rows by label, or folds them back to one row
 * per study when sorting by date. The sorts go through one stable helper, so equal keys keep their
 * incoming order. Titles and tags are ordered by Unicode scalar value after NFC normalisation, not
 * by locale.
 */
#include "Core/Studies/StudiesList.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>

#include <algorithm>

namespace {

// An NFC text that compares by scalar values (see operator<).
struct ScalarKey
{
    QString text;

    // UTF-16 units compare as scalar values once surrogates are moved above U+E000-U+FFFF: plain unit order would
    // put every supplementary character before U+E000.
    friend bool operator<(const ScalarKey& a, const ScalarKey& b)
    {
        const qsizetype length = std::min(a.text.size(), b.text.size());
        const QChar* x = a.text.constData();
        const QChar* y = b.text.constData();
        for (qsizetype i = 0; i < length; ++i) {
            const char16_t u = x[i].unicode();
            const char16_t v = y[i].unicode();
            if (u != v)
                return fixup(u) < fixup(v);
        }
        return a.text.size() < b.text.size();
    }
    // Swaps the two top ranges: surrogates D800-DFFF become F800-FFFF, and E000-FFFF become
    // D800-F7FF. U+1F600 begins with unit D83D, which becomes F83D, while U+FB01 becomes F301 and
    // so rightly sorts first.
    static int fixup(char16_t unit)
    {
        if (unit >= 0xD800 && unit < 0xE000)
            return unit + 0x2000;
        if (unit >= 0xE000)
            return unit - 0x800;
        return unit;
    }
};

ScalarKey scalarKey(const QString& text)
{
    // Text below U+0300 is already NFC; most titles are, and the list sorts on every keystroke.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x300; });
    return { plain ? text : text.normalized(QString::NormalizationForm_C) };
}

template <typename T, typename Key> void stableSortByKey(QList<T>& items, Key&& key)
{
    using K = std::invoke_result_t<Key, const T&>;
    // Each key is computed once and kept with its item's index, so a costly key such as a
    // normalised title is not rebuilt at every comparison.
    std::vector<std::pair<K, qsizetype>> keys;
    keys.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        keys.emplace_back(key(items[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<T> sorted;
    sorted.reserve(items.size());
    // Each index occurs once in keys, so no item is moved from twice.
    for (const auto& entry : keys)
        sorted.append(std::move(items[entry.second]));
    items = std::move(sorted);
}

// Whether NFC could change the text: only combining marks, Hangul jamo that compose, and characters with a
// one-character canonical decomposition (U+212B ANGSTROM SIGN) do. Precomposed letters such as U+00E9 are
// already NFC, so most text needs no normalising on a keystroke.
bool mayChangeUnderNfc(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x300)
            continue;
        // Leading jamo below U+1160 can pass, because they compose only with a following vowel,
        // which is caught here. A surrogate alone does not tell its character, so it counts as a
        // possible change; a needless true costs only a normalisation.
        if (c.isMark() || (u >= 0x1160 && u < 0x1200) || (u >= 0xAC00 && u < 0xD7A4) || c.isSurrogate())
            return true;
        if (c.decompositionTag() == QChar::Canonical && c.decomposition().size() == 1)
            return true;
    }
    return false;
}

QString nfc(const QString& text)
{
    return mayChangeUnderNfc(text) ? text.normalized(QString::NormalizationForm_C) : text;
}

// Contained ignoring case, without lower-casing copies of long answers on every keystroke; canonically
// equivalent spellings match.
bool matchesText(const Study& study, const QString& lowered)
{
    // Only the fields are normalised here, so the caller has to pass lowered in NFC already.
    for (const QString* field : { &study.title, &study.question, &study.answerMarkdown, &study.userNotesMarkdown }) {
        if (nfc(*field).contains(lowered, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

size_t StudiesList::qHash(const Row& row, size_t seed)
{
    return qHashMulti(seed, row.group, row.groupOrder, row.study);
}

// Case counts in this order: "Zion" comes before "abba", since Z is 5A and a is 61.
bool StudiesList::textLess(const QString& a, const QString& b)
{
    return scalarKey(a) < scalarKey(b);
}

QList<StudiesList::Row> StudiesList::rows(
    const QList<Study>& studies, const QList<StudyRef>& allRefs, const Filter& filter, const Canon& canon)
{
    QHash<QString, QList<const StudyRef*>> refsByStudy;
    // The map points into allRefs, which outlives it and is not changed during the call.
    for (const StudyRef& ref : allRefs)
        refsByStudy[ref.studyId].append(&ref);
    // Normalised after lowering, so the search text is NFC whatever the lowering produced.
    const QString lowered = nfc(filter.text.toLower());
    const bool byTag = filter.tag != kAll;
    const bool byBook = filter.book != kAll;

    // Lets refs bind to an empty list for a study without references, with no copy made in either
    // case.
    static const QList<const StudyRef*> kNoRefs;
    QList<Row> out;
    out.reserve(studies.size());
    for (const Study& study : studies) {
        if (!lowered.isEmpty() && !matchesText(study, lowered))
            continue;
        if (byTag && !study.tagList().contains(filter.tag))
            continue;
        const auto found = refsByStudy.constFind(study.id);
        const QList<const StudyRef*>& refs = found == refsByStudy.constEnd() ? kNoRefs : *found;
        // none_of is true for an empty list, so a study without references drops out under a book
        // filter and never reaches the unlinked group.
        if (byBook
            && std::none_of(refs.begin(), refs.end(), [&](const StudyRef* ref) { return ref->bookId == filter.book; }))
            continue;

        // Several references to one chapter give a single row; the labels already used by this
        // study are remembered here.
        QVarLengthArray<QString, 8> labels;
        for (const StudyRef* ref : refs) {
            if (byBook && ref->bookId != filter.book)
                continue;
            const Book* book = canon.book(ref->bookId);
            const QString label = (book ? book->name : ref->bookId) + u' ' + QString::number(ref->chapter);
            if (std::find(labels.begin(), labels.end(), label) != labels.end())
                continue;
            labels.append(label);
            // The order puts the book first and the chapter second: a book with defaultOrder 43
            // gives 43003 for chapter 3, and the next book starts from 44000. This holds while
            // chapters stay below 1000.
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
    // A section takes its place from its first row; an empty one gets 0.
    stableSortByKey(sections,
        [](const Section& section) { return section.rows.isEmpty() ? qint64(0) : section.rows.first().groupOrder; });
}

QList<StudiesList::Section> StudiesList::groups(QList<Row> rows, const QString& sort)
{
    if (sort == kSortDate) {
        QList<Row> sorted = std::move(rows);
        sortNewestFirst(sorted);
        QSet<QString> seen;
        Section section { kNewestFirst, {} };
        for (Row& row : sorted) {
            // A study with several chapters has several rows with the same time; the stable sort
            // leaves them in input order, so the first of them is the one kept.
            if (seen.contains(row.study.id))
                continue;
            seen.insert(row.study.id);
            section.rows.append(std::move(row));
        }
        if (section.rows.isEmpty())
            return {};
        return { section };
    }

    // Rows are grouped and ordered by index, then moved into their section.
    QList<QString> labels;
    // members[s] holds the row indexes of labels[s]. Groups "John 3", "Acts 2", "John 3" give the
    // labels "John 3" and "Acts 2" with members {0, 2} and {1}.
    QList<QList<qsizetype>> members;
    QHash<QString, qsizetype> byLabel;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        auto found = byLabel.constFind(rows[i].group);
        if (found == byLabel.constEnd()) {
            found = byLabel.insert(rows[i].group, labels.size());
            labels.append(rows[i].group);
            members.append(QList<qsizetype>());
        }
        members[*found].append(i);
    }
    QList<Section> sections;
    sections.reserve(labels.size());
    for (qsizetype s = 0; s < labels.size(); ++s) {
        // The sort reads titles through rows, so it has to come before this section's rows are
        // moved out; other sections use other indexes.
        stableSortByKey(members[s], [&](qsizetype i) { return scalarKey(rows[i].study.title); });
        Section section { labels[s], {} };
        section.rows.reserve(members[s].size());
        for (qsizetype i : std::as_const(members[s]))
            section.rows.append(std::move(rows[i]));
        sections.append(std::move(section));
    }
    // Until here the sections stand in the order their labels first appeared, which still decides
    // between equal orders.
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
    // Ids the canon does not know share the key 0 and keep the order in which they were first
    // seen.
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
            // Tags are compared exactly, so "Grace" and "grace" stay two entries.
            if (!seen.contains(tag)) {
                seen.insert(tag);
                tags << tag;
            }
        }
    }
    stableSortByKey(tags, [](const QString& tag) { return scalarKey(tag); });
    return tags;
}
