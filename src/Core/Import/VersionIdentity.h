#pragma once

#include "Core/EPUB/EPUBPackage.h"

#include <QSet>
#include <QString>

// The rules that give a new version its id, default versification scheme and default abbreviation.
// Pure functions: no state, no failure.
namespace VersionIdentity {
// The last component of a path with its last extension removed ("a.b.epub" gives "a.b").
QString fileNameWithoutExtension(const QString& filePath);
// Runs of letters and numbers, lower-cased, joined by single hyphens; empty without any letter or number.
QString slug(const QString& text);
// The slug of the file name without its extension, else of the title, else "version"; a taken id gets
// "-2", "-3"… appended. The slug is cut to at most 200 UTF-8 bytes, so the stored copy's file name fits.
// Ids compare case-sensitively, with canonically equivalent forms counting as equal.
QString makeId(const QString& filePath, const QString& title, const QSet<QString>& existing);
QString guessScheme(const EPUBPackage::Metadata& metadata);
QString abbreviation(const QString& title);
} // namespace VersionIdentity
