/*
 * Builds the library's tables and full-text indexes in named steps, each a function that passes a
 * list of SQL statements to one shared runner and stops at the first failure. Triggers on the
 * source tables keep two FTS5 indexes current: verse_fts, which reads its text back from verse,
 * and notes_fts, which stores its own copy of what notes, studies, favorites and companion
 * sections say. Later steps alter or replace what earlier ones created, so they work only in the
 * order in which migrator() registers them. Code that switches triggers off has to write the index
 * entries itself.
 */
#include "Core/Store/LibrarySchema.h"

#include <initializer_list>

namespace {

// Runs the statements in list order and returns the first error at once, with the rest not run.
// What succeeded before the failure is not undone here, so whether a step is all or nothing rests
// with the caller's transaction.
Status runAll(SqliteConnection& connection, std::initializer_list<const char*> statements)
{
    for (const char* sql : statements) {
        // One list entry may hold several statements separated by semicolons, as the notes trigger
        // blocks do, so the steps rely on exec() running the whole string and not just its first
        // statement.
        if (auto status = connection.exec(QString::fromUtf8(sql)); !status)
            return status;
    }
    return {};
}

// The base tables. Books, chapters and verses cascade from version, exchanges from ask_session,
// and references and asset links from study, so deleting the parent row clears them, provided the
// connection enforces foreign keys, which SQLite sets for each connection. Highlights, verse notes
// and favorites name a book and chapter but no version, so they stay when a version is deleted. A
// study's sourceSessionId is likewise a plain column, so the study outlives the session it names.
Status v1(SqliteConnection& c)
{
    // A table comes before the indexes and triggers on it, which cannot be created without it.
    // verse_fts holds terms but no text, so removing an entry takes the 'delete' command with the
    // exact old text, from which FTS5 works out the terms to drop; other text would leave stale
    // terms behind. Changing "in the beginning" to "at the beginning" removes in, the and
    // beginning for that rowid, then adds at, the and beginning. INSERT OR REPLACE on verse would
    // skip the delete trigger unless recursive_triggers is on, so replace rows by an explicit
    // delete or update.
    return runAll(c,
        {
            R"(CREATE TABLE version (
            id TEXT NOT NULL PRIMARY KEY,
            title TEXT NOT NULL,
            abbrev TEXT NOT NULL,
            language TEXT NOT NULL DEFAULT 'en',
            source TEXT NOT NULL,
            sourceId TEXT,
            license TEXT,
            versificationScheme TEXT NOT NULL DEFAULT 'kjv',
            verseLevel BOOLEAN NOT NULL DEFAULT 1,
            epubPath TEXT,
            contentHash TEXT,
            importedAt DATETIME,
            parserVersion INTEGER NOT NULL DEFAULT 0,
            importReport TEXT))",
            "CREATE INDEX version_on_contentHash ON version(contentHash)",
            R"(CREATE TABLE version_book (
            versionId TEXT NOT NULL REFERENCES version(id) ON DELETE CASCADE,
            bookId TEXT NOT NULL,
            nativeName TEXT NOT NULL,
            ordinal INTEGER NOT NULL,
            chapterCount INTEGER NOT NULL,
            PRIMARY KEY (versionId, bookId)))",
            R"(CREATE TABLE chapter (
            versionId TEXT NOT NULL REFERENCES version(id) ON DELETE CASCADE,
            bookId TEXT NOT NULL,
            chapter INTEGER NOT NULL,
            html TEXT NOT NULL,
            PRIMARY KEY (versionId, bookId, chapter)))",
            R"(CREATE TABLE verse (
            versionId TEXT NOT NULL REFERENCES version(id) ON DELETE CASCADE,
            bookId TEXT NOT NULL,
            chapter INTEGER NOT NULL,
            verse INTEGER NOT NULL,
            nativeChapter INTEGER NOT NULL,
            nativeVerse INTEGER NOT NULL,
            text TEXT NOT NULL,
            PRIMARY KEY (versionId, bookId, chapter, verse)))",
            "CREATE VIRTUAL TABLE verse_fts USING fts5(text, content='verse', content_rowid='rowid', "
            "tokenize='unicode61 remove_diacritics 2')",
            R"(CREATE TRIGGER verse_fts_after_insert AFTER INSERT ON verse BEGIN
            INSERT INTO verse_fts(rowid, text) VALUES (new.rowid, new.text);
        END)",
            R"(CREATE TRIGGER verse_fts_after_delete AFTER DELETE ON verse BEGIN
            INSERT INTO verse_fts(verse_fts, rowid, text) VALUES ('delete', old.rowid, old.text);
        END)",
            R"(CREATE TRIGGER verse_fts_after_update AFTER UPDATE ON verse BEGIN
            INSERT INTO verse_fts(verse_fts, rowid, text) VALUES ('delete', old.rowid, old.text);
            INSERT INTO verse_fts(rowid, text) VALUES (new.rowid, new.text);
        END)",
            "INSERT INTO verse_fts(verse_fts) VALUES ('rebuild')",
            R"(CREATE TABLE highlight (
            id TEXT NOT NULL PRIMARY KEY,
            bookId TEXT NOT NULL,
            chapter INTEGER NOT NULL,
            verseStart INTEGER NOT NULL,
            chapterEnd INTEGER NOT NULL,
            verseEnd INTEGER NOT NULL,
            color TEXT NOT NULL,
            createdAt DATETIME NOT NULL,
            updatedAt DATETIME NOT NULL))",
            "CREATE INDEX highlight_ref ON highlight(bookId, chapter)",
            R"(CREATE TABLE verse_note (
            id TEXT NOT NULL PRIMARY KEY,
            bookId TEXT NOT NULL,
            chapter INTEGER NOT NULL,
            verseStart INTEGER NOT NULL,
            chapterEnd INTEGER NOT NULL,
            verseEnd INTEGER NOT NULL,
            markdown TEXT NOT NULL,
            createdAt DATETIME NOT NULL,
            updatedAt DATETIME NOT NULL))",
            "CREATE INDEX verse_note_ref ON verse_note(bookId, chapter)",
            R"(CREATE TABLE favorite (
            id TEXT NOT NULL PRIMARY KEY,
            bookId TEXT NOT NULL,
            chapter INTEGER NOT NULL,
            label TEXT,
            sortOrder INTEGER NOT NULL DEFAULT 0,
            createdAt DATETIME NOT NULL))",
            R"(CREATE TABLE ask_session (
            id TEXT NOT NULL PRIMARY KEY,
            claudeSessionId TEXT,
            title TEXT,
            createdAt DATETIME NOT NULL,
            updatedAt DATETIME NOT NULL))",
            R"(CREATE TABLE ask_exchange (
            id TEXT NOT NULL PRIMARY KEY,
            sessionId TEXT NOT NULL REFERENCES ask_session(id) ON DELETE CASCADE,
            idx INTEGER NOT NULL,
            question TEXT NOT NULL,
            answerMarkdown TEXT NOT NULL DEFAULT '',
            contextJSON TEXT,
            createdAt DATETIME NOT NULL,
            status TEXT NOT NULL))",
            "CREATE INDEX ask_exchange_on_sessionId ON ask_exchange(sessionId)",
            R"(CREATE TABLE study (
            id TEXT NOT NULL PRIMARY KEY,
            title TEXT NOT NULL,
            question TEXT NOT NULL,
            answerMarkdown TEXT NOT NULL,
            userNotesMarkdown TEXT NOT NULL DEFAULT '',
            tags TEXT NOT NULL DEFAULT '[]',
            sourceSessionId TEXT,
            createdAt DATETIME NOT NULL,
            updatedAt DATETIME NOT NULL))",
            R"(CREATE TABLE study_ref (
            studyId TEXT NOT NULL REFERENCES study(id) ON DELETE CASCADE,
            bookId TEXT NOT NULL,
            chapter INTEGER NOT NULL,
            verseStart INTEGER,
            verseEnd INTEGER))",
            "CREATE INDEX study_ref_on_studyId ON study_ref(studyId)",
            "CREATE INDEX study_ref_chapter ON study_ref(bookId, chapter)",
            R"(CREATE TABLE asset (
            id TEXT NOT NULL PRIMARY KEY,
            filename TEXT NOT NULL,
            mime TEXT NOT NULL,
            sourceUrl TEXT,
            attribution TEXT,
            createdAt DATETIME NOT NULL))",
            R"(CREATE TABLE study_asset (
            studyId TEXT NOT NULL REFERENCES study(id) ON DELETE CASCADE,
            assetId TEXT NOT NULL REFERENCES asset(id) ON DELETE CASCADE,
            PRIMARY KEY (studyId, assetId)))",
            R"(CREATE VIRTUAL TABLE notes_fts USING fts5(kind UNINDEXED, refId UNINDEXED, title, body,
            tokenize = 'unicode61 remove_diacritics 2');
        CREATE TRIGGER verse_note_ai AFTER INSERT ON verse_note BEGIN
            INSERT INTO notes_fts(kind, refId, title, body) VALUES ('note', new.id, '', new.markdown);
        END;
        CREATE TRIGGER verse_note_au AFTER UPDATE ON verse_note BEGIN
            UPDATE notes_fts SET body = new.markdown WHERE kind = 'note' AND refId = new.id;
        END;
        CREATE TRIGGER verse_note_ad AFTER DELETE ON verse_note BEGIN
            DELETE FROM notes_fts WHERE kind = 'note' AND refId = old.id;
        END;
        CREATE TRIGGER study_ai AFTER INSERT ON study BEGIN
            INSERT INTO notes_fts(kind, refId, title, body) VALUES ('study', new.id, new.title,
                new.question || char(10) || new.answerMarkdown || char(10) || new.userNotesMarkdown || char(10) || new.tags);
        END;
        CREATE TRIGGER study_au AFTER UPDATE ON study BEGIN
            UPDATE notes_fts SET title = new.title,
                body = new.question || char(10) || new.answerMarkdown || char(10) || new.userNotesMarkdown || char(10) || new.tags
            WHERE kind = 'study' AND refId = new.id;
        END;
        CREATE TRIGGER study_ad AFTER DELETE ON study BEGIN
            DELETE FROM notes_fts WHERE kind = 'study' AND refId = old.id;
        END;
        CREATE TRIGGER favorite_ai AFTER INSERT ON favorite BEGIN
            INSERT INTO notes_fts(kind, refId, title, body) VALUES ('favorite', new.id, coalesce(new.label, ''), '');
        END;
        CREATE TRIGGER favorite_au AFTER UPDATE OF label ON favorite BEGIN
            UPDATE notes_fts SET title = coalesce(new.label, '') WHERE kind = 'favorite' AND refId = new.id;
        END;
        CREATE TRIGGER favorite_ad AFTER DELETE ON favorite BEGIN
            DELETE FROM notes_fts WHERE kind = 'favorite' AND refId = old.id;
        END;)",
            R"(CREATE TABLE setting (
            key TEXT NOT NULL PRIMARY KEY,
            value TEXT NOT NULL))",
        });
}

