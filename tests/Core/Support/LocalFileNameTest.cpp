/*
 * Checks that file names that are not valid UTF-8 can pass through QString and come back with the
 * same bytes. decode() and encode() form the lossless pair, while shown() gives a readable form
 * with U+FFFD for each byte that could not be read. The URL and relative path tests then send such
 * names through fromUrl() and absolute().
 */
#include "Core/Support/LocalFileName.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

TEST(LocalFileName, EveryByteSequenceSurvivesTheTripThroughText)
{
    // The malformed rows must be refused byte by byte: C0 AF would otherwise read as a slash, ED
    // B3 A9 as the lone surrogate U+DCE9, and F4 90 80 80 as U+110000, one past the last code
    // point.
    const struct
    {
        const char* name;
        QByteArray bytes;
        QString shown;
    } cases[] = {
        { "ASCII", "kjv.epub", QStringLiteral("kjv.epub") },
        { "UTF-8", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\x96.epub", QStringLiteral("été 📖.epub") },
        { "Latin-1", "latin1-\xe9t\xe9.epub", QStringLiteral("latin1-\uFFFDt\uFFFD.epub") },
        { "a cut sequence at the end", "a\xc3", QStringLiteral("a\uFFFD") },
        { "an overlong slash", "a\xc0\xaf", QStringLiteral("a\uFFFD\uFFFD") },
        { "an encoded surrogate", "\xed\xb3\xa9", QStringLiteral("\uFFFD\uFFFD\uFFFD") },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD") },
        // U+10080 ends in the low surrogate U+DC80, which must stay a character, not become a byte.
        { "a character whose low half looks like a kept byte", "\xf0\x90\x82\x80\xe9",
            QString::fromUtf8("\xf0\x90\x82\x80") + QChar(0xFFFD) },
        { "control characters", "a\nb\x01.epub", QStringLiteral("a\nb\x01.epub") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString decoded = LocalFileName::decode(c.bytes);
        // Compared as hex so that a failure prints readable text instead of raw bytes.
        EXPECT_EQ(LocalFileName::encode(decoded).toHex().toStdString(), c.bytes.toHex().toStdString());
        EXPECT_EQ(LocalFileName::shown(decoded), c.shown);
    }
}

TEST(LocalFileName, FileUrlsKeepTheirBytes)
{
    // %E9 alone is not valid UTF-8, so it has to arrive as the byte E9, while %20 becomes a space.
    const QUrl dropped = QUrl::fromEncoded("file:///books/latin1-%E9t%E9%20x.epub");
    EXPECT_EQ(LocalFileName::encode(LocalFileName::fromUrl(dropped)), QByteArray("/books/latin1-\xe9t\xe9 x.epub"));
    EXPECT_EQ(
        LocalFileName::fromUrl(QUrl::fromLocalFile(QStringLiteral("/a/é #1.epub"))), QStringLiteral("/a/é #1.epub"));
    EXPECT_EQ(LocalFileName::fromUrl(QUrl(QStringLiteral("https://example.org/a.epub"))), QString());
}

TEST(LocalFileName, RelativeNamesJoinTheCurrentFolderByteForByte)
{
    auto dir = TestSupport::makeTempDir();
    // The folder name holds a byte that is not UTF-8, so it is made and entered with the plain
    // system calls, past Qt's name conversion.
    const QByteArray folder = QFile::encodeName(dir->path()) + "/dossier-\xe9";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const QString previous = QDir::currentPath();
    ASSERT_EQ(::chdir(folder.constData()), 0);
    const QString absolute = LocalFileName::absolute(LocalFileName::decode("f\xe9.epub"));
    // The current folder belongs to the whole process; it is put back only after absolute() has
    // used it.
    ASSERT_TRUE(QDir::setCurrent(previous));
    EXPECT_EQ(LocalFileName::encode(absolute), folder + "/f\xe9.epub");
    EXPECT_EQ(LocalFileName::absolute(QStringLiteral("/x/y")), QStringLiteral("/x/y"));
}
