#include "Core/Store/ScriptureRepository.h"

#include "Core/Canon/ChapterRef.h"
#include "Core/Canon/VerseRef.h"
#include "Core/Scripture/ParsedVersion.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ParsedBookFeed.h"
#include "Core/Store/ParsedVerseRows.h"
#include "Core/Store/SqlDate.h"
#include "Core/Store/StreamedVerseRows.h"
#include "Core/Store/UnreadableRows.h"

#include <sqlite3.h>

#include <algorithm>

namespace {

constexpr const char* kRecordColumns
    = "id, title, abbrev, language, source, sourceId, license, versificationScheme, "
      "verseLevel, epubPath, contentHash, importedAt, parserVersion, importReport, kind";

QString selectRecords(const char* tail)
{
    return QStringLiteral("SELECT ") + QLatin1String(kRecordColumns) + QStringLiteral(" FROM version")
        + QLatin1String(tail);
}

// The whole list leaves out a row that does not read; a look-up by key fails on it.
Result<std::vector<VersionRecord>> readRecords(SqliteStatement& statement, bool skipUnreadable = false)
{
    return UnreadableRows::readAll<std::vector<VersionRecord>>(
        statement, skipUnreadable ? QStringLiteral("version") : QString(),
        [&] { return ScriptureRepository::readRecord(statement); }, [&] { return statement.text(0); });
}

template <typename... Args>
Result<std::optional<VersionRecord>> readOneRecord(SqliteConnection& c, const QString& sql, const Args&... args)
{
    auto statement = c.prepare(sql);
    if (!statement)
        return fail(statement.error());
    statement->bindAll(args...);
    auto records = readRecords(*statement);
    if (!records)
        return fail(records.error());
    if (records->empty())
        return std::optional<VersionRecord>();
    return std::optional<VersionRecord>(std::move(records->front()));
}

// The writer's page cache grown for the length of a bulk save, so that a whole Bible's new pages stay in memory
// until the commit writes each one once, instead of spilling to the log and being read back. SQLite only fills
// the cache as pages are used, and shrinking it afterwards frees the excess.
class LargePageCache
{
public:
    static constexpr int kKibibytes = 64 * 1024;

    explicit LargePageCache(SqliteConnection& connection)
        : m_connection(connection)
    {
        if (auto size = connection.scalar(QStringLiteral("PRAGMA cache_size")))
            m_previous = *size;
        if (m_previous != 0)
            (void)m_connection.exec(QStringLiteral("PRAGMA cache_size = -%1").arg(kKibibytes));
    }
    ~LargePageCache()
    {
        if (m_previous != 0)
            (void)m_connection.exec(QStringLiteral("PRAGMA cache_size = %1").arg(m_previous));
    }
    LargePageCache(const LargePageCache&) = delete;
    LargePageCache& operator=(const LargePageCache&) = delete;

private:
    SqliteConnection& m_connection;
    qint64 m_previous = 0;
};

// One of the connection's switches (SQLITE_DBCONFIG_ENABLE_TRIGGER, _FKEY) off while alive, for the statements
// prepared and run meanwhile; then back as it was.
class SwitchedOff
{
public:
    SwitchedOff(SqliteConnection& connection, int option)
        : m_db(connection.handle())
        , m_option(option)
    {
        sqlite3_db_config(m_db, m_option, -1, &m_previous);
        if (m_previous != 0)
            sqlite3_db_config(m_db, m_option, 0, nullptr);
    }
    ~SwitchedOff()
    {
        if (m_previous != 0)
            sqlite3_db_config(m_db, m_option, m_previous, nullptr);
    }
    SwitchedOff(const SwitchedOff&) = delete;
    SwitchedOff& operator=(const SwitchedOff&) = delete;

private:
    sqlite3* m_db;
    int m_option;
    int m_previous = 0;
};

} // namespace

ScriptureRepository::ScriptureRepository(std::shared_ptr<AppDatabase> database)
    : m_database(std::move(database))
{
}

const char* ScriptureRepository::searchCountStatement()
{
    // CROSS JOIN keeps FTS5 in charge: planned from the verse side, SQLite would probe every verse of the version.
    return "SELECT count(*) FROM verse_fts CROSS JOIN verse ON verse.rowid = verse_fts.rowid "
           "WHERE verse_fts MATCH ? AND verse.versionId = ?";
}

