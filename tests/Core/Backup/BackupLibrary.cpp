/*
 * Fills a library with known content and reduces databases and folders to hashes, so that two
 * libraries can be compared without listing what they hold. The first two functions write through
 * an open AppDatabase, Bibles before annotations in the usual order, while the digests read a
 * database file or a folder from disk. Dates, texts and references follow from the loop index and
 * a fixed base date, and the image bytes come from a fixed seed.
 */
#include "BackupLibrary.h"

#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqlDate.h"
#include "Core/Store/SqliteConnection.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

Status BackupLibrary::importBibles(
    const std::shared_ptr<AppDatabase>& database, const AppPaths& paths, const QStringList& epubs)
{
    const EPUBImporter importer(database, paths, Canon::shared());
    for (const QString& file : epubs) {
        auto imported = importer.importEPUB(file, {});
        // The first EPUB that fails ends the import; those before it are not taken back here.
        if (!imported)
            return fail(imported.error());
    }
    return {};
}

Status BackupLibrary::addAnnotations(
    const std::shared_ptr<AppDatabase>& database, const AppPaths& paths, const Content& content)
{
    const char* books[] = { "GEN", "PSA", "ISA", "MAT", "JHN", "ROM", "REV" };
    const QDateTime base(QDate(2026, 1, 5), QTime(9, 30), Qt::UTC);
    QDir().mkpath(paths.assetsDir());
    QRandomGenerator random(17);
    QStringList assetIds;
    // Names are padded to four digits, as in asset-0000.png, so sorting by name keeps the order of
    // the numbers. With the default Content each of the two files gets 4096 / 2 = 2048 bytes,
    // filled as 512 random words.
    for (int i = 0; i < content.assetFiles; ++i) {
        const QString name = QStringLiteral("asset-%1.png").arg(i, 4, 10, QLatin1Char('0'));
        QByteArray bytes(content.assetBytes / std::max(1, content.assetFiles), Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        QFile file(paths.assetsDir() + u'/' + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return fail(file.errorString());
        assetIds << name;
    }
    // The image files are complete before this write begins, so the asset rows below name files
    // that exist.
    return database->writer().write([&](SqliteConnection& c) -> Status {
        for (int i = 0; i < content.notes; ++i) {
            auto s = c.prepare(QStringLiteral("INSERT INTO verse_note VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            if (!s)
                return fail(s.error());
            const QString date = SqlDate::format(base.addSecs(i));
            // Each note covers three verses within one chapter. Note 8 takes books[1], PSA, and
            // runs from 9:9 to 9:11.
            if (Status done
                = s->bindAll(QStringLiteral("note-%1").arg(i), QString::fromLatin1(books[i % 7]), qint64(1 + i % 20),
                       qint64(1 + i % 9), qint64(1 + i % 20), qint64(3 + i % 9),
                       QStringLiteral("Note %1 with **bold** and a [link](https://example.org).").arg(i), date, date)
                      .run();
                !done)
                return done;
        }
        for (int i = 0; i < content.studies; ++i) {
            const QString id = QStringLiteral("study-%1").arg(i);
            const QString date = SqlDate::format(base.addDays(i));
            auto s = c.prepare(QStringLiteral("INSERT INTO study VALUES (?, ?, ?, ?, ?, ?, NULL, ?, ?)"));
            if (!s)
                return fail(s.error());
            if (Status done = s->bindAll(id, QStringLiteral("Study %1").arg(i), QStringLiteral("What about %1?").arg(i),
                                   QStringLiteral("An answer with ![image](asset://%1).")
                                       .arg(assetIds.value(i % std::max<qsizetype>(1, assetIds.size()))),
                                   i % 2 ? QStringLiteral("My own thoughts.") : QString(),
                                   QStringLiteral("[\"grace\",\"faith\"]"), date, date)
                                  .run();
                !done)
                return done;
            for (int r = 0; r < 3; ++r) {
                auto ref = c.prepare(QStringLiteral("INSERT INTO study_ref VALUES (?, ?, ?, ?, ?)"));
                if (!ref)
                    return fail(ref.error());
                // Binds three of the five parameters. For r = 0 the last two stay unbound, which
                // SQLite reads as NULL; r = 1 binds 1 and 3, r = 2 binds 2 and 4. The books
                // continue from the study's index, so study 1 cites PSA, ISA and MAT.
                ref->bindAll(id, QString::fromLatin1(books[(i + r) % 7]), qint64(1 + r));
                if (r > 0)
                    ref->bind(4, qint64(r)).bind(5, qint64(r + 2));
                if (Status done = ref->run(); !done)
                    return done;
            }
        }
        for (int i = 0; i < assetIds.size(); ++i) {
            auto s = c.prepare(QStringLiteral("INSERT INTO asset VALUES (?, ?, 'image/png', NULL, NULL, ?)"));
            if (!s)
                return fail(s.error());
            if (Status done = s->bindAll(assetIds[i], assetIds[i], SqlDate::format(base)).run(); !done)
                return done;
        }
        // The value is stored as JSON text, so its quotes belong to it. The conflict clause lets
        // this run on a library that already has the setting.
        return c.exec(QStringLiteral("INSERT INTO setting(key, value) VALUES ('library.defaultVersion', '\"eng-kjv\"') "
                                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    });
}

Result<QByteArray> BackupLibrary::rowsDigest(const QString& databaseFile)
{
    auto opened = SqliteConnection::open(databaseFile, SqliteConnection::Mode::ReadOnly);
    if (!opened)
        return fail(opened.error());
    SqliteConnection& c = **opened;
    // Sorting by name keeps the order in which the tables were created out of the digest. SQLite's
    // own sqlite_ tables are left out.
    auto tables = c.textColumn(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    if (!tables)
        return fail(tables.error());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& table : *tables) {
        hash.addData(table.toUtf8());
        // Virtual tables are read through their shadow tables, which are listed too.
        auto sql = c.textColumn(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '%1'").arg(table));
        if (sql && !sql->isEmpty() && sql->first().startsWith(QStringLiteral("CREATE VIRTUAL")))
            continue;
        auto statement = c.prepare(QStringLiteral("SELECT * FROM \"%1\"").arg(table));
        if (!statement)
            return fail(statement.error());
        const int columns = statement->columnCount();
        if (Status read = statement->forEachRow([&] {
                for (int i = 0; i < columns; ++i) {
                    // A NULL adds bytes of its own, so it differs from an empty value. The zero
                    // byte after each column keeps neighbours apart: "ab", "c" and "a", "bc" hash
                    // differently.
                    hash.addData(statement->isNull(i) ? QByteArray("\0N", 2) : statement->blob(i));
                    hash.addData(QByteArray("\0", 1));
                }
            });
            !read)
            return fail(read.error());
    }
    return hash.result();
}

QByteArray BackupLibrary::folderDigest(const QString& folder)
{
    QStringList names;
    // Only files are listed, hidden ones included, so an empty subfolder does not change the
    // digest. A folder that does not exist gives the same digest as an empty one.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    // The iterator follows the order of the file system, which can differ between two copies of a
    // folder. Names relative to the folder, once sorted, make such copies hash alike.
    names.sort();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& name : names) {
        hash.addData(name.toUtf8());
        QFile file(folder + u'/' + name);
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
    }
    return hash.result();
}
