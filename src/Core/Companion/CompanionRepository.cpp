/*
 * Stores companion stories in two tables, companion_section for the titles and texts and
 * companion_ref for the chapter spans, and reads them back. save replaces all of an edition's rows
 * in one write. Listing reads the spans first and joins them to the sections in memory, while the
 * text of a story is fetched separately by version id and index. The chapter search finds matching
 * pairs of version and index, then takes the full summaries from the listing. Values are checked
 * for their stored type before they are used.
 */
#include "Core/Companion/CompanionRepository.h"

#include "Core/Canon/ChapterRef.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Store/UnreadableRows.h"

#include <QHash>
#include <QSet>

#include <sqlite3.h>

namespace {

// The schema declares these columns NOT NULL with INTEGER or TEXT affinity; anything else is a damaged row.
Status checkTypes(
    const SqliteStatement& statement, std::initializer_list<int> integers, std::initializer_list<int> texts)
{
    // The check has to run before the values are read: SQLite converts a column on access, and its
    // reported type is undefined after a conversion. A NULL fails here too, since its type is
    // neither INTEGER nor TEXT.
    for (int column : integers) {
        if (sqlite3_column_type(statement.handle(), column) != SQLITE_INTEGER)
            return fail(QStringLiteral("A companion row holds a value of the wrong type."));
    }
    for (int column : texts) {
        if (sqlite3_column_type(statement.handle(), column) != SQLITE_TEXT)
            return fail(QStringLiteral("A companion row holds a value of the wrong type."));
    }
    return {};
}

// Joins in memory instead of in SQL: the spans are gathered by section index in a first query, and
// the second query picks them up for each section. That way a section with several spans still
// comes back as a single row.
Result<QList<CompanionRepository::SectionSummary>> readSummaries(SqliteConnection& c, const QString& versionId)
{
    QHash<qint64, QList<PassageSpan>> spans;
    {
        auto statement = c.prepare(QStringLiteral("SELECT sectionIdx, bookId, chapterStart, chapterEnd "
                                                  "FROM companion_ref WHERE versionId = ? ORDER BY rowid"));
        if (!statement)
            return fail(statement.error());
        statement->bindAll(versionId);
        Status read = UnreadableRows::forEach(
            *statement, QStringLiteral("companion_ref"),
            [&]() -> Status {
                // The failed check is returned as the row's status before anything is stored, so a
                // damaged row leaves no half-read span in the hash.
                if (auto typed = checkTypes(*statement, { 0, 2, 3 }, { 1 }); !typed)
                    return typed;
                // The index operator creates the section's list on first use. Rows arrive by
                // rowid, the order in which save inserted them, so the spans of a section keep
                // their order.
                spans[statement->int64(0)].append(
                    PassageSpan { statement->text(1), statement->integer(2), statement->integer(3) });
                return {};
            },
            [&] { return versionId; });
        if (!read)
            return fail(read.error());
    }
    auto statement = c.prepare(
        QStringLiteral("SELECT idx, groupTitle, title FROM companion_section WHERE versionId = ? ORDER BY idx"));
    if (!statement)
        return fail(statement.error());
    statement->bindAll(versionId);
    QList<CompanionRepository::SectionSummary> summaries;
    Status read = UnreadableRows::forEach(
        *statement, QStringLiteral("companion_section"),
        [&]() -> Status {
            if (auto typed = checkTypes(*statement, { 0 }, { 1, 2 }); !typed)
                return typed;
            const qint64 idx = statement->int64(0);
            // A section without spans gets an empty list from value. Spans whose section row does
            // not turn up here are simply not looked up.
            summaries.append({ versionId, int(idx), statement->text(1), statement->text(2), spans.value(idx) });
            return {};
        },
        [&] { return versionId; });
    if (!read)
        return fail(read.error());
    return summaries;
}

} // namespace

CompanionRepository::CompanionRepository(std::shared_ptr<AppDatabase> database)
    : m_database(std::move(database))
{
}

Status CompanionRepository::save(const VersionRecord& record, const QList<CompanionSection>& sections) const
{
    return m_database->writer().write([&](SqliteConnection& c) -> Status {
        // The cascade removes the old passages and the delete trigger their index entries.
        auto removed = c.prepare(QStringLiteral("DELETE FROM companion_section WHERE versionId = ?"));
        if (!removed)
            return fail(removed.error());
        // Every failed step returns at once, so no later statement runs after an error.
        if (auto done = removed->bindAll(record.id).run(); !done)
            return done;
        // The version row is written before the sections and spans that carry its id.
        if (auto persisted = ScriptureRepository::persist(c, record); !persisted)
            return persisted;

        auto insertSection = c.prepare(QStringLiteral("INSERT INTO companion_section(versionId, idx, groupTitle, "
                                                      "title, html, plainText) VALUES (?, ?, ?, ?, ?, ?)"));
        if (!insertSection)
            return fail(insertSection.error());
        auto insertRef = c.prepare(QStringLiteral("INSERT INTO companion_ref(versionId, sectionIdx, bookId, "
                                                  "chapterStart, chapterEnd) VALUES (?, ?, ?, ?, ?)"));
        if (!insertRef)
            return fail(insertRef.error());
        for (const CompanionSection& section : sections) {
            // Both insert statements are prepared once and reused. SQLite refuses to bind to a
            // statement that has been stepped and not reset, so each round starts with a reset; on
            // the first round it changes nothing.
            insertSection->reset();
            insertSection->bindAll(
                record.id, section.idx, section.groupTitle, section.title, section.html, section.plainText);
            if (auto done = insertSection->run(); !done)
                return done;
            // The spans are inserted in list order, which is what lets readSummaries restore that
            // order by rowid.
            for (const PassageSpan& span : section.spans) {
                insertRef->reset();
                insertRef->bindAll(record.id, section.idx, span.bookId, span.chapterStart, span.chapterEnd);
                if (auto done = insertRef->run(); !done)
                    return done;
            }
        }
        return {};
    });
}

