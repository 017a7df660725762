#pragma once

#include <QHashFunctions>
#include <QString>

// One verse of one version that matched a scripture search. The snippet marks every match with U+0001 before
// it and U+0002 after it.
struct ScriptureHit
{
    QString versionId;
    QString bookId;
    int chapter = 0;
    int verse = 0;
    int nativeChapter = 0;
    int nativeVerse = 0;
    QString snippet;

    QString id() const
    {
        return versionId + QLatin1Char('.') + bookId + QLatin1Char('.') + QString::number(chapter) + QLatin1Char('.')
            + QString::number(verse);
    }
    bool operator==(const ScriptureHit&) const = default;
};

inline size_t qHash(const ScriptureHit& hit, size_t seed = 0)
{
    return qHashMulti(
        seed, hit.versionId, hit.bookId, hit.chapter, hit.verse, hit.nativeChapter, hit.nativeVerse, hit.snippet);
}
