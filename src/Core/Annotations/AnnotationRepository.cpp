/*
 * Stores and reads highlights, notes and favorites through the database's writer, with the SQL of
 * each operation inside a read or write callback. The changing methods pass their result through
 * announced(), which tells the rest of the application only when the write succeeded. Rows are
 * read by column position, so the column lists, the read functions and the order of bound values
 * must be changed together. Failures come back as a Result or Status, except in readerPayload(),
 * which shows a failed read as an empty list.
 */
#include "Core/Annotations/AnnotationRepository.h"

#include "Core/Annotations/HighlightMerge.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqlDate.h"
#include "Core/Support/AppNotifications.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace {

// The position in this list is the index readRanged() uses and the order in which insertRanged()
// binds: id is 0, the text field 6, updatedAt 8.
const char* const kHighlightColumns
    = "id, bookId, chapter, verseStart, chapterEnd, verseEnd, color, createdAt, updatedAt";
const char* const kNoteColumns
    = "id, bookId, chapter, verseStart, chapterEnd, verseEnd, markdown, createdAt, updatedAt";
// readFavorite() and the insert in toggleFavorite() depend on this order.
const char* const kFavoriteColumns = "id, bookId, chapter, label, sortOrder, createdAt";

// Serves both tables because their columns differ only at index 6, whose target member the caller
// names.
template <typename R> R readRanged(const SqliteStatement& row, QString R::*text)
{
    R record;
    record.id = row.text(0);
    record.bookId = row.text(1);
    record.chapter = row.int64(2);
    record.verseStart = row.int64(3);
    record.chapterEnd = row.int64(4);
    record.verseEnd = row.int64(5);
    record.*text = row.text(6);
    record.createdAt = SqlDate::parse(row.text(7));
    record.updatedAt = SqlDate::parse(row.text(8));
    return record;
}

Highlight readHighlight(const SqliteStatement& row)
{
    return readRanged<Highlight>(row, &Highlight::color);
}

VerseNote readNote(const SqliteStatement& row)
{
    return readRanged<VerseNote>(row, &VerseNote::markdown);
}

Favorite readFavorite(const SqliteStatement& row)
{
    Favorite favorite;
    favorite.id = row.text(0);
    favorite.bookId = row.text(1);
    favorite.chapter = row.int64(2);
    // The label column may be NULL, as toggleFavorite() leaves it, so it is read as an optional.
    favorite.label = row.optionalText(3);
    favorite.sortOrder = row.int64(4);
    favorite.createdAt = SqlDate::parse(row.text(5));
    return favorite;
}

