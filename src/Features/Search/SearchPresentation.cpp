/*
 * Derives the texts, symbols and states a search screen shows from values passed in, keeping no
 * state of its own. Scripture hits carry two numberings: the canonical one goes into the visible
 * reference, while opening a hit needs the numbering of its own version, which nativeBook() and
 * openPosition() provide. Version lookups are linear scans of the given list, with a fallback when
 * an id isn't in it.
 */
#include "Features/Search/SearchPresentation.h"

#include "Core/Canon/Canon.h"
#include "Core/Canon/Versification.h"
#include "Features/Search/HorizontalSpace.h"

#include <QStringList>

// The order matters. An error comes before hits because the model keeps the old hits after a
// failed search. No hits while a search is running gives the list, so "No Results" isn't claimed
// before the search has ended.
SearchPresentation::ResultsState SearchPresentation::resultsState(
    const QString& query, bool hasError, bool hasHits, bool isSearching)
{
    if (HorizontalSpace::isBlank(query))
        return ResultsState::emptyQuery;
    if (hasError)
        return ResultsState::error;
    if (!hasHits && !isSearching)
        return ResultsState::noResults;
    return ResultsState::list;
}

QString SearchPresentation::noResultsTitle(const QString& query)
{
    return QStringLiteral("No Results for \u201C") + query + QStringLiteral("\u201D");
}

// Abbreviations follow the order of the versions list, because the selection is a set without a
// stable order. Selected ids that aren't in the list are left out.
QString SearchPresentation::versionLabel(const SearchModel::Options& options,
    const std::vector<VersionRecord>& versions, const std::optional<ReadingPosition>& position)
{
    if (!options.currentVersionOnly && !options.selectedVersions.isEmpty()) {
        QStringList abbrevs;
        for (const VersionRecord& version : versions) {
            if (options.selectedVersions.contains(version.id))
                abbrevs.append(version.abbrev);
        }
        return QStringLiteral("Versions: ") + abbrevs.join(QStringLiteral(", "));
    }
    if (position) {
        for (const VersionRecord& version : versions) {
            if (version.id == position->versionId)
                return QStringLiteral("Version: ") + version.abbrev;
        }
    }
    return QStringLiteral("Version: current");
}

QString SearchPresentation::versionItemText(const VersionRecord& version)
{
    return version.abbrev + QStringLiteral(" \u2014 ") + version.title;
}

QString SearchPresentation::scriptureReference(const ScriptureHit& hit, const Canon& canon)
{
    const Book* book = canon.book(hit.bookId);
    return (book ? book->name : hit.bookId) + QLatin1Char(' ') + QString::number(hit.chapter) + QLatin1Char(':')
        + QString::number(hit.verse);
}

QString SearchPresentation::versionAbbrev(const ScriptureHit& hit, const std::vector<VersionRecord>& versions)
{
    for (const VersionRecord& version : versions) {
        if (version.id == hit.versionId)
            return version.abbrev;
    }
    return hit.versionId;
}

QString SearchPresentation::noteTitle(const NoteHit& hit, const Canon& canon)
{
    if (!hit.title.isEmpty())
        return hit.title;
    if (hit.passage)
        return hit.passage->label(canon, {});
    // Word by word: the first letter upper case, the rest lower case.
    QStringList words = hit.kind.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

QString SearchPresentation::noteSymbol(const QString& kind)
{
    if (kind == QStringLiteral("study"))
        return QStringLiteral("text.book.closed");
    if (kind == QStringLiteral("favorite"))
        return QStringLiteral("star");
    if (kind == QStringLiteral("story"))
        return QStringLiteral("book.pages");
    return QStringLiteral("note.text");
}

QString SearchPresentation::nativeBook(const ScriptureHit& hit, const std::vector<VersionRecord>& versions)
{
    QString scheme = QStringLiteral("kjv");
    for (const VersionRecord& version : versions) {
        if (version.id == hit.versionId) {
            scheme = version.versificationScheme;
            break;
        }
    }
    return Versification::load(scheme).native(VerseRef { hit.bookId, hit.chapter, hit.verse }).book;
}

// The hit's bookId is canonical but its nativeChapter and nativeVerse aren't, so the book has to
// be converted before the three are combined; otherwise they could point into the wrong book.
ReadingPosition SearchPresentation::openPosition(const ScriptureHit& hit, const std::vector<VersionRecord>& versions)
{
    return ReadingPosition { hit.versionId, nativeBook(hit, versions), hit.nativeChapter, qint64(hit.nativeVerse) };
}
