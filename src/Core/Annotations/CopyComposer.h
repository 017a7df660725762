#pragma once

#include "Core/Annotations/CopyFormat.h"
#include "Core/Store/VerseLine.h"

#include <QString>

#include <optional>
#include <vector>

// The texts that copying puts on the clipboard, as pure functions of what the reader gives.
namespace CopyComposer {

// A selection: label is the native label with the version, text the selected text (trimmed here as a
// whole), lines the stored verses of the selection for verseNumbers (the text stands in when there are none).
QString withReference(
    const QString& label, const QString& text, CopyFormat format, const std::vector<VerseLine>& lines);

struct ChapterSource
{
    QString bookName; // the version's name of the book, or its id
    qint64 chapter = 0;
    QString abbrev; // empty when the version is not installed
    std::vector<VerseLine> lines; // the open chapter, in verse order
};

// Verses of the open chapter between the bounds (inclusive, native numbers); nothing when none is left.
std::optional<QString> chapter(
    const ChapterSource& source, std::optional<qint64> from, std::optional<qint64> to, CopyFormat format);

// The text without the edition's layout marks (the pilcrow and its kin) and the blanks after each; every
// copy format leaves them out.
QString withoutLayoutMarks(const QString& text);

// Lines without the empty ones, each prefixed "> ", then "> — " and the label.
QString blockquote(const QString& body, const QString& label);

} // namespace CopyComposer
