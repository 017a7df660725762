/*
 * Imports one EPUB into a template database the first time a fixture is built in the process, then
 * gives each fixture its own copy of that file in a new temporary directory. Tests can therefore
 * write freely without paying for another import. Queries go through the fixture's shared database
 * handle, which must be open when they run.
 */
#include "StudiesLibrary.h"

#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

struct Template
{
    // Held beside the path because destroying it deletes the directory, and the file is copied
    // again for later fixtures.
    std::unique_ptr<QTemporaryDir> dir;
    QString file;
};

const Template& libraryTemplate()
{
    static const Template made = [] {
        Template t;
        t.dir = TestSupport::makeTempDir();
        const AppPaths paths(t.dir->filePath(QStringLiteral("data")));
        {
            auto database = AppDatabase::open(paths);
            if (!database)
                qFatal("studies library: %s", qPrintable(database.error().message));
            const EPUBImporter importer(*database, paths, Canon::shared(), TestSupport::resourcesDir());
            auto imported
                = importer.importEPUB(TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub")), {});
            if (!imported)
                qFatal("studies library: %s", qPrintable(imported.error().message));
        }
        // The last connection has closed, so the file holds everything and can be copied.
        t.file = paths.databaseFile();
        return t;
    }();
    return made;
}

} // namespace

StudiesLibrary::StudiesLibrary()
    : m_dir(TestSupport::makeTempDir())
    , m_paths(m_dir->filePath(QStringLiteral("data")))
{
    // QFile::copy creates no directories, so the root must exist first.
    QDir().mkpath(m_paths.root());
    if (!QFile::copy(libraryTemplate().file, m_paths.databaseFile()))
        ADD_FAILURE() << "could not copy the studies library";
    reopen();
}

void StudiesLibrary::reopen()
{
    auto database = AppDatabase::open(m_paths);
    if (!database) {
        ADD_FAILURE() << database.error().message.toStdString();
        // Leaves m_database as it was, which is null after close().
        return;
    }
    m_database = *database;
}

Status StudiesLibrary::exec(const QString& sql) const
{
    return m_database->writer().writeWithoutTransaction([&](SqliteConnection& c) { return c.exec(sql); });
}

qint64 StudiesLibrary::count(const QString& sql) const
{
    auto value = m_database->writer().read([&](SqliteConnection& c) { return c.scalar(sql); });
    return value ? *value : -1;
}