// The table and column names are spliced into the SQL, since names cannot be bound; they must stay
// constants of this file. The values are all bound. Any record type other than Highlight gets the
// note columns.
template <typename R> Status insertRanged(SqliteConnection& db, const char* table, const R& record, const QString& text)
{
    auto statement = db.prepare(
        QStringLiteral("INSERT INTO %1(%2) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(QLatin1String(table), QLatin1String(std::is_same_v<R, Highlight> ? kHighlightColumns : kNoteColumns)));
    if (!statement)
        return fail(statement.error());
    return statement
        ->bindAll(record.id, record.bookId, record.chapter, record.verseStart, record.chapterEnd, record.verseEnd, text,
            SqlDate::format(record.createdAt), SqlDate::format(record.updatedAt))
        .run();
}

// Prepares the SQL, binds the arguments to its question marks in list order and turns each row
// into a record with read. An error while stepping discards the rows gathered so far.
template <typename R, typename Read>
Result<QList<R>> readAll(SqliteConnection& db, const QString& sql, const QList<QString>& arguments, Read read)
{
    auto statement = db.prepare(sql);
    if (!statement)
        return fail(statement.error());
    // SQLite numbers its parameters from 1, the list from 0.
    for (qsizetype i = 0; i < arguments.size(); ++i)
        statement->bind(int(i + 1), arguments[i]);
    QList<R> out;
    if (Status s = statement->forEachRow([&] { out.append(read(*statement)); }); !s)
        return fail(s.error());
    return out;
}

// Rows of the listed books that reach into one of the listed chapters.
template <typename R, typename Read>
Result<QList<R>> inChapters(const DatabaseWriter& constWriter, const char* table, const char* columns,
    const char* order, const QList<ChapterRef>& chapters, Read read)
{
    // Without chapters there is nothing to look for, and chapters.first() below needs at least one
    // entry.
    if (chapters.isEmpty())
        return QList<R>();
    // Each book is listed once, however many of its chapters are asked for, and gets one question
    // mark in the IN list.
    QList<QString> books;
    for (const ChapterRef& chapter : chapters) {
        if (!books.contains(chapter.bookId))
            books.append(chapter.bookId);
    }
    QStringList marks;
    for (qsizetype i = 0; i < books.size(); ++i)
        marks.append(QStringLiteral("?"));
    // A row starting after the last chapter or ending before the first cannot cover one: the index skips them.
    qint64 firstChapter = chapters.first().chapter;
    qint64 lastChapter = firstChapter;
    for (const ChapterRef& chapter : chapters) {
        firstChapter = std::min(firstChapter, chapter.chapter);
        lastChapter = std::max(lastChapter, chapter.chapter);
    }
    // The order text follows the last number directly, so it must be empty or begin with a space.
    // The chapter bounds span all the books together: asking for chapter 3 of one book and 20 of
    // another fetches rows touching 3 to 20 in both, which the loop below narrows down.
    const QString sql
        = QStringLiteral("SELECT %1 FROM %2 WHERE bookId IN (%3) AND chapter <= %4 AND chapterEnd >= %5%6")
              .arg(QLatin1String(columns), QLatin1String(table), marks.join(QLatin1Char(',')))
              .arg(lastChapter)
              .arg(firstChapter)
              .arg(QLatin1String(order));
    // The repository's const methods reach this with a const writer, while read() is called on a
    // mutable one. The callback runs nothing but the SELECT.
    auto& writer = const_cast<DatabaseWriter&>(constWriter);
    auto rows = writer.read([&](SqliteConnection& db) { return readAll<R>(db, sql, books, read); });
    if (!rows)
        return fail(rows.error());
    QList<R> kept;
    for (const R& row : *rows) {
        // Keeps a row only when a requested chapter of its own book lies within it. A row from
        // chapter 3 to 5 is kept for chapter 4, but not when only 2 and 6 were asked for. The
        // order of the query is preserved.
        const bool covered = std::any_of(chapters.begin(), chapters.end(), [&](const ChapterRef& c) {
            return c.bookId == row.bookId && row.chapter <= c.chapter && c.chapter <= row.chapterEnd;
        });
        if (covered)
            kept.append(row);
    }
    return kept;
}

// An id that matches no row is no error in SQL: the DELETE simply removes nothing.
Status deleteById(DatabaseWriter& writer, const char* table, const QString& id)
{
    return writer.write([&](SqliteConnection& db) -> Status {
        auto statement = db.prepare(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(QLatin1String(table)));
        if (!statement)
            return fail(statement.error());
        return statement->bindAll(id).run();
    });
}

} // namespace

// The repository shares ownership of the database, so the database lives at least as long as the
// repository does.
AnnotationRepository::AnnotationRepository(std::shared_ptr<AppDatabase> database, Canon canon)
    : m_database(std::move(database))
    , m_canon(std::move(canon))
{
}

// Passes the result on unchanged after posting the notification. What counts is whether the
// operation succeeded, not whether it altered a row: toggleFavorite() returning a false value is a
// success and is announced as well.
template <typename T> T AnnotationRepository::announced(T result) const
{
    if (result.ok())
        AppNotifications::postAnnotationsChanged();
    return result;
}

QDateTime AnnotationRepository::now() const
{
    // A clock set in m_clock replaces the system time. Whatever time zone it answers in, the value
    // returned below is in UTC.
    const QDateTime time = m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
    // Stored to whole milliseconds: keep the value a caller gets equal to the one read back.
    return QDateTime::fromMSecsSinceEpoch(time.toMSecsSinceEpoch(), Qt::UTC);
}

// Applies a colour to a range, or takes the colour off when none is given. HighlightMerge::plan
// decides which stored rows go and which new ones come; this method only fetches the candidates
// and carries out the plan. For a range over chapters 3 to 4 the candidates start in chapter 5 or
// earlier and reach chapter 2 or later.
Status AnnotationRepository::setHighlight(const VerseRange& range, std::optional<HighlightColor> color) const
{
    const QDateTime time = now();
    return announced(m_database->writer().write([&](SqliteConnection& db) -> Status {
        // Only rows reaching into the chapters before, of or after the range can touch it; a row whose end
        // precedes its start covers its first chapter only.
        auto existing = readAll<Highlight>(db,
            QStringLiteral("SELECT %1 FROM highlight WHERE bookId = ? AND chapter <= %2 "
                           "AND max(chapter, chapterEnd) >= %3")
                .arg(QLatin1String(kHighlightColumns))
                .arg(std::max(range.chapter, range.chapterEnd) + 1)
                .arg(range.chapter - 1),
            { range.bookId }, readHighlight);
        if (!existing)
            return fail(existing.error());
        const HighlightMerge::Plan plan
            = HighlightMerge::plan(m_canon, *existing, range, color, time, [] { return AnnotationIds::make(); });
        // The old rows go first, so they never stand in the table together with the rows that
        // replace them.
        for (const QString& id : plan.removedIds) {
            auto statement = db.cached("DELETE FROM highlight WHERE id = ?");
            if (!statement)
                return fail(statement.error());
            // An error ends the callback at once: the remaining rows are not tried and no change
            // is announced.
            if (Status s = (*statement)->bindAll(id).run(); !s)
                return s;
        }
        for (const Highlight& row : plan.inserts) {
            if (Status s = insertRanged(db, "highlight", row, row.color); !s)
                return s;
        }
        return {};
    }));
}

// The query has no ORDER BY, so callers must not rely on the order of the rows.
Result<QList<Highlight>> AnnotationRepository::highlights(const QList<ChapterRef>& chapters) const
{
    return inChapters<Highlight>(m_database->writer(), "highlight", kHighlightColumns, "", chapters, readHighlight);
}

Result<QList<Highlight>> AnnotationRepository::allHighlights() const
{
    return m_database->writer().read([&](SqliteConnection& db) {
        return readAll<Highlight>(
            db, QStringLiteral("SELECT %1 FROM highlight").arg(QLatin1String(kHighlightColumns)), {}, readHighlight);
    });
}

Status AnnotationRepository::deleteHighlight(const QString& id) const
{
    return announced(deleteById(m_database->writer(), "highlight", id));
}

// Updates the note with the given id or creates one. For an existing note only the text and
// updatedAt change: it keeps its stored position and range is ignored. Without an id, or with one
// that is not stored, a new note is inserted at range.
Result<VerseNote> AnnotationRepository::saveNote(
    const std::optional<QString>& id, const VerseRange& range, const QString& markdown) const
{
    const QDateTime time = now();
    return announced(m_database->writer().write([&](SqliteConnection& db) -> Result<VerseNote> {
        if (id) {
            auto found = readAll<VerseNote>(db,
                QStringLiteral("SELECT %1 FROM verse_note WHERE id = ?").arg(QLatin1String(kNoteColumns)), { *id },
                readNote);
            if (!found)
                return fail(found.error());
            if (!found->isEmpty()) {
                // Starting from the stored row keeps its position and createdAt, which the UPDATE
                // below writes back as they were.
                VerseNote note = found->first();
                note.markdown = markdown;
                note.updatedAt = time;
                auto statement = db.prepare(QStringLiteral(
                    "UPDATE verse_note SET bookId = ?, chapter = ?, verseStart = ?, chapterEnd = ?, verseEnd = ?, "
                    "markdown = ?, createdAt = ?, updatedAt = ? WHERE id = ?"));
                if (!statement)
                    return fail(statement.error());
                // The values follow the order of the SET list, with the id last for the WHERE
                // clause.
                Status s
                    = statement
                          ->bindAll(note.bookId, note.chapter, note.verseStart, note.chapterEnd, note.verseEnd,
                              note.markdown, SqlDate::format(note.createdAt), SqlDate::format(note.updatedAt), note.id)
                          .run();
                if (!s)
                    return fail(s.error());
                return note;
            }
        }
        VerseNote note;
        // An id that was given but not found is kept, so the caller can go on using it for the
        // note.
        note.id = id ? *id : AnnotationIds::make();
        note.bookId = range.bookId;
        note.chapter = range.chapter;
        note.verseStart = range.verseStart;
        note.chapterEnd = range.chapterEnd;
        note.verseEnd = range.verseEnd;
        note.markdown = markdown;
        note.createdAt = time;
        note.updatedAt = time;
        if (Status s = insertRanged(db, "verse_note", note, note.markdown); !s)
            return fail(s.error());
        return note;
    }));
}

Result<std::optional<VerseNote>> AnnotationRepository::note(const QString& id) const
{
    auto rows = m_database->writer().read([&](SqliteConnection& db) {
        return readAll<VerseNote>(db,
            QStringLiteral("SELECT %1 FROM verse_note WHERE id = ?").arg(QLatin1String(kNoteColumns)), { id },
            readNote);
    });
    if (!rows)
        return fail(rows.error());
    // No matching row is a success with an empty optional, distinct from the error returned above.
    return rows->isEmpty() ? std::nullopt : std::optional(rows->first());
}

// Finds a note whose five position fields all equal the given range; one on verses 1 to 3 is not
// found by asking for 1 to 2. Should several notes share the range, which of them is returned is
// not defined, because the query sets no order.
Result<std::optional<VerseNote>> AnnotationRepository::note(const VerseRange& exactly) const
{
    auto rows = m_database->writer().read([&](SqliteConnection& db) -> Result<QList<VerseNote>> {
        auto statement = db.prepare(QStringLiteral("SELECT %1 FROM verse_note WHERE bookId = ? AND chapter = ? AND "
                                                   "verseStart = ? AND chapterEnd = ? AND verseEnd = ? LIMIT 1")
                                        .arg(QLatin1String(kNoteColumns)));
        if (!statement)
            return fail(statement.error());
        // These values must stay in the order of the conditions in the WHERE clause.
        statement->bindAll(exactly.bookId, exactly.chapter, exactly.verseStart, exactly.chapterEnd, exactly.verseEnd);
        QList<VerseNote> out;
        if (Status s = statement->forEachRow([&] { out.append(readNote(*statement)); }); !s)
            return fail(s.error());
        return out;
    });
    if (!rows)
        return fail(rows.error());
    return rows->isEmpty() ? std::nullopt : std::optional(rows->first());
}

Result<QList<VerseNote>> AnnotationRepository::notes(const QList<ChapterRef>& chapters) const
{
    // The sort does not include the book, so with several books their notes come mixed by chapter
    // number.
    return inChapters<VerseNote>(
        m_database->writer(), "verse_note", kNoteColumns, " ORDER BY chapter, verseStart", chapters, readNote);
}

Result<QList<Highlight>> AnnotationRepository::highlightsOfBook(const QString& bookId) const
{
    return m_database->writer().read([&](SqliteConnection& db) {
        // The rowid settles ties between highlights that start at the same verse, which keeps the
        // order the same from one read to the next.
        return readAll<Highlight>(db,
            QStringLiteral("SELECT %1 FROM highlight WHERE bookId = ? ORDER BY chapter, verseStart, rowid")
                .arg(QLatin1String(kHighlightColumns)),
            { bookId }, readHighlight);
    });
}

Result<QList<VerseNote>> AnnotationRepository::notesOfBook(const QString& bookId) const
{
    return m_database->writer().read([&](SqliteConnection& db) {
        return readAll<VerseNote>(db,
            QStringLiteral("SELECT %1 FROM verse_note WHERE bookId = ? ORDER BY chapter, verseStart, rowid")
                .arg(QLatin1String(kNoteColumns)),
            { bookId }, readNote);
    });
}

Result<QList<VerseNote>> AnnotationRepository::allNotes() const
{
    return m_database->writer().read([&](SqliteConnection& db) {
        return readAll<VerseNote>(
            db, QStringLiteral("SELECT %1 FROM verse_note").arg(QLatin1String(kNoteColumns)), {}, readNote);
    });
}

Status AnnotationRepository::deleteNote(const QString& id) const
{
    return announced(deleteById(m_database->writer(), "verse_note", id));
}

Result<QList<Favorite>> AnnotationRepository::favorites() const
{
    return m_database->writer().read([&](SqliteConnection& db) {
        // Favorites with equal sortOrder, which reorderFavorites() can leave behind when given a
        // partial list, come in order of creation.
        return readAll<Favorite>(db,
            QStringLiteral("SELECT %1 FROM favorite ORDER BY sortOrder, createdAt")
                .arg(QLatin1String(kFavoriteColumns)),
            {}, readFavorite);
    });
}

Result<std::optional<Favorite>> AnnotationRepository::favorite(const ChapterRef& chapter) const
{
    auto rows = m_database->writer().read([&](SqliteConnection& db) -> Result<QList<Favorite>> {
        auto statement = db.prepare(QStringLiteral("SELECT %1 FROM favorite WHERE bookId = ? AND chapter = ? LIMIT 1")
                                        .arg(QLatin1String(kFavoriteColumns)));
        if (!statement)
            return fail(statement.error());
        statement->bindAll(chapter.bookId, chapter.chapter);
        QList<Favorite> out;
        if (Status s = statement->forEachRow([&] { out.append(readFavorite(*statement)); }); !s)
            return fail(s.error());
        return out;
    });
    if (!rows)
        return fail(rows.error());
    return rows->isEmpty() ? std::nullopt : std::optional(rows->first());
}

// Removes the chapter's favorite if there is one and returns false; otherwise adds one at the end
// of the list and returns true. The lookup and the change share one write callback.
Result<bool> AnnotationRepository::toggleFavorite(const ChapterRef& chapter) const
{
    const QDateTime time = now();
    return announced(m_database->writer().write([&](SqliteConnection& db) -> Result<bool> {
        auto find = db.prepare(QStringLiteral("SELECT id FROM favorite WHERE bookId = ? AND chapter = ? LIMIT 1"));
        if (!find)
            return fail(find.error());
        find->bindAll(chapter.bookId, chapter.chapter);
        auto row = find->step();
        if (!row)
            return fail(row.error());
        // The outer result tells whether the step worked, the inner value whether a row was found.
        if (*row) {
            // The id is taken while the lookup still stands on its row.
            const QString id = find->text(0);
            auto remove = db.prepare(QStringLiteral("DELETE FROM favorite WHERE id = ?"));
            if (!remove)
                return fail(remove.error());
            if (Status s = remove->bindAll(id).run(); !s)
                return fail(s.error());
            return false;
        }
        auto max = db.prepare(QStringLiteral("SELECT max(sortOrder) FROM favorite"));
        if (!max)
            return fail(max.error());
        auto maxRow = max->step();
        if (!maxRow)
            return fail(maxRow.error());
        // max() over an empty table still yields one row, holding NULL, so the NULL test is what
        // detects the first favorite and gives it 1. With stored orders 0, 1 and 2 the next is 3.
        const qint64 next = (*maxRow && !max->isNull(0)) ? max->int64(0) + 1 : 1;
        auto insert = db.prepare(
            QStringLiteral("INSERT INTO favorite(%1) VALUES (?, ?, ?, ?, ?, ?)").arg(QLatin1String(kFavoriteColumns)));
        if (!insert)
            return fail(insert.error());
        // The nullptr stands in the label's place: a new favorite has none until renameFavorite()
        // sets one.
        Status s = insert
                       ->bindAll(
                           AnnotationIds::make(), chapter.bookId, chapter.chapter, nullptr, next, SqlDate::format(time))
                       .run();
        if (!s)
            return fail(s.error());
        return true;
    }));
}

Status AnnotationRepository::renameFavorite(const QString& id, const QString& label) const
{
    return announced(m_database->writer().write([&](SqliteConnection& db) -> Status {
        auto statement = db.prepare(QStringLiteral("UPDATE favorite SET label = ? WHERE id = ?"));
        if (!statement)
            return fail(statement.error());
        // An empty label is stored as NULL, so clearing the name brings the favorite back to the
        // state in which toggleFavorite() creates it.
        if (label.isEmpty())
            statement->bind(1, nullptr);
        else
            statement->bind(1, label);
        return statement->bind(2, id).run();
    }));
}

// Gives each favorite its position in ids, counted from 0: for B, A the result is B 0 and A 1.
// Favorites not in the list keep their old number and may then tie with a listed one, and an
// unknown id changes nothing.
Status AnnotationRepository::reorderFavorites(const QStringList& ids) const
{
    return announced(m_database->writer().write([&](SqliteConnection& db) -> Status {
        for (qsizetype i = 0; i < ids.size(); ++i) {
            // The same SQL runs once per id, so the loop takes the statement from the connection's
            // cache and binds new values each time.
            auto statement = db.cached("UPDATE favorite SET sortOrder = ? WHERE id = ?");
            if (!statement)
                return fail(statement.error());
            if (Status s = (*statement)->bindAll(qint64(i), ids[i]).run(); !s)
                return s;
        }
        return {};
    }));
}

Status AnnotationRepository::deleteFavorite(const QString& id) const
{
    return announced(deleteById(m_database->writer(), "favorite", id));
}

// Builds the JSON object with the highlights and notes that touch the given chapters. The method
// has no way to report an error, so a failed read gives an empty array for its kind while the
// other is still filled.
QJsonObject AnnotationRepository::readerPayload(const QList<ChapterRef>& chapters) const
{
    const QHash<QString, QString> noNames;
    QJsonArray highlightEntries;
    auto highlightRows = highlights(chapters);
    // The conditional expression yields a temporary list, which the loop keeps alive until it
    // ends.
    for (const Highlight& h : highlightRows ? *highlightRows : QList<Highlight>()) {
        highlightEntries.append(QJsonObject {
            { QStringLiteral("id"), h.id },
            { QStringLiteral("start"), VerseRef { h.bookId, h.chapter, h.verseStart }.description() },
            { QStringLiteral("end"), VerseRef { h.bookId, h.chapterEnd, h.verseEnd }.description() },
            { QStringLiteral("color"), h.color },
            { QStringLiteral("label"), h.range().label(m_canon, noNames) },
        });
    }
    QJsonArray noteEntries;
    auto noteRows = notes(chapters);
    for (const VerseNote& n : noteRows ? *noteRows : QList<VerseNote>()) {
        // The note's markdown is left out of the entry; its id is what leads back to the full text
        // through note().
        noteEntries.append(QJsonObject {
            { QStringLiteral("id"), n.id },
            { QStringLiteral("start"), VerseRef { n.bookId, n.chapter, n.verseStart }.description() },
            { QStringLiteral("end"), VerseRef { n.bookId, n.chapterEnd, n.verseEnd }.description() },
            { QStringLiteral("label"), n.range().label(m_canon, noNames) },
        });
    }
    return QJsonObject { { QStringLiteral("highlights"), highlightEntries }, { QStringLiteral("notes"), noteEntries } };
}
