/*
 * Pins down a cache of chapters that holds twenty entries and drops the least recently used one.
 * Both storing and successfully reading a chapter make it the newest, and order() exposes the keys
 * from oldest to newest. The tests fill the cache through small helpers, then look at its size,
 * order and contents. Because reading changes the order, the sequence of checks within a test
 * matters.
 */
#include "Features/Reader/ChapterCache.h"

#include <gtest/gtest.h>

namespace {

// Without explicit html the body is built from the number, so chapter 3 holds "<p>3</p>".
ChapterContent chapter(const QString& version, const QString& book, int number, const QString& html = {})
{
    return ChapterContent { version, book, number, html.isEmpty() ? QStringLiteral("<p>%1</p>").arg(number) : html };
}

// Both ends are included, and ascending order leaves the lowest number as the oldest entry.
void putGenesis(ChapterCache& cache, int from, int to)
{
    for (int n = from; n <= to; ++n)
        cache.put(chapter(QStringLiteral("kjv"), QStringLiteral("GEN"), n));
}

// This is not a passive check: it goes through get(), so a hit also makes the chapter the newest.
bool has(ChapterCache& cache, int number)
{
    return cache.get(QStringLiteral("kjv"), QStringLiteral("GEN"), number).has_value();
}

} // namespace

TEST(ChapterCache, TwentyFirstPutEvictsTheFirst)
{
    ChapterCache cache;
    putGenesis(cache, 1, 21);
    EXPECT_EQ(cache.size(), 20);
    EXPECT_FALSE(has(cache, 1));
    EXPECT_TRUE(has(cache, 2));
    EXPECT_TRUE(has(cache, 21));
}

TEST(ChapterCache, AHitProtectsTheEntryFromEviction)
{
    ChapterCache cache;
    putGenesis(cache, 1, 20);
    // This hit moves chapter 1 behind chapter 20, leaving chapter 2 as the oldest, so storing
    // chapter 21 pushes out 2 instead of 1.
    EXPECT_TRUE(has(cache, 1));
    putGenesis(cache, 21, 21);
    EXPECT_TRUE(has(cache, 1));
    EXPECT_FALSE(has(cache, 2));
}

TEST(ChapterCache, PuttingACachedChapterReplacesItWithoutEvicting)
{
    ChapterCache cache;
    putGenesis(cache, 1, 20);
    cache.put(chapter(QStringLiteral("kjv"), QStringLiteral("GEN"), 1, QStringLiteral("<p>new</p>")));
    EXPECT_EQ(cache.size(), 20);
    // Checked before the get() below, which would itself move the chapter to the end and hide a
    // put() that did not.
    EXPECT_EQ(cache.order().last(), QStringLiteral("kjv|GEN|1"));
    EXPECT_EQ(cache.get(QStringLiteral("kjv"), QStringLiteral("GEN"), 1)->html, QStringLiteral("<p>new</p>"));
    EXPECT_TRUE(has(cache, 2));
}

TEST(ChapterCache, MissChangesNothingAndKeysDoNotCollide)
{
    ChapterCache cache;
    putGenesis(cache, 1, 1);
    // Chapters 1 and 12 share a leading digit, so a lookup that matched only part of a key would
    // confuse them.
    putGenesis(cache, 12, 12);
    const QStringList before = cache.order();
    EXPECT_FALSE(cache.get(QStringLiteral("kjv"), QStringLiteral("GEN"), 2));
    EXPECT_EQ(cache.order(), before);
    EXPECT_EQ(cache.get(QStringLiteral("kjv"), QStringLiteral("GEN"), 12)->chapter, 12);
    EXPECT_EQ(cache.get(QStringLiteral("kjv"), QStringLiteral("GEN"), 1)->chapter, 1);
    EXPECT_EQ(ChapterCache::key(QStringLiteral("kjv"), QStringLiteral("GEN"), 12), QStringLiteral("kjv|GEN|12"));
}

TEST(ChapterCache, RemovingAVersionKeepsVersionsThatShareItsPrefix)
{
    ChapterCache cache;
    cache.put(chapter(QStringLiteral("kjv"), QStringLiteral("GEN"), 1));
    cache.put(chapter(QStringLiteral("kjva"), QStringLiteral("GEN"), 1));
    cache.put(chapter(QStringLiteral("kjv"), QStringLiteral("EXO"), 2));
    // Both kjv books must go, while "kjva", which merely begins with the same letters, stays.
    cache.removeAll(QStringLiteral("kjv"));
    EXPECT_EQ(cache.order(), QStringList { QStringLiteral("kjva|GEN|1") });
    EXPECT_TRUE(cache.get(QStringLiteral("kjva"), QStringLiteral("GEN"), 1));
    // Without a version the call empties the cache.
    cache.removeAll();
    EXPECT_EQ(cache.size(), 0);
}
