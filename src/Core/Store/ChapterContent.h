#pragma once

#include <QHashFunctions>
#include <QString>

// One stored chapter of a version, numbered as the version numbers it, with its chapter HTML.
struct ChapterContent
{
    QString versionId;
    QString bookId;
    int chapter = 0;
    QString html;

    bool operator==(const ChapterContent&) const = default;
};

inline size_t qHash(const ChapterContent& c, size_t seed = 0)
{
    return qHashMulti(seed, c.versionId, c.bookId, c.chapter, c.html);
}
