#pragma once

#include <QString>
#include <QStringList>

// User-perceived characters (grapheme clusters) and the Unicode classes that user text is judged by: a
// character is classed by its first scalar, so a letter with combining marks stays one letter.
namespace TextCharacters {
QStringList graphemes(const QString& text);
char32_t firstScalar(const QString& character);

// Alphabetic property of the first scalar.
bool isLetter(const QString& character);
// Any Unicode numeric type of the first scalar (digits, but also fractions and Roman numerals).
bool isNumber(const QString& character);
bool isLetterOrNumber(const QString& character);
// White_Space property of the first scalar.
bool isWhitespace(const QString& character);
// A single scalar with the Uppercase property; else one that uppercasing leaves unchanged and that is cased.
bool isUppercase(const QString& character);
} // namespace TextCharacters