Result<VersionRecord> ScriptureRepository::readRecord(const SqliteStatement& s)
{
    for (int column : { 0, 1, 2, 3, 4, 7, 8, 12, 14 }) {
        if (s.isNull(column))
            return fail(QStringLiteral("A version row lacks a required value."));
    }
    VersionRecord r;
    r.id = s.text(0);
    r.title = s.text(1);
    r.abbrev = s.text(2);
    r.language = s.text(3);
    r.source = s.text(4);
    r.sourceId = s.optionalText(5);
    r.license = s.optionalText(6);
    r.versificationScheme = s.text(7);
    r.verseLevel = s.int64(8) != 0;
    r.epubPath = s.optionalText(9);
    r.contentHash = s.optionalText(10);
    if (const auto importedAt = s.optionalText(11)) {
        const QDateTime date = SqlDate::parse(*importedAt);
        if (!date.isValid())
            return fail(QStringLiteral("A version row has an unreadable import date."));
        r.importedAt = date;
    }
    r.parserVersion = s.integer(12);
    r.importReport = s.optionalText(13);
    r.kind = s.text(14);
    return r;
}

Status ScriptureRepository::persist(SqliteConnection& c, const VersionRecord& r)
{
    auto exists = c.cached("SELECT 1 FROM version WHERE id = ?");
    if (!exists)
        return fail(exists.error());
    (*exists)->bindAll(r.id);
    auto found = (*exists)->step();
    if (!found)
        return fail(found.error());
    (*exists)->reset();

    const std::optional<QString> importedAt
        = r.importedAt ? std::optional<QString>(SqlDate::format(*r.importedAt)) : std::nullopt;
    auto statement = *found
        ? c.cached("UPDATE version SET id = ?, title = ?, abbrev = ?, language = ?, source = ?, sourceId = ?, "
                   "license = ?, versificationScheme = ?, verseLevel = ?, epubPath = ?, contentHash = ?, "
                   "importedAt = ?, parserVersion = ?, importReport = ?, kind = ? WHERE id = ?")
        : c.cached("INSERT INTO version(id, title, abbrev, language, source, sourceId, license, versificationScheme, "
                   "verseLevel, epubPath, contentHash, importedAt, parserVersion, importReport, kind) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!statement)
        return fail(statement.error());
    (*statement)
        ->bindAll(r.id, r.title, r.abbrev, r.language, r.source, r.sourceId, r.license, r.versificationScheme,
            r.verseLevel, r.epubPath, r.contentHash, importedAt, r.parserVersion, r.importReport, r.kind);
    if (*found)
        (*statement)->bind(16, r.id);
    return (*statement)->run();
}

Result<std::vector<VersionRecord>> ScriptureRepository::versions() const
{
    return m_database->writer().read([](SqliteConnection& c) -> Result<std::vector<VersionRecord>> {
        auto statement = c.prepare(selectRecords(" ORDER BY title"));
        if (!statement)
            return fail(statement.error());
        return readRecords(*statement, true);
    });
}

Result<std::optional<VersionRecord>> ScriptureRepository::version(const QString& id) const
{
    return m_database->writer().read(
        [&](SqliteConnection& c) { return readOneRecord(c, selectRecords(" WHERE id = ?"), id); });
}

Result<std::optional<VersionRecord>> ScriptureRepository::versionWithHash(const QString& contentHash) const
{
    return m_database->writer().read([&](SqliteConnection& c) {
        return readOneRecord(c, selectRecords(" WHERE contentHash = ? LIMIT 1"), contentHash);
    });
}

Result<std::vector<VersionBook>> ScriptureRepository::books(const QString& versionId) const
{
    return m_database->writer().read([&](SqliteConnection& c) -> Result<std::vector<VersionBook>> {
        auto statement = c.prepare(QStringLiteral("SELECT versionId, bookId, nativeName, ordinal, chapterCount "
                                                  "FROM version_book WHERE versionId = ? ORDER BY ordinal"));
        if (!statement)
            return fail(statement.error());
        statement->bindAll(versionId);
        std::vector<VersionBook> books;
        Status read = statement->forEachRow([&] {
            books.push_back({ statement->text(0), statement->text(1), statement->text(2), statement->integer(3),
                statement->integer(4) });
        });
        if (!read)
            return fail(read.error());
        return books;
    });
}

Result<std::optional<ChapterContent>> ScriptureRepository::chapter(
    const QString& versionId, const QString& bookId, int chapter) const
{
    return m_database->writer().read([&](SqliteConnection& c) -> Result<std::optional<ChapterContent>> {
        auto statement
            = c.prepare(QStringLiteral("SELECT html FROM chapter WHERE versionId = ? AND bookId = ? AND chapter = ?"));
        if (!statement)
            return fail(statement.error());
        statement->bindAll(versionId, bookId, chapter);
        auto row = statement->step();
        if (!row)
            return fail(row.error());
        if (!*row)
            return std::optional<ChapterContent>();
        return std::optional<ChapterContent>(ChapterContent { versionId, bookId, chapter, statement->text(0) });
    });
}

Result<QList<int>> ScriptureRepository::chapterNumbers(const QString& versionId, const QString& bookId) const
{
    return m_database->writer().read([&](SqliteConnection& c) -> Result<QList<int>> {
        auto statement = c.prepare(
            QStringLiteral("SELECT chapter FROM chapter WHERE versionId = ? AND bookId = ? ORDER BY chapter"));
        if (!statement)
            return fail(statement.error());
        statement->bindAll(versionId, bookId);
        QList<int> numbers;
        Status read = statement->forEachRow([&] { numbers << statement->integer(0); });
        if (!read)
            return fail(read.error());
        return numbers;
    });
}

Result<std::optional<QString>> ScriptureRepository::verseText(const QString& versionId, const VerseRef& ref) const
{
    return m_database->writer().read([&](SqliteConnection& c) -> Result<std::optional<QString>> {
        auto statement = c.prepare(
            QStringLiteral("SELECT text FROM verse WHERE versionId = ? AND bookId = ? AND chapter = ? AND verse = ?"));
        if (!statement)
            return fail(statement.error());
        statement->bindAll(versionId, ref.bookId, qint64(ref.chapter), qint64(ref.verse));
        auto row = statement->step();
        if (!row)
            return fail(row.error());
        return *row ? std::optional<QString>(statement->text(0)) : std::nullopt;
    });
}

Result<std::vector<VerseLine>> ScriptureRepository::nativeChapterVerses(
    const QString& versionId, const QList<ChapterRef>& canonicalChapters, int nativeChapter) const
{
    if (canonicalChapters.isEmpty())
        return std::vector<VerseLine> {};
    auto lines = m_database->writer().read([&](SqliteConnection& c) -> Result<std::vector<VerseLine>> {
        auto statement = c.prepare(
            QStringLiteral("SELECT nativeVerse, text FROM verse WHERE versionId = ? AND bookId = ? AND chapter = ? "
                           "AND nativeChapter = ? AND text <> '' ORDER BY nativeVerse"));
        if (!statement)
            return fail(statement.error());
        std::vector<VerseLine> out;
        for (const ChapterRef& ref : canonicalChapters) {
            statement->reset();
            statement->bindAll(versionId, ref.bookId, qint64(ref.chapter), nativeChapter);
            Status read = statement->forEachRow([&] { out.push_back({ statement->integer(0), statement->text(1) }); });
            if (!read)
                return fail(read.error());
        }
        return out;
    });
    if (lines) {
        std::stable_sort(
            lines->begin(), lines->end(), [](const VerseLine& a, const VerseLine& b) { return a.number < b.number; });
    }
    return lines;
}

Result<qint64> ScriptureRepository::searchCount(const QString& versionId, const QString& expression) const
{
    return m_database->writer().read([&](SqliteConnection& c) -> Result<qint64> {
        auto statement = c.prepare(QString::fromUtf8(searchCountStatement()));
        if (!statement)
            return fail(statement.error());
        statement->bindAll(expression, versionId);
        auto row = statement->step();
        if (!row)
            return fail(row.error());
        return *row ? statement->int64(0) : qint64(0);
    });
}

namespace {

// A version's earlier books, chapters and verses; the delete trigger takes the verses out of the index.
Status deleteContent(SqliteConnection& c, const QString& versionId)
{
    for (const char* sql : { "DELETE FROM verse WHERE versionId = ?", "DELETE FROM chapter WHERE versionId = ?",
             "DELETE FROM version_book WHERE versionId = ?" }) {
        auto statement = c.cached(sql);
        if (!statement)
            return fail(statement.error());
        if (auto done = (*statement)->bindAll(versionId).run(); !done)
            return done;
    }
    return {};
}

// While alive, the statements prepared and run on the connection fire no trigger and check no foreign key. The
// verses' index entries are added apart, exactly as the insert trigger would have added them: with it SQLite would
// gather the rows in a temporary table before inserting the first. The version row is written before its books, so
// their foreign-key checks can go too: with them SQLite gives the verse insert a savepoint of its own, at which
// FTS5 would write out the terms it holds for an index statement still running around it. Held around all the books
// at once, as each switch makes every prepared statement be prepared again.
struct BareInserts
{
    explicit BareInserts(SqliteConnection& c)
        : withoutTriggers(c, SQLITE_DBCONFIG_ENABLE_TRIGGER)
        , withoutForeignKeys(c, SQLITE_DBCONFIG_ENABLE_FKEY)
    {
    }
    const SwitchedOff withoutTriggers;
    const SwitchedOff withoutForeignKeys;
};

// One book's row, its chapters and its verses, in the parsed order: of two verses with one address the first stays.
// Under BareInserts.
Status insertBook(SqliteConnection& c, const QString& versionId, const ParsedBook& book, int ordinal)
{
    auto insertBook = c.cached("INSERT INTO version_book(versionId, bookId, nativeName, ordinal, chapterCount) "
                               "VALUES (?, ?, ?, ?, ?)");
    if (!insertBook)
        return fail(insertBook.error());
    (*insertBook)->bindAll(versionId, book.bookId, book.nativeName, ordinal, int(book.chapters.size()));
    if (auto done = (*insertBook)->run(); !done)
        return done;
    auto insertChapter = c.cached("INSERT INTO chapter(versionId, bookId, chapter, html) VALUES (?, ?, ?, ?)");
    if (!insertChapter)
        return fail(insertChapter.error());
    for (const auto& chapter : book.chapters) {
        (*insertChapter)->reset();
        (*insertChapter)->bindAll(versionId, book.bookId, qint64(chapter.number), chapter.html);
        if (auto done = (*insertChapter)->run(); !done)
            return done;
    }
    auto verses = c.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO verse(versionId, bookId, chapter, verse, nativeChapter, nativeVerse, text) "
        "SELECT ?1, bookId, chapter, verse, nativeChapter, nativeVerse, text FROM parsed_verses(?2)"));
    if (!verses)
        return fail(verses.error());
    ParsedVersion one;
    one.books = { book };
    verses->bind(1, versionId);
    ParsedVerseRows::bind(*verses, 2, one);
    return verses->run();
}

