#pragma once

#include "Core/Canon/ReadingPosition.h"
#include "Core/Store/NoteHit.h"
#include "Core/Store/ScriptureHit.h"
#include "Core/Store/VersionRecord.h"
#include "Features/Search/SearchModel.h"

#include <QString>

#include <optional>
#include <vector>

class Canon;

// The texts and choices of the search screen as plain functions of the model's and the reader's state; the
// widgets only draw them.
namespace SearchPresentation {

enum class ResultsState { emptyQuery, error, noResults, list };

// Which of the placeholders or the list the results region shows; the first rule that applies wins.
ResultsState resultsState(const QString& query, bool hasError, bool hasHits, bool isSearching);
// The title of the platform-style placeholder of a search without results.
QString noResultsTitle(const QString& query);

// "Versions: KJV, WEB" for a chosen set, else "Version: KJV" (or "Version: current").
QString versionLabel(const SearchModel::Options& options, const std::vector<VersionRecord>& versions,
    const std::optional<ReadingPosition>& position);
// "KJV — King James Version", the versions menu's item text.
QString versionItemText(const VersionRecord& version);

// "John 3:16" in canonical numbering; the raw book id when the canon lacks it.
QString scriptureReference(const ScriptureHit& hit, const Canon& canon);
// The abbreviation of the hit's version, or its raw id when it is no longer installed.
QString versionAbbrev(const ScriptureHit& hit, const std::vector<VersionRecord>& versions);
// The title; a verse note's passage in canonical numbering ("John 3:16–18"); else the kind capitalised ("note"
// gives "Note").
QString noteTitle(const NoteHit& hit, const Canon& canon);
// "text.book.closed", "star", "book.pages" or "note.text".
QString noteSymbol(const QString& kind);
// The hit's book in its version's own numbering ("kjv" when the version is gone).
QString nativeBook(const ScriptureHit& hit, const std::vector<VersionRecord>& versions);
// Where a scripture hit opens: its version, the native book, chapter and verse.
ReadingPosition openPosition(const ScriptureHit& hit, const std::vector<VersionRecord>& versions);

} // namespace SearchPresentation
