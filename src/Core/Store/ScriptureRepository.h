#pragma once

#include "Core/Store/ChapterContent.h"
#include "Core/Store/VerseLine.h"
#include "Core/Store/VersionBook.h"
#include "Core/Store/VersionRecord.h"
#include "Core/Support/Result.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppDatabase;
class ParsedBookFeed;
class SqliteConnection;
class SqliteStatement;
struct ChapterRef;
struct ParsedVersion;
struct VerseRef;

// The store of installed versions: version rows, books, chapter HTML and verse texts. Holds only the database;
// every call is one read or one write transaction.
class ScriptureRepository
{
public:
    explicit ScriptureRepository(std::shared_ptr<AppDatabase> database);

    // Every version, Bibles and companion editions, by title in byte order.
    Result<std::vector<VersionRecord>> versions() const;
    Result<std::optional<VersionRecord>> version(const QString& id) const;
    Result<std::optional<VersionRecord>> versionWithHash(const QString& contentHash) const;
    // By ordinal.
    Result<std::vector<VersionBook>> books(const QString& versionId) const;
    Result<std::optional<ChapterContent>> chapter(const QString& versionId, const QString& bookId, int chapter) const;
    Result<QList<int>> chapterNumbers(const QString& versionId, const QString& bookId) const;
    Result<std::optional<QString>> verseText(const QString& versionId, const VerseRef& ref) const;
    // The non-empty verses of one native chapter spread over the given canonical chapters, by native number.
    Result<std::vector<VerseLine>> nativeChapterVerses(
        const QString& versionId, const QList<ChapterRef>& canonicalChapters, int nativeChapter) const;
    // Matches of a raw FTS5 expression (not translated) among the version's verses.
    Result<qint64> searchCount(const QString& versionId, const QString& expression) const;

    // Replaces the version's books, chapters and verses and upserts the record, in one transaction. `cancel`
    // turning true stops it within milliseconds, and nothing of it stays.
    Status save(
        const VersionRecord& record, const ParsedVersion& parsed, const std::atomic_bool* cancel = nullptr) const;
    // The same while the version is still being parsed: the books go in as the feed hands them over, and once it
    // ends with the whole version, `complete` gives the record that replaces `provisional` (same id); after it the
    // feed is released. A feed that ends without a version fails the save. What is stored equals save() of the whole
    // version and its record.
    Status save(const VersionRecord& provisional, ParsedBookFeed& feed,
        const std::function<Result<VersionRecord>(const ParsedVersion&)>& complete,
        const std::atomic_bool* cancel = nullptr) const;
    // Deletes the version row; its books, chapters, verses and index entries go with it. False when none.
    Result<bool> remove(const QString& versionId) const;

    // The upsert of a version row: an existing row is overwritten in place so that no cascade fires.
    static Status persist(SqliteConnection& connection, const VersionRecord& record);
    static Result<VersionRecord> readRecord(const SqliteStatement& statement);
    static const char* searchCountStatement();

private:
    std::shared_ptr<AppDatabase> m_database;
};
