/*
 * Works out what the sidebar shows from the versions, position and books passed in, without
 * keeping any state between calls. Sets and lists that change are taken by value or copied, and
 * the result is returned for the caller to store. The pointer from openVersion() is the exception:
 * it points into the caller's vector and lasts only as long as that element stays in place.
 */
#include "Features/Navigator/SidebarModel.h"

#include "Core/Canon/Canon.h"
#include "Features/Navigator/ChapterGridModel.h"
#include "Features/Navigator/VersionNames.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

const QString kCompanionKind = QStringLiteral("companion");

} // namespace

const VersionRecord* SidebarModel::openVersion(
    const std::vector<VersionRecord>& versions, const std::optional<ReadingPosition>& position)
{
    if (!position)
        return nullptr;
    for (const VersionRecord& version : versions) {
        if (version.id == position->versionId)
            return &version;
    }
    return nullptr;
}

bool SidebarModel::isCompanion(const VersionRecord& version)
{
    return version.kind == kCompanionKind;
}

SidebarModel::Content SidebarModel::content(
    const std::vector<VersionRecord>& versions, const std::optional<ReadingPosition>& position)
{
    // The open version is checked first because a companion edition replaces the list of places. A
    // position whose version is gone counts as none open, so places still show while other
    // versions are installed.
    if (const VersionRecord* open = openVersion(versions, position); open && isCompanion(*open))
        return Content::stories;
    return versions.empty() ? Content::empty : Content::places;
}

QString SidebarModel::pickerText(const VersionRecord& version, const std::vector<VersionRecord>& versions)
{
    QString text = VersionNames::listed(version, versions);
    if (isCompanion(version))
        text += QStringLiteral(" (retelling)");
    return text;
}

QList<SidebarModel::PickerRow> SidebarModel::pickerRows(
    const std::vector<VersionRecord>& versions, const std::optional<ReadingPosition>& position)
{
    QList<PickerRow> rows;
    // The row's empty value matches no version; with a position, the rows are exactly the versions
    // in their given order.
    if (!position)
        rows.append(PickerRow { QStringLiteral("Choose a version"), QString() });
    for (const VersionRecord& version : versions)
        rows.append(PickerRow { pickerText(version, versions), version.id });
    return rows;
}

int SidebarModel::testamentRank(Testament testament)
{
    switch (testament) {
    case Testament::ot:
        return 0;
    case Testament::dc:
        return 1;
    case Testament::nt:
        return 2;
    }
    return 0;
}

QString SidebarModel::testamentTitle(Testament testament)
{
    switch (testament) {
    case Testament::ot:
        return QStringLiteral("Old Testament");
    case Testament::dc:
        return QStringLiteral("Deuterocanon / Apocrypha");
    case Testament::nt:
        return QStringLiteral("New Testament");
    }
    return {};
}

QList<SidebarModel::BookSection> SidebarModel::bookSections(
    const std::vector<VersionBook>& visibleBooks, const Canon& canon)
{
    QList<BookSection> sections;
    std::vector<Testament> order(kAllTestaments.begin(), kAllTestaments.end());
    // Sorted by rank so that the section order doesn't depend on the order of kAllTestaments.
    std::sort(order.begin(), order.end(), [](Testament a, Testament b) { return testamentRank(a) < testamentRank(b); });
    for (Testament testament : order) {
        BookSection section { testament, testamentTitle(testament), {} };
        for (const VersionBook& book : visibleBooks) {
            // The testament comes from the canon and not from the version's own book record.
            // Within a section the books keep the order they were passed in.
            if (const Book* known = canon.book(book.bookId); known && known->testament == testament)
                section.books.push_back(book);
        }
        if (!section.books.empty())
            sections.append(std::move(section));
    }
    return sections;
}

