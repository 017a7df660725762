/*
 * gtest calls these PrintTo overloads when an assertion fails, so a mismatch shows a reference
 * such as JHN.3.16 or a quoted string instead of raw bytes; they have to be declared before the
 * assertions that print these types.
 */
#pragma once

#include "Core/Canon/ChapterRef.h"
#include "Core/Canon/ReferenceSuggestion.h"
#include "Core/Canon/VerseRef.h"
#include "Core/Canon/Versification.h"

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Readable gtest failure output for the canon's values.
inline void PrintTo(const VerseRef& ref, std::ostream* os)
{
    *os << ref.description().toStdString();
}

inline void PrintTo(const ChapterRef& ref, std::ostream* os)
{
    *os << ref.description().toStdString();
}

inline void PrintTo(const Versification::NativeVerse& verse, std::ostream* os)
{
    *os << verse.book.toStdString() << ' ' << verse.chapter << ':' << verse.verse;
}

inline void PrintTo(const ReferenceSuggestion& s, std::ostream* os)
{
    *os << s.id().toStdString() << " \"" << s.label().toStdString() << "\" score " << s.score;
}
