#pragma once

#include "Core/Canon/ReadingPosition.h"
#include "Core/Canon/Testament.h"
#include "Core/Store/VersionBook.h"
#include "Core/Store/VersionRecord.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class Canon;

// The sidebar's decisions as plain functions of the reader's and the annotations' state: which content it shows,
// its picker rows, its bounded sections, the books by testament, which book rows stay open and how a drag
// reorders favorites. The sidebar widget computes these on every redraw and keeps no copy.
namespace SidebarModel {

constexpr qsizetype kRecentLimit = 6;
constexpr qsizetype kHighlightLimit = 30;
constexpr qsizetype kNoteLimit = 30;
constexpr qsizetype kTooltipLimit = 200;

enum class Content { stories, places, empty };

struct PickerRow
{
    QString text;
    QString value; // a version id; empty for "Choose a version"

    bool operator==(const PickerRow&) const = default;
};

struct BookSection
{
    Testament testament = Testament::ot;
    QString title;
    std::vector<VersionBook> books;
};

// The first version whose id is the position's; null without a position or such a version.
const VersionRecord* openVersion(
    const std::vector<VersionRecord>& versions, const std::optional<ReadingPosition>& position);
bool isCompanion(const VersionRecord& version);
Content content(const std::vector<VersionRecord>& versions, const std::optional<ReadingPosition>& position);

// "KJV — King James Version" (told apart where versions share it), with " (retelling)" after a companion edition.
QString pickerText(const VersionRecord& version, const std::vector<VersionRecord>& versions);
// "Choose a version" first only without a position.
QList<PickerRow> pickerRows(const std::vector<VersionRecord>& versions, const std::optional<ReadingPosition>& position);

// Old Testament, Deuterocanon / Apocrypha, New Testament: the deuterocanon sits between the two.
int testamentRank(Testament testament);
QString testamentTitle(Testament testament);
// The visible books grouped by their canon testament in rank order; unknown ids and empty sections left out.
QList<BookSection> bookSections(const std::vector<VersionBook>& visibleBooks, const Canon& canon);

// The native name of the position's book among the reader's books, else "this book".
QString bookName(const std::vector<VersionBook>& books, const std::optional<ReadingPosition>& position);
QString highlightsTitle(const QString& bookName);
QString notesTitle(const QString& bookName);

// The open books after the position's book changed: the book left closes, the book entered opens, books
// opened by hand stay.
QSet<QString> followPosition(
    QSet<QString> expanded, const std::optional<QString>& previousBook, const std::optional<QString>& newBook);
// A click on a book's label or disclosure.
QSet<QString> toggled(QSet<QString> expanded, const QString& bookId);

// The rows at `sources` moved, keeping their order, to stand before the row that was at `destination` in the
// list before the move (the list's size puts them at the end); offsets outside the list are ignored.
QStringList movedIds(const QStringList& ids, QList<int> sources, int destination);

// A recent place opens in the version being read (else the first installed); none without versions.
std::optional<ReadingPosition> recentTarget(const std::optional<ReadingPosition>& position,
    const std::vector<VersionRecord>& versions, const ReadingPosition& entry);

// Yellow for any name outside the four others, stored junk included.
QColor color(const QString& colorName);
// At most the first 200 user-perceived characters of a note's source, never splitting one.
QString noteTooltip(const QString& markdown);

template <typename List> List firstOf(const List& list, qsizetype limit)
{
    return list.size() <= limit ? list : list.first(limit);
}

} // namespace SidebarModel
