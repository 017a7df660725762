/*
 * Builds the search index on a background thread and hands it to searches for as long as its stamp
 * equals the one their own connection reads. A build runs inside one database read: it may publish
 * a single version's part first, then the whole index, which replaces the part. Both sit behind
 * shared pointers, so a search keeps what it was given even after the holder lets go. m_mutex
 * guards the shared state except the atomic m_stop, which a running build is given as its cancel
 * flag.
 */
#include "Core/Store/VerseSearchIndexHolder.h"

#include "Core/Store/DatabaseWriter.h"
#include "Core/Store/SearchRepository.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Store/SqliteStatement.h"
#include "Core/Support/AppLog.h"

#include <QElapsedTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

VerseSearchIndexHolder::VerseSearchIndexHolder(DatabaseWriter& database)
    : m_database(database)
{
}

VerseSearchIndexHolder::~VerseSearchIndexHolder()
{
    // Set before the join, so that a build under way is told to stop instead of being waited out.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void VerseSearchIndexHolder::prepare(const QString& firstVersion)
{
    // No stamp is compared here: an index that has gone stale also prevents a start, and
    // forSnapshot replaces it.
    std::lock_guard lock(m_mutex);
    if (m_enabled && !m_index && !m_building && !m_failedStamp)
        startBuild(firstVersion);
}

void VerseSearchIndexHolder::setEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_enabled = enabled;
}

std::shared_ptr<const VerseSearchIndex> VerseSearchIndexHolder::forSnapshot(
    SqliteConnection& c, std::atomic<bool>* whenBuilt)
{
    auto stamp = VerseSearchIndex::currentStamp(c);
    if (!stamp)
        return nullptr;
    std::lock_guard lock(m_mutex);
    if (!m_enabled)
        return nullptr;
    if (m_index && m_index->stamp() == *stamp)
        return m_index;
    m_index.reset();
    // An empty m_failedStamp differs from every stamp, so only a failure under this very stamp
    // holds a new build back.
    if (!m_building && m_failedStamp != *stamp)
        startBuild();
    // Registered under the lock that build() takes to publish, so a build cannot finish between
    // the check and the registration.
    if (whenBuilt && m_building)
        m_waiting.push_back(whenBuilt);
    return nullptr;
}

void VerseSearchIndexHolder::forget(std::atomic<bool>* whenBuilt)
{
    // build() cancels the waiting flags with this mutex held, so once forget returns the caller
    // may destroy the flag.
    std::lock_guard lock(m_mutex);
    std::erase(m_waiting, whenBuilt);
}

std::shared_ptr<const VerseSearchIndex> VerseSearchIndexHolder::partFor(
    SqliteConnection& c, const QStringList& versionIds)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_enabled || !m_part || m_index || versionIds.isEmpty())
            return nullptr;
        for (const QString& id : versionIds) {
            if (id != m_partVersion)
                return nullptr;
        }
    }
    // Read with the mutex released, so other callers need not wait for the database; a finishing
    // build may drop m_part meanwhile, hence the second check below.
    auto stamp = VerseSearchIndex::currentStamp(c);
    if (!stamp)
        return nullptr;
    std::lock_guard lock(m_mutex);
    if (m_part && m_part->stamp() == *stamp)
        return m_part;
    return nullptr;
}

std::shared_ptr<const VerseSearchIndex> VerseSearchIndexHolder::current() const
{
    std::lock_guard lock(m_mutex);
    return m_index;
}

bool VerseSearchIndexHolder::isBuilding() const
{
    std::lock_guard lock(m_mutex);
    return m_building;
}

double VerseSearchIndexHolder::lastBuildMs() const
{
    std::lock_guard lock(m_mutex);
    return m_lastBuildMs;
}

int VerseSearchIndexHolder::buildsStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_buildsStarted;
}

QString VerseSearchIndexHolder::partVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_partVersion;
}

void VerseSearchIndexHolder::startBuild(const QString& firstVersion)
{
    // The join below cannot deadlock although m_mutex is held: m_building is false here, and the
    // thread cleared it in its last locked section.
    if (m_stop)
        return;
    // The thread of the previous build has finished its work; only its end is left to wait for.
    if (m_thread.joinable())
        m_thread.join();
    m_building = true;
    ++m_buildsStarted;
    m_thread = std::thread([this, firstVersion] { build(firstVersion); });
}

bool VerseSearchIndexHolder::buildPart(SqliteConnection& c, const QString& versionId)
{
    auto bounds = c.prepare(SearchRepository::versionBoundsStatement());
    if (!bounds)
        return false;
    bounds->bind(1, versionId);
    auto row = bounds->step();
    if (!row || !*row || bounds->isNull(0))
        return false;
    auto part = VerseSearchIndex::buildPart(c, bounds->int64(0), bounds->int64(1), &m_stop);
    if (!part)
        return false;
    // Locked only to publish, after the slow reading is done.
    std::lock_guard lock(m_mutex);
    m_part = std::move(part).value();
    m_partVersion = versionId;
    return true;
}

void VerseSearchIndexHolder::build(const QString& firstVersion)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray stamp;
    auto built = m_database.read([&](SqliteConnection& c) -> Result<std::shared_ptr<const VerseSearchIndex>> {
        if (auto current = VerseSearchIndex::currentStamp(c))
            stamp = *current;
        // The open version's part first, on the same snapshot; without it, its searches wait for the whole.
        if (!firstVersion.isEmpty())
            static_cast<void>(buildPart(c, firstVersion));
        return VerseSearchIndex::build(c, &m_stop);
    });
    returnFreedMemory();
    std::lock_guard lock(m_mutex);
    m_building = false;
    if (built) {
        m_index = std::move(built).value();
        m_part.reset();
        m_failedStamp.reset();
        m_lastBuildMs = double(clock.nsecsElapsed()) / 1e6;
        for (std::atomic<bool>* waiting : m_waiting)
            SqliteConnection::cancel(*waiting);
        m_waiting.clear();
        return;
    }
    // A build ended by shutdown is neither logged nor remembered as a failure.
    if (m_stop)
        return;
    // Only a success clears m_failedStamp, so a run of failures is logged once.
    if (!m_failedStamp)
        AppLog::error(QStringLiteral("Searching through the full-text index only: ") + built.error().message);
    m_failedStamp = stamp;
}

void VerseSearchIndexHolder::returnFreedMemory()
{
    // The build's working buffers, freed by now, came to about as much again as the index it leaves; the allocator
    // keeps freed pages (in each building thread's own arena) for the process until asked to give them back.
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
