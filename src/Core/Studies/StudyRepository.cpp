/*
 * Stores Studies with their passage and image links in the library database and keeps the image
 * files on disk in step with the asset rows. Reads go through readAll, which prepares and binds a
 * statement and has readStudy or readRef turn rows into records. Writes run inside one callback on
 * the writer, and the first failing statement returns its error out of it. File removal and the
 * change notification come after the write has succeeded, since neither could be rolled back with
 * it. An image takes two steps: addAsset inserts its row, which save() needs before it can link to
 * it, and forgetAssets drops the ones left unlinked.
 */
#include "Core/Studies/StudyRepository.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqlDate.h"
#include "Core/Store/UnreadableRows.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/AppNotifications.h"
#include "Core/Support/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// The order is a contract: readStudy reads these columns by position, 0 to 8, and the insert in
// save() binds its nine values in the same order. A column added or moved here must change in both
// places, and in the update of save(), which spells its columns out itself.
constexpr const char* kStudyColumns
    = "id, title, question, answerMarkdown, userNotesMarkdown, tags, sourceSessionId, createdAt, updatedAt";

// A row becomes a record only when every required column holds a value.
Result<Study> readStudy(const SqliteStatement& s)
{
    // Column 6, sourceSessionId, is missing from the list because it may be null; optionalText
    // reads it below.
    for (int column : { 0, 1, 2, 3, 4, 5, 7, 8 }) {
        if (s.isNull(column))
            return fail(QStringLiteral("A study row lacks a required value (column %1).").arg(column));
    }
    Study study;
    study.id = s.text(0);
    study.title = s.text(1);
    study.question = s.text(2);
    study.answerMarkdown = s.text(3);
    study.userNotesMarkdown = s.text(4);
    study.tags = s.text(5);
    study.sourceSessionId = s.optionalText(6);
    study.createdAt = SqlDate::parse(s.text(7));
    study.updatedAt = SqlDate::parse(s.text(8));
    // Text that is present can still fail to parse as a date. Such a row is refused, and the
    // message carries the id so that the row can be found.
    if (!study.createdAt.isValid() || !study.updatedAt.isValid())
        return fail(QStringLiteral("The study %1 holds a date that does not read.").arg(study.id));
    return study;
}

Result<StudyRef> readRef(const SqliteStatement& s)
{
    if (s.isNull(0) || s.isNull(1) || s.isNull(2))
        return fail(QStringLiteral("A study_ref row lacks a required value."));
    StudyRef ref;
    ref.studyId = s.text(0);
    ref.bookId = s.text(1);
    ref.chapter = s.int64(2);
    // Both verse bounds are optional and independent of each other: a null leaves the field as
    // StudyRef initialises it and does not fail the row.
    if (!s.isNull(3))
        ref.verseStart = s.int64(3);
    if (!s.isNull(4))
        ref.verseEnd = s.int64(4);
    return ref;
}

// A list leaves out the rows that do not read (named by table); a read of one row by its key (no table) fails.
template <typename T, typename Bind>
Result<QList<T>> readAll(SqliteConnection& c, const QString& sql, Bind&& bind,
    Result<T> (*read)(const SqliteStatement&), const char* listOf = nullptr)
{
    auto statement = c.prepare(sql);
    if (!statement)
        return fail(statement.error());
    bind(*statement);
    // The callback is given no row: it reads whichever row the statement stands on, so the
    // statement has to stay alive and bound for the whole call.
    return UnreadableRows::readAll<QList<T>>(
        *statement, listOf ? QString::fromLatin1(listOf) : QString(), [&] { return read(*statement); });
}

// A name the asset scheme would serve from the folder itself: one plain path component.
bool isPlainName(const QString& name)
{
    // "cover.png" passes; "..", "a/cover.png" and "a\cover.png" do not. A NUL is refused because
    // file calls that take C strings would stop at it and act on a shorter name.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/')
        && !name.contains(u'\\') && !name.contains(QChar(u'\0'));
}

} // namespace

// When AppPaths has no root, the folder comes out empty, and removeAssetFiles then leaves files
// alone.
StudyRepository::StudyRepository(std::shared_ptr<AppDatabase> database)
    : StudyRepository(std::move(database), AppPaths::shared().assetsDir())
{
}