Result<QList<CompanionRepository::SectionSummary>> CompanionRepository::sections(const QString& versionId) const
{
    return m_database->writer().read(
        [&](SqliteConnection& c) -> Result<QList<SectionSummary>> { return readSummaries(c, versionId); });
}

Result<std::optional<CompanionRepository::SectionText>> CompanionRepository::section(
    const QString& versionId, int idx) const
{
    return m_database->writer().read([&](SqliteConnection& c) -> Result<std::optional<SectionText>> {
        auto statement = c.prepare(
            QStringLiteral("SELECT html, plainText FROM companion_section WHERE versionId = ? AND idx = ?"));
        if (!statement)
            return fail(statement.error());
        statement->bindAll(versionId, idx);
        auto row = statement->step();
        if (!row)
            return fail(row.error());
        // A story that is not there is no failure: the caller gets an empty optional and can tell
        // it from a read error.
        if (!*row)
            return std::optional<SectionText>();
        // Here a value of the wrong type fails the whole call, since there is no other row to go
        // on with.
        if (auto typed = checkTypes(*statement, {}, { 0, 1 }); !typed)
            return fail(typed.error());
        return std::optional<SectionText>(SectionText { statement->text(0), statement->text(1) });
    });
}

Result<QList<CompanionRepository::SectionSummary>> CompanionRepository::sectionsCovering(
    const QList<ChapterRef>& chapters) const
{
    // Without chapters there is nothing to match, and the database is not touched.
    if (chapters.isEmpty())
        return QList<SectionSummary>();
    using Pair = std::pair<QString, qint64>;
    // A span covers a chapter when the chapter lies between its two ends, both included: the span
    // 6 to 9 matches chapter 7, as 6 <= 7 and 9 >= 7, and also 6 and 9 themselves. DISTINCT
    // removes doubles within one chapter only, as when two spans of a story both hold chapter 7;
    // doubles across chapters are removed further down.
    auto pairs = m_database->writer().read([&](SqliteConnection& c) -> Result<QList<Pair>> {
        auto statement = c.prepare(QStringLiteral("SELECT DISTINCT versionId, sectionIdx FROM companion_ref "
                                                  "WHERE bookId = ? AND chapterStart <= ? AND chapterEnd >= ?\n"
                                                  "ORDER BY versionId, sectionIdx"));
        if (!statement)
            return fail(statement.error());
        QList<Pair> found;
        // One query per chapter, in the order given, so the pairs of the first chapter come first
        // whatever their version id.
        for (const ChapterRef& chapter : chapters) {
            statement->reset();
            statement->bindAll(chapter.bookId, chapter.chapter, chapter.chapter);
            Status read = UnreadableRows::forEach(*statement, QStringLiteral("companion_ref"), [&]() -> Status {
                if (auto typed = checkTypes(*statement, { 1 }, { 0 }); !typed)
                    return typed;
                found.append({ statement->text(0), statement->int64(1) });
                return {};
            });
            if (!read)
                return fail(read.error());
        }
        return found;
    });
    // All pairs are collected and the read is over before sections is called below, so no read is
    // started inside another.
    if (!pairs)
        return fail(pairs.error());

    QList<SectionSummary> result;
    QSet<QString> seen;
    // Each edition's list is read once per call, in a read of its own.
    QHash<QString, QList<SectionSummary>> editions;
    for (const auto& [versionId, idx] : *pairs) {
        // The index holds no colon, so the last colon always parts the two and different pairs
        // cannot share a key, even when a version id contains one.
        const QString key = versionId + QLatin1Char(':') + QString::number(idx);
        if (seen.contains(key))
            continue;
        // Only the first sight of a story counts. For chapters 1 and 2, a story spanning both is
        // listed with chapter 1 and skipped when chapter 2 brings it up again.
        seen.insert(key);
        if (!editions.contains(versionId)) {
            // A failure for one edition fails the whole call; the summaries gathered so far are
            // dropped.
            auto summaries = sections(versionId);
            if (!summaries)
                return fail(summaries.error());
            editions.insert(versionId, std::move(summaries).value());
        }
        // A pair without a matching summary adds nothing. That can happen when the section row was
        // not readable or the edition changed between the two reads.
        for (const SectionSummary& summary : editions.value(versionId)) {
            if (summary.idx == idx) {
                result.append(summary);
                break;
            }
        }
    }
    return result;
}
