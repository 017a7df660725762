/*
 * Splits text into user-perceived characters and classes each by Unicode properties, using Qt for
 * boundaries and case mapping and ICU for the properties. The class tests expect one element of
 * graphemes, and an empty string belongs to no class.
 */
#include "Core/Store/TextCharacters.h"

#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace TextCharacters {

QStringList graphemes(const QString& text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // For "e", a combining acute and "a", the boundaries after the start are 2 and 3, giving
    // pieces of two and one code units.
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        out << text.mid(start, end - start);
        start = end;
    }
    return out;
}

// An unpaired surrogate comes back as its own code unit.
char32_t firstScalar(const QString& character)
{
    if (character.isEmpty())
        return 0;
    const QChar first = character.at(0);
    if (first.isHighSurrogate() && character.size() > 1 && character.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(first, character.at(1));
    return first.unicode();
}

namespace {

int scalarCount(const QString& character)
{
    return int(character.toUcs4().size());
}

} // namespace

bool isLetter(const QString& character)
{
    return !character.isEmpty() && u_hasBinaryProperty(UChar32(firstScalar(character)), UCHAR_ALPHABETIC);
}

bool isNumber(const QString& character)
{
    return !character.isEmpty()
        && u_getIntPropertyValue(UChar32(firstScalar(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isLetterOrNumber(const QString& character)
{
    return isLetter(character) || isNumber(character);
}

bool isWhitespace(const QString& character)
{
    return !character.isEmpty() && u_hasBinaryProperty(UChar32(firstScalar(character)), UCHAR_WHITE_SPACE);
}

bool isUppercase(const QString& character)
{
    if (character.isEmpty())
        return false;
    const bool single = scalarCount(character) == 1;
    const UChar32 scalar = UChar32(firstScalar(character));
    if (single && u_hasBinaryProperty(scalar, UCHAR_UPPERCASE))
        return true;
    // A decomposed "É" has two scalars and is decided here: uppercasing keeps it and lowercasing
    // changes it, so it counts. "1" changes under neither and is not cased.
    if (character.toUpper() != character)
        return false;
    const bool cased = (single && u_hasBinaryProperty(scalar, UCHAR_CASED)) || character.toLower() != character;
    return cased;
}

} // namespace TextCharacters