// Lets version hold companions beside Bibles. Rows already stored take the kind 'bible' from the
// default, which SQLite demands when a NOT NULL column is added. Deleting a version cascades in
// two stages, to its sections and from each section to its references; companion_ref has no key to
// version of its own, so a reference cannot exist without its section while foreign keys are
// enforced.
Status v2Companions(SqliteConnection& c)
{
    // Sections join the notes index under the kind 'story'. Their key has two parts while refId is
    // one column, so the parts are joined by a colon: section 3 of version abc becomes abc:3. The
    // insert and delete triggers must build that string alike, or a deleted section would stay
    // searchable. Rows removed by a cascade fire delete triggers too, so deleting the version also
    // clears its stories from notes_fts.
    return runAll(c,
        {
            "ALTER TABLE version ADD COLUMN kind TEXT NOT NULL DEFAULT 'bible'",
            R"(CREATE TABLE companion_section (
            versionId TEXT NOT NULL REFERENCES version(id) ON DELETE CASCADE,
            idx INTEGER NOT NULL,
            groupTitle TEXT NOT NULL DEFAULT '',
            title TEXT NOT NULL,
            html TEXT NOT NULL,
            plainText TEXT NOT NULL,
            PRIMARY KEY (versionId, idx)))",
            R"(CREATE TABLE companion_ref (
            versionId TEXT NOT NULL,
            sectionIdx INTEGER NOT NULL,
            bookId TEXT NOT NULL,
            chapterStart INTEGER NOT NULL,
            chapterEnd INTEGER NOT NULL,
            FOREIGN KEY (versionId, sectionIdx) REFERENCES companion_section(versionId, idx) ON DELETE CASCADE))",
            "CREATE INDEX companion_ref_book ON companion_ref(bookId, chapterStart, chapterEnd)",
            R"(CREATE TRIGGER companion_section_ai AFTER INSERT ON companion_section BEGIN
            INSERT INTO notes_fts(kind, refId, title, body)
            VALUES ('story', new.versionId || ':' || new.idx, new.title, new.plainText);
        END;
        CREATE TRIGGER companion_section_ad AFTER DELETE ON companion_section BEGIN
            DELETE FROM notes_fts WHERE kind = 'story' AND refId = old.versionId || ':' || old.idx;
        END;)",
        });
}

