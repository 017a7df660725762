/*
 * Builds small parsed versions from nested calls, verse within chapter within book within parsed,
 * and stores them in a library opened in a temporary directory. The metadata comes from record,
 * which derives most values from the id, and save writes both through ScriptureRepository. Tests
 * change single fields afterwards where they need other values.
 */
#pragma once

#include "Core/Scripture/ParsedVersion.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// GoogleTest finds this overload by argument-dependent lookup, so it must stand in the global
// namespace beside QString.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Small parsed versions and a fresh library for the store tests.
namespace ScriptureFixtures {

struct Library
{
    // Declared before database and therefore destroyed after it: the library is released before
    // its directory is removed.
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<AppDatabase> database;
};

inline Library openLibrary()
{
    Library library;
    library.dir = std::make_unique<QTemporaryDir>();
    auto database = AppDatabase::open(AppPaths(library.dir->filePath(QStringLiteral("lib"))));
    EXPECT_TRUE(database.ok()) << (database.ok() ? "" : database.error().message.toStdString());
    if (database)
        library.database = *database;
    return library;
}

// Native numbers equal the canonical ones; a test that needs them to differ sets them itself.
inline ParsedVerse verse(const QString& book, qint64 chapter, qint64 number, const QString& text)
{
    return ParsedVerse { VerseRef { book, chapter, number }, chapter, number, text };
}

inline ParsedChapter chapter(qint64 number, QList<ParsedVerse> verses)
{
    return ParsedChapter { number, QStringLiteral("<p>chapter %1</p>").arg(number), std::move(verses) };
}

inline ParsedBook book(const QString& id, QList<ParsedChapter> chapters)
{
    return ParsedBook { id, id.toLower(), std::move(chapters) };
}

inline ParsedVersion parsed(QList<ParsedBook> books)
{
    ParsedVersion version;
    version.books = std::move(books);
    version.verseLevel = true;
    return version;
}

// Without a title the id in upper case is used: "v" gives title "V" and hash "hash-v".
inline VersionRecord record(const QString& id, const QString& title = {})
{
    VersionRecord r;
    r.id = id;
    r.title = title.isEmpty() ? id.toUpper() : title;
    r.abbrev = id.toUpper();
    r.source = QStringLiteral("user");
    r.epubPath = QStringLiteral("epubs/") + id + QStringLiteral(".epub");
    r.contentHash = QStringLiteral("hash-") + id;
    r.importedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 123), Qt::UTC);
    r.parserVersion = 1;
    return r;
}

inline void save(const Library& library, const VersionRecord& r, const ParsedVersion& p)
{
    const Status saved = ScriptureRepository(library.database).save(r, p);
    ASSERT_TRUE(saved.ok()) << saved.error().message.toStdString();
}

} // namespace ScriptureFixtures
