/*
 * Trims both ends of a text by a caller's predicate, reading a surrogate pair as one character so
 * that a cut never falls inside it.
 */
#pragma once

#include <QString>

// Small text helpers of the companion parser, by code point so that characters outside the BMP count whole.
namespace CompanionText {

template <typename Predicate> QString trimmed(const QString& text, Predicate trims)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        const bool pair = begin + 1 < end && text.at(begin).isHighSurrogate() && text.at(begin + 1).isLowSurrogate();
        // A surrogate without its partner is tested by its own value, as a single unit.
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(begin), text.at(begin + 1)) : text.at(begin).unicode();
        if (!trims(c))
            break;
        begin += pair ? 2 : 1;
    }
    while (end > begin) {
        // Looking no further back than begin keeps the pair test inside what the first loop left.
        const bool pair = end - 2 >= begin && text.at(end - 1).isLowSurrogate() && text.at(end - 2).isHighSurrogate();
        const char32_t c
            = pair ? QChar::surrogateToUcs4(text.at(end - 2), text.at(end - 1)) : text.at(end - 1).unicode();
        if (!trims(c))
            break;
        end -= pair ? 2 : 1;
    }
    return text.mid(begin, end - begin);
}

inline QString trimPunctuation(const QString& text)
{
    return trimmed(text, [](char32_t c) { return QChar::isPunct(c); });
}

inline QString trimSpaceAndPunctuation(const QString& text)
{
    // One pass over both kinds clears mixtures: "( Gen. 1. )" becomes "Gen. 1".
    return trimmed(text, [](char32_t c) { return QChar::isSpace(c) || QChar::isPunct(c); });
}

} // namespace CompanionText