// The full-text entries of the version's verses, in rowid order, in one statement.
Status indexVerses(SqliteConnection& c, const QString& versionId)
{
    auto indexed = c.prepare(QStringLiteral(
        "INSERT INTO verse_fts(rowid, text) SELECT rowid, text FROM verse WHERE versionId = ? ORDER BY rowid"));
    if (!indexed)
        return fail(indexed.error());
    return indexed->bindAll(versionId).run();
}

Status insertBooks(SqliteConnection& c, const QString& versionId, const QList<ParsedBook>& books)
{
    const BareInserts bare(c);
    int ordinal = 0;
    for (const ParsedBook& book : books) {
        if (auto done = insertBook(c, versionId, book, ordinal++); !done)
            return done;
    }
    return {};
}

// Above this the rowids of new verses might stop following each other (SQLite picks free ones at random once the
// largest is taken), and a book's rows could no longer be read back as the ones after the last before it.
constexpr qint64 kStreamedRowidLimit = qint64(1) << 62;

Result<qint64> lastVerseRowid(SqliteConnection& c)
{
    auto last = c.cached("SELECT coalesce(max(rowid), 0) FROM verse");
    if (!last)
        return fail(last.error());
    auto row = (*last)->step();
    if (!row)
        return fail(row.error());
    const qint64 rowid = (*last)->int64(0);
    (*last)->reset();
    return rowid;
}