QString SidebarModel::bookName(const std::vector<VersionBook>& books, const std::optional<ReadingPosition>& position)
{
    if (position) {
        for (const VersionBook& book : books) {
            if (book.bookId == position->bookId)
                return book.nativeName;
        }
    }
    // Reached without a position and also when the position's book isn't among the books given.
    return QStringLiteral("this book");
}

QString SidebarModel::highlightsTitle(const QString& bookName)
{
    return QStringLiteral("Highlights in ") + bookName;
}

QString SidebarModel::notesTitle(const QString& bookName)
{
    return QStringLiteral("Notes in ") + bookName;
}

QSet<QString> SidebarModel::followPosition(
    QSet<QString> expanded, const std::optional<QString>& previousBook, const std::optional<QString>& newBook)
{
    // A move inside the same book must change nothing: removing and inserting its id would reopen
    // a book the user had closed by hand.
    if (previousBook == newBook)
        return expanded;
    if (previousBook)
        expanded.remove(*previousBook);
    if (newBook)
        expanded.insert(*newBook);
    return expanded;
}

QSet<QString> SidebarModel::toggled(QSet<QString> expanded, const QString& bookId)
{
    // remove() returns false when the id wasn't there, which means the book was closed and now
    // opens.
    if (!expanded.remove(bookId))
        expanded.insert(bookId);
    return expanded;
}

QStringList SidebarModel::movedIds(const QStringList& ids, QList<int> sources, int destination)
{
    std::sort(sources.begin(), sources.end());
    // unique() drops only neighbouring duplicates, so it depends on the sort above.
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    sources.removeIf([&](int row) { return row < 0 || row >= ids.size(); });
    if (sources.isEmpty())
        return ids;
    // Clamped to the size and not to the last row, since the size itself means the end of the
    // list.
    destination = std::clamp(destination, 0, int(ids.size()));
    QStringList moved;
    QStringList staying;
    int insertAt = 0;
    for (int row = 0; row < ids.size(); ++row) {
        if (sources.contains(row)) {
            moved.append(ids[row]);
        } else {
            staying.append(ids[row]);
            // The destination counts rows of the old list, but the insertion happens in the list
            // without the moved ones, so only staying rows before it count. Moving row 0 of A, B,
            // C, D to 3 leaves B, C, D with insertAt 2, which gives B, C, A, D.
            if (row < destination)
                ++insertAt;
        }
    }
    // Adding i keeps the moved rows in their old order; inserting each at the same index would
    // reverse them.
    for (int i = 0; i < moved.size(); ++i)
        staying.insert(insertAt + i, moved[i]);
    return staying;
}

std::optional<ReadingPosition> SidebarModel::recentTarget(const std::optional<ReadingPosition>& position,
    const std::vector<VersionRecord>& versions, const ReadingPosition& entry)
{
    // The same choice as a chapter cell's.
    return ChapterGridModel::target(position, versions, entry.bookId, entry.chapter);
}

QColor SidebarModel::color(const QString& colorName)
{
    if (colorName == QStringLiteral("green"))
        return QColor(0x34, 0xC7, 0x59);
    if (colorName == QStringLiteral("blue"))
        return QColor(0x00, 0x7A, 0xFF);
    if (colorName == QStringLiteral("pink"))
        return QColor(0xFF, 0x2D, 0x55);
    if (colorName == QStringLiteral("purple"))
        return QColor(0xAF, 0x52, 0xDE);
    return QColor(0xFF, 0xCC, 0x00);
}

QString SidebarModel::noteTooltip(const QString& markdown)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, markdown);
    qsizetype count = 0;
    // Stops at the 200th boundary, so a long note costs no more than a short one.
    while (graphemes.toNextBoundary() != -1) {
        // The 200th boundary is the end of the 200th character, so a note of exactly 200 comes
        // back whole. The position counts UTF-16 units, as first() expects, and can exceed 200
        // where a character takes several.
        if (++count == kTooltipLimit)
            return markdown.first(graphemes.position());
    }
    return markdown;
}