// Both columns are nullable and have no default, so exchanges stored before this step read NULL
// for them, and a reader has to tell that from a cost of zero. DOUBLE gives the column REAL
// affinity: a cost written as the integer 2 is kept as 2.0.
Status v3AskCost(SqliteConnection& c)
{
    return runAll(c,
        {
            "ALTER TABLE ask_exchange ADD COLUMN model TEXT",
            "ALTER TABLE ask_exchange ADD COLUMN costUSD DOUBLE",
        });
}

// The notes triggers of v1 and v2-companions found their row by kind and refId, columns FTS5 does not index, so
// every note, Study, favorite and story write scanned the whole notes index. notes_fts_owner names the owner of
// each notes_fts row under the row's own rowid (declared, so VACUUM keeps it), and the triggers find the row
// through its index instead. The existing rows keep their rowids and text.
Status v4NotesFtsOwner(SqliteConnection& c)
{
    // The existing rows are copied before the new triggers need them, and the old triggers are
    // dropped first because the new ones reuse their names. An insert writes the owner row first,
    // since that row supplies the id: if the highest is 41, a new note gets 42 in both tables. A
    // delete goes the other way round, because the notes_fts row is found through its owner; with
    // the owner gone first, the subquery would be empty and the text would stay searchable.
    // Updates change only the indexed text, so the pairing of ids holds.
    return runAll(c,
        {
            R"(CREATE TABLE notes_fts_owner (
            id INTEGER PRIMARY KEY,
            kind TEXT NOT NULL,
            refId TEXT NOT NULL))",
            "CREATE INDEX notes_fts_owner_key ON notes_fts_owner(kind, refId)",
            "INSERT INTO notes_fts_owner(id, kind, refId) SELECT rowid, kind, refId FROM notes_fts",
            R"(DROP TRIGGER verse_note_ai;
        DROP TRIGGER verse_note_au;
        DROP TRIGGER verse_note_ad;
        DROP TRIGGER study_ai;
        DROP TRIGGER study_au;
        DROP TRIGGER study_ad;
        DROP TRIGGER favorite_ai;
        DROP TRIGGER favorite_au;
        DROP TRIGGER favorite_ad;
        DROP TRIGGER companion_section_ai;
        DROP TRIGGER companion_section_ad;)",
            // Inside a trigger last_insert_rowid() is the owner row just inserted, so both rows share one id.
            R"(CREATE TRIGGER verse_note_ai AFTER INSERT ON verse_note BEGIN
            INSERT INTO notes_fts_owner(kind, refId) VALUES ('note', new.id);
            INSERT INTO notes_fts(rowid, kind, refId, title, body)
            VALUES (last_insert_rowid(), 'note', new.id, '', new.markdown);
        END;
        CREATE TRIGGER verse_note_au AFTER UPDATE ON verse_note BEGIN
            UPDATE notes_fts SET body = new.markdown
            WHERE rowid IN (SELECT id FROM notes_fts_owner WHERE kind = 'note' AND refId = new.id);
        END;
        CREATE TRIGGER verse_note_ad AFTER DELETE ON verse_note BEGIN
            DELETE FROM notes_fts WHERE rowid IN (SELECT id FROM notes_fts_owner WHERE kind = 'note' AND refId = old.id);
            DELETE FROM notes_fts_owner WHERE kind = 'note' AND refId = old.id;
        END;
        CREATE TRIGGER study_ai AFTER INSERT ON study BEGIN
            INSERT INTO notes_fts_owner(kind, refId) VALUES ('study', new.id);
            INSERT INTO notes_fts(rowid, kind, refId, title, body) VALUES (last_insert_rowid(), 'study', new.id,
                new.title,
                new.question || char(10) || new.answerMarkdown || char(10) || new.userNotesMarkdown || char(10) || new.tags);
        END;
        CREATE TRIGGER study_au AFTER UPDATE ON study BEGIN
            UPDATE notes_fts SET title = new.title,
                body = new.question || char(10) || new.answerMarkdown || char(10) || new.userNotesMarkdown || char(10) || new.tags
            WHERE rowid IN (SELECT id FROM notes_fts_owner WHERE kind = 'study' AND refId = new.id);
        END;
        CREATE TRIGGER study_ad AFTER DELETE ON study BEGIN
            DELETE FROM notes_fts WHERE rowid IN (SELECT id FROM notes_fts_owner WHERE kind = 'study' AND refId = old.id);
            DELETE FROM notes_fts_owner WHERE kind = 'study' AND refId = old.id;
        END;
        CREATE TRIGGER favorite_ai AFTER INSERT ON favorite BEGIN
            INSERT INTO notes_fts_owner(kind, refId) VALUES ('favorite', new.id);
            INSERT INTO notes_fts(rowid, kind, refId, title, body)
            VALUES (last_insert_rowid(), 'favorite', new.id, coalesce(new.label, ''), '');
        END;
        CREATE TRIGGER favorite_au AFTER UPDATE OF label ON favorite BEGIN
            UPDATE notes_fts SET title = coalesce(new.label, '')
            WHERE rowid IN (SELECT id FROM notes_fts_owner WHERE kind = 'favorite' AND refId = new.id);
        END;
        CREATE TRIGGER favorite_ad AFTER DELETE ON favorite BEGIN
            DELETE FROM notes_fts
            WHERE rowid IN (SELECT id FROM notes_fts_owner WHERE kind = 'favorite' AND refId = old.id);
            DELETE FROM notes_fts_owner WHERE kind = 'favorite' AND refId = old.id;
        END;
        CREATE TRIGGER companion_section_ai AFTER INSERT ON companion_section BEGIN
            INSERT INTO notes_fts_owner(kind, refId) VALUES ('story', new.versionId || ':' || new.idx);
            INSERT INTO notes_fts(rowid, kind, refId, title, body)
            VALUES (last_insert_rowid(), 'story', new.versionId || ':' || new.idx, new.title, new.plainText);
        END;
        CREATE TRIGGER companion_section_ad AFTER DELETE ON companion_section BEGIN
            DELETE FROM notes_fts WHERE rowid IN
                (SELECT id FROM notes_fts_owner WHERE kind = 'story' AND refId = old.versionId || ':' || old.idx);
            DELETE FROM notes_fts_owner WHERE kind = 'story' AND refId = old.versionId || ':' || old.idx;
        END;)",
        });
}

