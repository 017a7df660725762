#pragma once

#include "Core/Store/NoteHit.h"
#include "Core/Store/ScriptureHit.h"
#include "Core/Store/SearchScope.h"
#include "Core/Support/Result.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppDatabase;
class Canon;
class SqliteConnection;
class FtsTokenizer;
class VerseSearchIndex;
struct FtsPhrase;

// Full-text searches over verse_fts and notes_fts with the query language users type. Scripture hits come back
// in canonical order; ranking, counting and snippets are left to FTS5.
class SearchRepository
{
public:
    struct ScriptureResult
    {
        std::vector<ScriptureHit> hits;
        qint64 total = 0;
        // Asked to count later and more verses match than were ranked: total is only a lower bound.
        bool totalPending = false;
        // Answered from the in-memory verse index rather than by FTS5.
        bool fromMemory = false;
    };
    // The statements of one scripture search, exposed so that tests can check how SQLite plans them.
    struct ScriptureStatements
    {
        QString count;
        QString hits;
        // The first and last verse row the versions and scope hold; with rowRange, count and hits take them as
        // their two last arguments.
        QString bounds;
    };

    SearchRepository(std::shared_ptr<AppDatabase> database, const Canon& canon);

    // Whether scripture searches answer from the library's in-memory verse index once it is ready for the
    // snapshot they read (the default). Its results are FTS5's; off, every search asks FTS5.
    void setMemoryIndexAllowed(bool allowed) { m_memoryIndexAllowed = allowed; }
    // For tests: called when a search the index could answer is about to ask FTS5 while the index is not ready.
    void setBeforeFts5DuringBuild(std::function<void()> hook) { m_beforeFts5DuringBuild = std::move(hook); }

    // The MATCH expression for the user's text, or absent when it holds nothing searchable.
    static std::optional<QString> ftsQuery(const QString& text, bool wholeWord);

    // cancel, when given and set, stops the search within milliseconds with an error that isInterrupted().
    // countLater leaves a count of many matches to countScripture(), so the hits can be shown first.
    Result<ScriptureResult> searchScripture(const QString& text, const QStringList& versionIds,
        const SearchScope& scope, bool wholeWord, int limit, const std::atomic<bool>* cancel = nullptr,
        bool countLater = false) const;
    // The number of verses that match, as searchScripture's total.
    Result<qint64> countScripture(const QString& text, const QStringList& versionIds, const SearchScope& scope,
        bool wholeWord, const std::atomic<bool>* cancel = nullptr) const;
    // kinds absent: every kind; an empty set finds nothing.
    Result<std::vector<NoteHit>> searchNotes(const QString& text, const std::optional<QSet<QString>>& kinds,
        bool wholeWord, int limit, const std::atomic<bool>* cancel = nullptr) const;

    // Each phrase's rows with a hit in the whole table, as bm25 counts them for a part of the verse index to rank
    // by (a count of half the table's rows or more may stand for a larger one, since bm25 weighs them alike).
    static Result<std::vector<qint64>> tableHits(
        SqliteConnection& c, const VerseSearchIndex& part, const std::vector<FtsPhrase>& phrases);
    static ScriptureStatements scriptureStatements(
        qsizetype versionCount, std::optional<qsizetype> bookCount, bool chapter, int limit, bool rowRange = false);
    static QString notesStatement(std::optional<qsizetype> kindCount);
    // The first and last verse row of one version.
    static QString versionBoundsStatement();

private:
    struct ScriptureQuery;
    std::optional<ScriptureQuery> scriptureQuery(
        const QString& text, const QStringList& versionIds, const SearchScope& scope, bool wholeWord, int limit) const;
    // Bounds the query by the first and last verse row it may find.
    static Status narrow(SqliteConnection& c, ScriptureQuery& query);
    static Result<qint64> count(SqliteConnection& c, const ScriptureQuery& query);
    static Result<ScriptureResult> searchFts5(
        SqliteConnection& c, const ScriptureQuery& query, bool countLater, const std::atomic<bool>* cancel);
    // With tableHits, the index is a part that ranks by them.
    Result<ScriptureResult> searchInMemory(SqliteConnection& c, const VerseSearchIndex& index,
        const FtsTokenizer& tokenizer, const std::vector<FtsPhrase>& phrases, const QStringList& versionIds,
        const SearchScope& scope, int limit, const std::atomic<bool>* cancel,
        const std::vector<qint64>* tableHits = nullptr) const;
    // The positions of the hits in canonical order: the book's place in the canon (unknown books last), chapter,
    // verse, version id; hits that tie on every key keep their order.
    std::vector<size_t> canonicalOrder(const std::vector<ScriptureHit>& hits) const;
    // The hits in canonical order; hits that tie on every key keep their order.
    void sortCanonically(std::vector<ScriptureHit>& hits) const;

    std::shared_ptr<AppDatabase> m_database;
    const Canon* m_canon;
    bool m_memoryIndexAllowed = true;
    std::function<void()> m_beforeFts5DuringBuild;
};