// Each book the feed hands over goes in as it comes, and its verses go into the full-text index in the same single
// statement as every other book's: FTS5 turns its pending terms into a new segment at each statement's savepoint,
// so one statement per book would leave a segment per book to merge. The handed books are kept in `handed`.
Status insertAndIndexStreamed(
    SqliteConnection& c, const QString& versionId, ParsedBookFeed& feed, QList<ParsedBook>& handed)
{
    if (auto registered = StreamedVerseRows::registerOn(c); !registered)
        return registered;
    auto readBack = c.cached("SELECT rowid, text FROM verse WHERE rowid > ? ORDER BY rowid");
    if (!readBack)
        return fail(readBack.error());
    Status failed;
    const StreamedVerseRows::NextBatch next = [&]() -> Result<SqliteStatement*> {
        std::optional<ParsedBook> book = feed.next();
        if (!book)
            return nullptr;
        auto before = lastVerseRowid(c);
        if (before)
            failed = insertBook(c, versionId, *book, int(handed.size()));
        else
            failed = fail(before.error());
        if (!failed)
            return fail(failed.error());
        handed.append(std::move(*book));
        (*readBack)->reset();
        (*readBack)->bind(1, *before);
        return *readBack;
    };
    auto indexed
        = c.prepare(QStringLiteral("INSERT INTO verse_fts(rowid, text) SELECT id, text FROM streamed_verses(?)"));
    if (!indexed)
        return fail(indexed.error());
    StreamedVerseRows::bind(*indexed, 1, next);
    const BareInserts bare(c);
    Status done = indexed->run();
    (*readBack)->reset();
    // The book's own failure says more than the statement's that read it.
    if (!failed)
        return failed;
    return done;
}

} // namespace

