#pragma once

#include "Core/Store/AppDatabase.h"
#include "Core/Studies/StudyRepository.h"
#include "Core/Support/AppNotifications.h"
#include "Core/Support/AppPaths.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

// A library with the KJV of the shared test data imported (once per process; every test works on its own copy),
// the real canon, and a Study store over it whose assets folder is the copy's own.
class StudiesLibrary
{
public:
    StudiesLibrary();

    const std::shared_ptr<AppDatabase>& database() const { return m_database; }
    const AppPaths& paths() const { return m_paths; }
    StudyRepository repository() const { return StudyRepository(m_database, m_paths.assetsDir()); }

    // Lets go of the database (every connection closes), so a staged restore can be swapped in, and opens it again.
    void close() { m_database.reset(); }
    void reopen();

    Status exec(const QString& sql) const;
    // The number the query counts, -1 when it fails.
    qint64 count(const QString& sql) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    AppPaths m_paths;
    std::shared_ptr<AppDatabase> m_database;
};

// Counts "Verdanth.studiesChanged" as observers see it: only once the event loop has run.
class StudiesChangedCounter
{
public:
    // Posts queued before it was made are delivered first, uncounted.
    StudiesChangedCounter()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        m_connection
            = QObject::connect(&AppNotifications::instance(), &AppNotifications::studiesChanged, [this] { ++m_count; });
    }
    ~StudiesChangedCounter() { QObject::disconnect(m_connection); }
    StudiesChangedCounter(const StudiesChangedCounter&) = delete;
    StudiesChangedCounter& operator=(const StudiesChangedCounter&) = delete;

    // What observers have seen so far, without running the event loop.
    int count() const { return m_count; }
    // Runs the queued posts, then gives the count.
    int settled()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return m_count;
    }

private:
    QMetaObject::Connection m_connection;
    int m_count = 0;
};
