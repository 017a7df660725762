/*
 * Folds text for comparison and cuts it into user-perceived characters, which the run splitter and
 * the character codes build on. Pure ASCII takes a short path; other text goes through Qt's
 * normalization and grapheme boundaries, with ICU supplying the character properties. The pieces
 * are views into the caller's text, which must outlive them.
 */
#include "Core/Canon/UnicodeText.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace {

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Both tests are needed: non-spacing marks without the diacritic property are part of the spelling
// and stay.
bool isDiacriticMark(char32_t codePoint)
{
    return u_charType(UChar32(codePoint)) == U_NON_SPACING_MARK
        && u_hasBinaryProperty(UChar32(codePoint), UCHAR_DIACRITIC);
}

} // namespace

QString UnicodeText::foldCaseAndDiacritics(QStringView text)
{
    if (isAscii(text))
        return text.toString().toLower();
    // Decomposition separates accents from their letters, so "é" becomes "e" plus a mark that the
    // loop can drop.
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (char32_t codePoint : decomposed.toUcs4()) {
        if (!isDiacriticMark(codePoint))
            stripped.append(QChar::fromUcs4(codePoint));
    }
    // Recompose what is left (Hangul syllables, marks that are not diacritics) before lower-casing.
    return stripped.normalized(QString::NormalizationForm_C).toLower();
}

bool UnicodeText::isLetter(char32_t codePoint)
{
    if (codePoint < 0x80)
        return (codePoint >= 'a' && codePoint <= 'z') || (codePoint >= 'A' && codePoint <= 'Z');
    return u_hasBinaryProperty(UChar32(codePoint), UCHAR_ALPHABETIC);
}

bool UnicodeText::isNumber(char32_t codePoint)
{
    if (codePoint < 0x80)
        return codePoint >= '0' && codePoint <= '9';
    // Covers more than decimal digits, for instance fractions such as "½".
    return u_getIntPropertyValue(UChar32(codePoint), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::vector<UnicodeText::Character> UnicodeText::characters(QStringView text)
{
    std::vector<Character> out;
    out.reserve(size_t(text.size()));
    if (isAscii(text)) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            // CR LF is one character; nothing else in ASCII combines.
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                out.push_back({ text.mid(i, 2), U'\r' });
                ++i;
                continue;
            }
            out.push_back({ text.mid(i, 1), char32_t(text[i].unicode()) });
        }
        return out;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder returns -1 when it has no further boundary. Taking the rest of the text then
        // ensures that the loop ends.
        if (end <= start)
            end = text.size();
        const QStringView piece = text.mid(start, end - start);
        char32_t first = piece[0].unicode();
        if (piece.size() > 1 && piece[0].isHighSurrogate() && piece[1].isLowSurrogate())
            first = QChar::surrogateToUcs4(piece[0], piece[1]);
        out.push_back({ piece, first });
        start = end;
    }
    return out;
}

// Letters and numbers share a run, so "1john" stays whole, unlike in the reference parser's
// tokens.
std::vector<QStringView> UnicodeText::letterAndNumberRuns(QStringView text)
{
    std::vector<QStringView> parts;
    qsizetype partStart = -1;
    qsizetype position = 0;
    for (const Character& character : characters(text)) {
        // The first code point decides for the whole cluster, so marks attached to a letter stay
        // in its run.
        const bool keep = isLetter(character.first) || isNumber(character.first);
        if (keep && partStart < 0)
            partStart = position;
        if (!keep && partStart >= 0) {
            parts.push_back(text.mid(partStart, position - partStart));
            partStart = -1;
        }
        position += character.text.size();
    }
    // A run that reaches the end of the text has no following character to close it.
    if (partStart >= 0)
        parts.push_back(text.mid(partStart));
    return parts;
}

std::vector<char32_t> UnicodeText::characterCodes(QStringView text)
{
    std::vector<char32_t> codes;
    if (isAscii(text)) {
        codes.reserve(size_t(text.size()));
        for (QChar c : text)
            codes.push_back(c.unicode());
        return codes;
    }
    for (const Character& character : characters(text)) {
        const bool single
            = character.text.size() == 1 || (character.text.size() == 2 && character.text[0].isHighSurrogate());
        // Code points end at 0x10FFFF, so a cluster's value cannot equal one. The mask keeps the
        // sum within 32 bits. A letter with its marks thus counts as one unit in an edit distance.
        codes.push_back(single ? character.first : char32_t(0x110000u + (qHash(character.text) & 0x7fffffffu)));
    }
    return codes;
}