StudyRepository::StudyRepository(std::shared_ptr<AppDatabase> database, QString assetsDir)
    : m_database(std::move(database))
    , m_assetsDir(std::move(assetsDir))
{
}

Result<QList<Study>> StudyRepository::studies() const
{
    return m_database->writer().read([](SqliteConnection& c) {
        return readAll<Study>(
            c, QStringLiteral("SELECT %1 FROM study ORDER BY updatedAt DESC").arg(QLatin1String(kStudyColumns)),
            [](SqliteStatement&) {}, readStudy, "study");
    });
}

Result<std::optional<Study>> StudyRepository::study(const QString& id) const
{
    // No table name is passed, so a row that exists but does not read comes back as an error. The
    // caller can thus tell it from an unknown id, which succeeds with an empty optional.
    auto found = m_database->writer().read([&](SqliteConnection& c) {
        return readAll<Study>(
            c, QStringLiteral("SELECT %1 FROM study WHERE id = ?").arg(QLatin1String(kStudyColumns)),
            [&](SqliteStatement& s) { s.bindAll(id); }, readStudy);
    });
    if (!found)
        return fail(found.error());
    if (found->isEmpty())
        return std::optional<Study>();
    return std::optional<Study>(found->first());
}

Result<QList<StudyRef>> StudyRepository::refs(const QString& studyId) const
{
    return m_database->writer().read([&](SqliteConnection& c) {
        // save() inserts the links in list order, so ordering by rowid gives that order back.
        return readAll<StudyRef>(
            c,
            QStringLiteral("SELECT studyId, bookId, chapter, verseStart, verseEnd FROM study_ref WHERE studyId = ? "
                           "ORDER BY rowid"),
            [&](SqliteStatement& s) { s.bindAll(studyId); }, readRef, "study_ref");
    });
}

Result<QList<StudyRef>> StudyRepository::allRefs() const
{
    return m_database->writer().read([](SqliteConnection& c) {
        // Across Studies, rowid follows the latest save: saving a Study again inserts its links
        // anew, which puts them behind those of the other Studies.
        return readAll<StudyRef>(
            c, QStringLiteral("SELECT studyId, bookId, chapter, verseStart, verseEnd FROM study_ref ORDER BY rowid"),
            [](SqliteStatement&) {}, readRef, "study_ref");
    });
}

Result<QList<Study>> StudyRepository::studies(const QList<ChapterRef>& chapters) const
{
    // Without this return the WHERE would have no condition at all, which is not valid SQL.
    if (chapters.isEmpty())
        return QList<Study>();
    // Only placeholders go into the SQL text. Two chapters give "(bookId = ? AND chapter = ?) OR
    // (bookId = ? AND chapter = ?)", with parameters 1 to 4.
    QStringList clauses;
    for (qsizetype i = 0; i < chapters.size(); ++i)
        clauses << QStringLiteral("(bookId = ? AND chapter = ?)");
    // The link query is served by the index on (bookId, chapter).
    const QString sql = QStringLiteral("SELECT %1 FROM study WHERE id IN (SELECT DISTINCT studyId FROM study_ref "
                                       "WHERE %2) ORDER BY updatedAt DESC")
                            .arg(QLatin1String(kStudyColumns), clauses.join(QLatin1String(" OR ")));
    return m_database->writer().read([&](SqliteConnection& c) {
        return readAll<Study>(
            c, sql,
            [&](SqliteStatement& s) {
                // SQLite numbers parameters from 1, hence the increment before each use. The n-th
                // chapter, counting from 0, fills parameters 2n + 1 and 2n + 2, book first, as the
                // clauses expect.
                int index = 0;
                for (const ChapterRef& chapter : chapters) {
                    s.bind(++index, chapter.bookId);
                    s.bind(++index, chapter.chapter);
                }
            },
            readStudy, "study");
    });
}