// The first and last row of a version, two seeks: a search bounds FTS5 by them, so that it ranks only the matches
// of the versions it searches.
Status v4VerseByVersion(SqliteConnection& c)
{
    // An SQLite index entry ends with the row's rowid, so the entries of one versionId lie in
    // rowid order and its lowest and highest are the two ends: for verses at rowids 501 to 900,
    // one seek finds each. The primary key's index also begins with versionId, but sorts by book,
    // chapter and verse after it, so its ends say nothing about rowids.
    return runAll(c, { "CREATE INDEX verse_by_version ON verse(versionId)" });
}

} // namespace

// Returns a new migrator on each call, filled with the steps but given no connection, so the
// caller decides which database they run on and when.
DatabaseMigrator LibrarySchema::migrator()
{
    DatabaseMigrator migrator;
    // First, because each later step alters, references or indexes a table made here.
    migrator.registerMigration(QStringLiteral("v1"), v1);
    migrator.registerMigration(QStringLiteral("v2-companions"), v2Companions);
    migrator.registerMigration(QStringLiteral("v3-ask-cost"), v3AskCost);
    // Has to follow v2-companions: it drops the companion_section triggers by name without IF
    // EXISTS, so it would fail if they had not been created.
    migrator.registerMigration(QStringLiteral("v4-notes-fts-owner"), v4NotesFtsOwner);
    // Needs only the verse table of v1 and shares nothing with the other v4 step.
    migrator.registerMigration(QStringLiteral("v4-verse-by-version"), v4VerseByVersion);
    return migrator;
}
