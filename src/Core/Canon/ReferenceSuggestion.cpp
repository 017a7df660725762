/*
 * Builds a suggestion's display label and identifier, and hashes the same fields that equality
 * compares.
 */
#include "Core/Canon/ReferenceSuggestion.h"

#include <QHashFunctions>

QString ReferenceSuggestion::label() const
{
    QString text = displayName + u' ' + QString::number(chapter);
    if (verse) {
        text += u':' + QString::number(*verse);
        if (verseEnd)
            text += u'-' + QString::number(*verseEnd);
    }
    return text;
}

QString ReferenceSuggestion::id() const
{
    // Missing verses are written as 0, which keeps the shape fixed.
    return bookId + u'.' + QString::number(chapter) + u'.' + QString::number(verse.value_or(0)) + u'-'
        + QString::number(verseEnd.value_or(0));
}

size_t qHash(const ReferenceSuggestion& s, size_t seed)
{
    // Presence is hashed separately, so a missing verse differs from verse 0.
    return qHashMulti(seed, s.bookId, s.displayName, s.chapter, s.verse.has_value(), s.verse.value_or(0),
        s.verseEnd.has_value(), s.verseEnd.value_or(0), s.explicitChapter, s.score, s.inCurrentVersion,
        s.hint.has_value(), s.hint.value_or(QString()));
}