Status StudyRepository::save(const Study& study, const QList<StudyRef>& refs, const QStringList& assetIds) const
{
    // The study row is written first, then the passage links, then the asset links, because the
    // link rows refer to the Study by its id.
    const Status saved = m_database->writer().write([&](SqliteConnection& c) -> Status {
        // Never INSERT OR REPLACE: replacing deletes the row first, and the cascade would take its asset links.
        auto update = c.prepare(QStringLiteral(
            "UPDATE study SET title = ?, question = ?, answerMarkdown = ?, userNotesMarkdown = ?, tags = ?, "
            "sourceSessionId = ?, createdAt = ?, updatedAt = ? WHERE id = ?"));
        if (!update)
            return fail(update.error());
        const QString created = SqlDate::format(study.createdAt);
        const QString updated = SqlDate::format(study.updatedAt);
        // The id is bound last here, for the WHERE; the insert below binds it first, as
        // kStudyColumns lists it.
        if (Status done = update
                              ->bindAll(study.title, study.question, study.answerMarkdown, study.userNotesMarkdown,
                                  study.tags, study.sourceSessionId, created, updated, study.id)
                              .run();
            !done)
            return done;
        // SQLite counts the rows an update matched, even when the values stay the same. Zero
        // therefore means that no row has this id, and saving an unchanged Study does not fall
        // through to the insert.
        if (c.changes() == 0) {
            auto insert = c.prepare(QStringLiteral("INSERT INTO study(%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                        .arg(QLatin1String(kStudyColumns)));
            if (!insert)
                return fail(insert.error());
            if (Status done = insert
                                  ->bindAll(study.id, study.title, study.question, study.answerMarkdown,
                                      study.userNotesMarkdown, study.tags, study.sourceSessionId, created, updated)
                                  .run();
                !done)
                return done;
        }

        // Passage links are replaced as a whole, so a passage missing from refs disappears and an
        // empty list leaves the Study with none. Asset links, further down, are only added to.
        auto clear = c.prepare(QStringLiteral("DELETE FROM study_ref WHERE studyId = ?"));
        if (!clear)
            return fail(clear.error());
        if (Status done = clear->bindAll(study.id).run(); !done)
            return done;
        auto link = c.prepare(QStringLiteral(
            "INSERT INTO study_ref(studyId, bookId, chapter, verseStart, verseEnd) VALUES (?, ?, ?, ?, ?)"));
        if (!link)
            return fail(link.error());
        // The first of several equal passages decides the position: refs reading A, B, A are
        // stored as A, B.
        QSet<QString> seen;
        for (const StudyRef& ref : refs) {
            const QString canonical = ref.canonical();
            if (seen.contains(canonical))
                continue;
            seen.insert(canonical);
            // A statement that has run must be reset before SQLite accepts new bindings, so each
            // round of the loop starts with this.
            link->reset();
            if (Status done = link->bindAll(study.id, ref.bookId, ref.chapter, ref.verseStart, ref.verseEnd).run();
                !done)
                return done;
        }

        // OR IGNORE keeps an existing link; it does not cover the foreign key, so an unknown asset fails the save.
        auto asset = c.prepare(QStringLiteral("INSERT OR IGNORE INTO study_asset(studyId, assetId) VALUES (?, ?)"));
        if (!asset)
            return fail(asset.error());
        for (const QString& assetId : assetIds) {
            asset->reset();
            if (Status done = asset->bindAll(study.id, assetId).run(); !done)
                return done;
        }
        return {};
    });
    if (saved)
        AppNotifications::postStudiesChanged();
    return saved;
}

Status StudyRepository::deleteStudy(const QString& id) const
{
    // Filled inside the write but used after it, when the files are removed.
    QStringList filenames;
    const Status deleted = m_database->writer().write([&](SqliteConnection& c) -> Status {
        // Must run before the Study is deleted, because it reads the link rows that go away with
        // it. If this Study links images 1 and 2 and another Study links 2, only image 1 is
        // selected.
        auto owned = c.prepare(QStringLiteral(
            "SELECT asset.id, asset.filename FROM study_asset JOIN asset ON asset.id = study_asset.assetId "
            "WHERE study_asset.studyId = ? AND NOT EXISTS (SELECT 1 FROM study_asset AS other "
            "WHERE other.assetId = study_asset.assetId AND other.studyId <> study_asset.studyId)"));
        if (!owned)
            return fail(owned.error());
        owned->bindAll(id);
        QStringList assetIds;
        if (Status read = owned->forEachRow([&] {
                assetIds << owned->text(0);
                filenames << owned->text(1);
            });
            !read)
            return read;

        auto study = c.prepare(QStringLiteral("DELETE FROM study WHERE id = ?"));
        if (!study)
            return fail(study.error());
        if (Status done = study->bindAll(id).run(); !done)
            return done;
        auto asset = c.prepare(QStringLiteral("DELETE FROM asset WHERE id = ?"));
        if (!asset)
            return fail(asset.error());
        // The asset rows go after the Study: by now its links are gone, and the query above made
        // sure that no other Study links to them.
        for (const QString& assetId : std::as_const(assetIds)) {
            asset->reset();
            if (Status done = asset->bindAll(assetId).run(); !done)
                return done;
        }
        return {};
    });
    // A failed delete removes no file and announces nothing.
    if (!deleted)
        return deleted;
    removeAssetFiles(filenames);
    AppNotifications::postStudiesChanged();
    return deleted;
}

void StudyRepository::removeAssetFiles(const QStringList& filenames) const
{
    const QDir folder(m_assetsDir);
    for (const QString& name : filenames) {
        // The row may come from a restored backup: only a plain name inside the assets folder is ever removed,
        // found as the asset scheme finds it (exactly, else ignoring case).
        if (m_assetsDir.isEmpty() || !isPlainName(name)) {
            AppLog::error(QStringLiteral("Study delete: kept the file of an asset with an unsafe name: ") + name);
            continue;
        }
        QString path = folder.filePath(name);
        // isFile() follows a link, so a link whose target is missing fails it; the second test
        // still accepts the link. QFile::remove takes away the link itself, not its target.
        if (!QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()) {
            // An empty path stands for "nothing found" until an entry matches. With "cover.png"
            // asked for and only "Cover.PNG" in the folder, the loop picks the latter; the first
            // match ends the search.
            path.clear();
            const QStringList entries = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
            for (const QString& entry : entries) {
                if (entry.compare(name, Qt::CaseInsensitive) == 0) {
                    path = folder.filePath(entry);
                    break;
                }
            }
        }
        // A missing file, or one that cannot be removed, is passed over.
        if (!path.isEmpty())
            QFile::remove(path);
    }
}

Status StudyRepository::addAsset(const AssetRecord& record) const
{
    return m_database->writer().write([&](SqliteConnection& c) -> Status {
        auto insert = c.prepare(QStringLiteral(
            "INSERT INTO asset(id, filename, mime, sourceUrl, attribution, createdAt) VALUES (?, ?, ?, ?, ?, ?)"));
        if (!insert)
            return fail(insert.error());
        return insert
            ->bindAll(record.id, record.filename, record.mime, record.sourceUrl, record.attribution,
                SqlDate::format(record.createdAt))
            .run();
    });
}

Status StudyRepository::forgetAssets(const QList<AssetRecord>& assets) const
{
    QStringList filenames;
    const Status forgotten = m_database->writer().write([&](SqliteConnection& c) -> Status {
        auto linked = c.prepare(QStringLiteral("SELECT COUNT(*) FROM study_asset WHERE assetId = ?"));
        if (!linked)
            return fail(linked.error());
        auto remove = c.prepare(QStringLiteral("DELETE FROM asset WHERE id = ?"));
        if (!remove)
            return fail(remove.error());
        // Both statements are prepared once and reset for each asset.
        for (const AssetRecord& asset : assets) {
            linked->reset();
            qint64 links = 0;
            if (Status read = linked->bindAll(asset.id).forEachRow([&] { links = linked->int64(0); }); !read)
                return read;
            // An asset that some Study links to keeps its row and its file, and the loop goes on
            // with the next one.
            if (links > 0)
                continue;
            remove->reset();
            if (Status done = remove->bindAll(asset.id).run(); !done)
                return done;
            // Recorded even when the delete matched no row, so the file of an image whose row was
            // never inserted is removed too.
            filenames << asset.filename;
        }
        return {};
    });
    // After a failed write the rows are still there, so their files have to stay.
    if (!forgotten)
        return forgotten;
    removeAssetFiles(filenames);
    return forgotten;
}
