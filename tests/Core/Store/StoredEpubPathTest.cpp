/*
 * Pins down the two directions of StoredEpubPath: building a path from a version id, and resolving
 * a stored path against the library root. The tests create no files under that root.
 */
#include "Core/Store/StoredEpubPath.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

TEST(StoredEpubPath, VersionIdsThatCannotNameAFileAreRefused)
{
    const AppPaths paths(QStringLiteral("/data/root"));
    // An id has to be one plain file name, so separators of either kind, dot names, the empty id
    // and an embedded NUL all fail in both functions.
    for (const QString& bad :
        { QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("../x"),
            QStringLiteral("a\\b"), QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) }) {
        EXPECT_FALSE(StoredEpubPath::relativePath(bad).ok()) << bad.toStdString();
        EXPECT_FALSE(StoredEpubPath::absolutePath(paths, bad).ok()) << bad.toStdString();
    }
    EXPECT_EQ(StoredEpubPath::relativePath(QStringLiteral("eng-kjv")).value(), QStringLiteral("epubs/eng-kjv.epub"));
    EXPECT_EQ(StoredEpubPath::absolutePath(paths, QStringLiteral("a.b")).value(),
        QStringLiteral("/data/root/epubs/a.b.epub"));
}

TEST(StoredEpubPath, StoredPathsMustLieInsideEpubs)
{
    const AppPaths paths(QStringLiteral("/data/root"));
    EXPECT_EQ(StoredEpubPath::resolve(paths, QStringLiteral("epubs/kjv.epub")).value(),
        QStringLiteral("/data/root/epubs/kjv.epub"));
    EXPECT_EQ(StoredEpubPath::resolve(paths, QStringLiteral("epubs/./kjv.epub")).value(),
        QStringLiteral("/data/root/epubs/kjv.epub"));
    // Several of these begin with epubs/ and still leave it, so a prefix test would not do;
    // epubs/sub/x.epub shows that subdirectories are refused too.
    for (const char* bad : { "/etc/passwd", "../outside.epub", "epubs/../library.sqlite", "epubs/../../x.epub",
             "epubs/", "epubs", "epubs/sub/x.epub", "assets/x.epub", "epubs\\..\\x.epub", "" }) {
        EXPECT_FALSE(StoredEpubPath::resolve(paths, QString::fromUtf8(bad)).ok()) << bad;
    }
}

} // namespace
