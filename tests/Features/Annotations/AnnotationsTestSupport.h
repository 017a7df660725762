/*
 * Shared helpers for the annotations tests: readable ranges in failure messages, a counter for
 * change notices, an empty store and a short way to write a range.
 */
#pragma once

#include "Core/Annotations/AnnotationRepository.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppNotifications.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>

// GoogleTest finds this overload by the type of its argument and prints a failed range as, for
// example, "JHN 3:16-3:18" instead of raw bytes.
inline void PrintTo(const VerseRange& r, std::ostream* os)
{
    *os << r.bookId.toStdString() << ' ' << r.chapter << ':' << r.verseStart << '-' << r.chapterEnd << ':'
        << r.verseEnd;
}

// Counts "Verdanth.annotationsChanged" as observers see it: only once the event loop has run.
class NotificationCounter
{
public:
    NotificationCounter()
    {
        m_connection = QObject::connect(
            &AppNotifications::instance(), &AppNotifications::annotationsChanged, [this] { ++m_count; });
    }
    // The lambda captures this and is tied to no receiver object, so Qt would go on calling it
    // after the counter is gone.
    ~NotificationCounter() { QObject::disconnect(m_connection); }
    int count() const { return m_count; }
    // Runs the queued posts, then gives the count.
    int settled()
    {
        QCoreApplication::processEvents();
        // The second pass gives a turn to whatever the first one left queued.
        QCoreApplication::processEvents();
        return m_count;
    }

private:
    QMetaObject::Connection m_connection;
    int m_count = 0;
};

// An empty library of its own, for store cases that need no scripture.
class EmptyLibrary
{
public:
    EmptyLibrary()
        : m_dir(TestSupport::makeTempDir())
    {
        auto database = AppDatabase::open(AppPaths(m_dir->filePath(QStringLiteral("data"))));
        // ASSERT macros return from the function and cannot be used in a constructor, so the
        // failure is only recorded and m_database stays null.
        if (!database)
            ADD_FAILURE() << database.error().message.toStdString();
        else
            m_database = *database;
    }
    const std::shared_ptr<AppDatabase>& database() const { return m_database; }
    Status exec(const QString& sql) const
    {
        return m_database->writer().writeWithoutTransaction([&](SqliteConnection& db) { return db.exec(sql); });
    }

private:
    // Declared before the database so that it is destroyed after it: the store lets go of its
    // files before the directory is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<AppDatabase> m_database;
};

// Takes the first chapter and verse, then the last; both ends belong to the range.
inline VerseRange range(const char* book, qint64 c, qint64 v, qint64 ce, qint64 ve)
{
    return VerseRange { QLatin1String(book), c, v, ce, ve };
}
