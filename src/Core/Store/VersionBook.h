#pragma once

#include <QHashFunctions>
#include <QString>

// One book of an installed version; bookId is unique within the version only.
struct VersionBook
{
    QString versionId;
    QString bookId;
    QString nativeName;
    int ordinal = 0;
    int chapterCount = 0;

    bool operator==(const VersionBook&) const = default;
};

inline size_t qHash(const VersionBook& b, size_t seed = 0)
{
    return qHashMulti(seed, b.versionId, b.bookId, b.nativeName, b.ordinal, b.chapterCount);
}
