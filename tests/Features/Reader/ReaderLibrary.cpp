/*
 * Builds the reader library by importing three real EPUB files once per process, then gives each
 * instance a copy of the finished database file. The first use of the template, through
 * companionId or a constructor, runs the import; later uses only copy. Settings can be written and
 * read as raw text, past the typed interface.
 */
#include "ReaderLibrary.h"

#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

// These have to match the ids the importer gives the two Bibles; the import below does not compare
// them.
const QString ReaderLibrary::kKjv = QStringLiteral("eng-kjv");
const QString ReaderLibrary::kVulgate = QStringLiteral("pg10-images-3");

namespace {

// Holds the folder as well as the file path, because the folder is deleted with its QTemporaryDir.
struct Template
{
    std::unique_ptr<QTemporaryDir> dir;
    QString file;
    QString companionId;
};

const Template& libraryTemplate()
{
    // A function-local static runs this once, on first use, and keeps the result until the process
    // ends.
    static const Template made = [] {
        Template t;
        t.dir = TestSupport::makeTempDir();
        const AppPaths paths(t.dir->filePath(QStringLiteral("data")));
        {
            auto database = AppDatabase::open(paths);
            // Every test depends on this library, so a failed import ends the process instead of
            // failing the tests one by one.
            if (!database)
                qFatal("reader library: %s", qPrintable(database.error().message));
            const EPUBImporter importer(*database, paths, Canon::shared(), TestSupport::resourcesDir());
            const auto import = [&](const QString& path, std::optional<QString> scheme) {
                EPUBImporter::Options options;
                options.versificationScheme = scheme;
                auto imported = importer.importEPUB(path, options);
                if (!imported)
                    qFatal("reader library: %s: %s", qPrintable(path), qPrintable(imported.error().message));
                return imported->version.id;
            };
            import(TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub")), std::nullopt);
            import(TestSupport::sharedTestData(QStringLiteral("epub/gutenberg/pg10-images-3.epub")),
                QStringLiteral("vulgate"));
            // The companion's id is taken from the import result, where the two Bibles have fixed
            // constants.
            t.companionId = import(TestSupport::fixture(QStringLiteral("companion/retold-stories.epub")), std::nullopt);
        }
        // The last connection closed, so the file holds everything and can be copied.
        t.file = paths.root() + QStringLiteral("/library.sqlite");
        return t;
    }();
    return made;
}

} // namespace

QString ReaderLibrary::companionId()
{
    return libraryTemplate().companionId;
}

ReaderLibrary::ReaderLibrary()
    : m_dir(TestSupport::makeTempDir())
{
    const AppPaths paths(root());
    // QFile::copy does not create folders, so the target folder has to exist first.
    QDir().mkpath(paths.root());
    if (!QFile::copy(libraryTemplate().file, paths.root() + QStringLiteral("/library.sqlite")))
        ADD_FAILURE() << "could not copy the reader library";
    auto database = AppDatabase::open(paths);
    // A constructor cannot return an error: the test is marked as failed and the database stays
    // null, which the fixture's set-up checks.
    if (!database) {
        ADD_FAILURE() << database.error().message.toStdString();
        return;
    }
    m_database = *database;
}

ReaderLibrary::~ReaderLibrary() = default;

QString ReaderLibrary::root() const
{
    return m_dir->filePath(QStringLiteral("data"));
}

// Stores the text as given, without parsing it, so it may be broken JSON. A string value needs its
// own quotes, and an existing row is replaced.
void ReaderLibrary::storeRawSetting(const QString& key, const QString& json) const
{
    auto saved = m_database->writer().write([&](SqliteConnection& c) -> Status {
        auto statement = c.prepare(QStringLiteral("INSERT OR REPLACE INTO setting(key, value) VALUES (?, ?)"));
        if (!statement)
            return fail(statement.error());
        return statement->bindAll(key, json).run();
    });
    EXPECT_TRUE(saved.ok());
}

// A missing row and a failed read both give nullopt.
std::optional<QString> ReaderLibrary::rawSetting(const QString& key) const
{
    auto row = m_database->writer().read([&](SqliteConnection& c) {
        return c.textColumn(QStringLiteral("SELECT value FROM setting WHERE key = '%1'").arg(key));
    });
    if (!row || row->isEmpty())
        return std::nullopt;
    return row->first();
}