Status ScriptureRepository::save(
    const VersionRecord& record, const ParsedVersion& parsed, const std::atomic_bool* cancel) const
{
    return m_database->writer().write([&](SqliteConnection& c) -> Status {
        const SqliteConnection::CancelScope cancelScope(c, cancel);
        const LargePageCache cache(c);
        if (auto deleted = deleteContent(c, record.id); !deleted)
            return deleted;
        if (auto persisted = persist(c, record); !persisted)
            return persisted;
        if (auto registered = ParsedVerseRows::registerOn(c); !registered)
            return registered;
        if (auto inserted = insertBooks(c, record.id, parsed.books); !inserted)
            return inserted;
        return indexVerses(c, record.id);
    });
}

Status ScriptureRepository::save(const VersionRecord& provisional, ParsedBookFeed& feed,
    const std::function<Result<VersionRecord>(const ParsedVersion&)>& complete, const std::atomic_bool* cancel) const
{
    return m_database->writer().write([&](SqliteConnection& c) -> Status {
        const SqliteConnection::CancelScope cancelScope(c, cancel);
        const LargePageCache cache(c);
        if (auto deleted = deleteContent(c, provisional.id); !deleted)
            return deleted;
        // The verses need their version row; the whole record replaces it at the end.
        if (auto persisted = persist(c, provisional); !persisted)
            return persisted;
        if (auto registered = ParsedVerseRows::registerOn(c); !registered)
            return registered;
        auto last = lastVerseRowid(c);
        if (!last)
            return fail(last.error());
        if (auto begun = c.exec(QStringLiteral("SAVEPOINT handed_books")); !begun)
            return begun;
        QList<ParsedBook> handed;
        const bool streamed = *last < kStreamedRowidLimit;
        if (streamed) {
            if (auto indexed = insertAndIndexStreamed(c, provisional.id, feed, handed); !indexed)
                return indexed;
        } else {
            // The whole version goes in below, as save() puts it.
            while (feed.next()) { }
        }
        const ParsedVersion* parsed = feed.version();
        if (!parsed)
            return fail(QStringLiteral("The version was not parsed to the end."));
        // The parser hands over what it expects to keep; should its last word differ, its books go in again.
        if (!streamed || handed != parsed->books) {
            if (auto undone = c.exec(QStringLiteral("ROLLBACK TO handed_books")); !undone)
                return undone;
            if (auto inserted = insertBooks(c, provisional.id, parsed->books); !inserted)
                return inserted;
            if (auto indexed = indexVerses(c, provisional.id); !indexed)
                return indexed;
        }
        if (auto released = c.exec(QStringLiteral("RELEASE handed_books")); !released)
            return released;
        // Dropped while the parser still holds the same books, so that freeing them falls to it and not to this
        // thread, which the commit waits for.
        handed.clear();
        auto record = complete(*parsed);
        feed.release();
        if (!record)
            return fail(record.error());
        return persist(c, *record);
    });
}

Result<bool> ScriptureRepository::remove(const QString& versionId) const
{
    return m_database->writer().write([&](SqliteConnection& c) -> Result<bool> {
        auto statement = c.prepare(QStringLiteral("DELETE FROM version WHERE id = ?"));
        if (!statement)
            return fail(statement.error());
        if (auto done = statement->bindAll(versionId).run(); !done)
            return fail(done.error());
        return c.changes() > 0;
    });
}
