#pragma once

#include "Core/Canon/ChapterRef.h"
#include "Core/Canon/ReadingPosition.h"
#include "Core/Store/VersionBook.h"
#include "Core/Store/VersionRecord.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

class Versification;

// What a book's chapter grid shows and opens, from the reader's state; the grid widget only draws it.
namespace ChapterGridModel {

// The open book shows the chapters the version stores; any other book a full run from 1 (at least one cell).
QList<int> cells(
    const std::optional<ReadingPosition>& position, const VersionBook& book, const QList<int>& chapterNumbers);
bool isCurrent(const std::optional<ReadingPosition>& position, const QString& bookId, int chapter);
// The chapter in the version being read, else in the first installed version; none without versions.
std::optional<ReadingPosition> target(const std::optional<ReadingPosition>& position,
    const std::vector<VersionRecord>& versions, const QString& bookId, qint64 chapter);
// The canonical chapter of the native chapter's first verse: what a favorite stores.
ChapterRef favoriteRef(const Versification& versification, const QString& bookId, int chapter);
// "Psalms chapter 23"
QString accessibleName(const QString& nativeName, int chapter);

} // namespace ChapterGridModel
