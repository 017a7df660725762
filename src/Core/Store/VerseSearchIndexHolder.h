#pragma once

#include "Core/Store/VerseSearchIndex.h"
#include "Core/Support/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class DatabaseWriter;
class SqliteConnection;

// The library's one VerseSearchIndex: built in the background on a read connection of its own, dropped as soon as
// the database's full-text index has changed, and built again. Until an index answers for the snapshot a search
// reads, the search goes through FTS5. Never builds twice at once; a build that fails is logged and not tried
// again until the full-text index changes. Safe from any thread.
class VerseSearchIndexHolder
{
public:
    explicit VerseSearchIndexHolder(DatabaseWriter& database);
    // Stops a build in progress and waits for it.
    ~VerseSearchIndexHolder();
    VerseSearchIndexHolder(const VerseSearchIndexHolder&) = delete;
    VerseSearchIndexHolder& operator=(const VerseSearchIndexHolder&) = delete;

    // Starts a build unless an index is there or on its way, so that searches find it ready. With firstVersion,
    // that version's part of the index is built and published first, so that searches of it are answered from
    // memory a fraction of the whole build's time after the start.
    void prepare(const QString& firstVersion = QString());
    // Switched off, no search is answered from memory and nothing more is built (on by default).
    void setEnabled(bool enabled);
    // The index when it answers for the snapshot c reads (same FTS5 structure record); otherwise none, and a build
    // starts in the background. With none and a build under way, whenBuilt is cancelled through SqliteConnection
    // once an index is built, until forget(whenBuilt): a search that went to FTS5 meanwhile can stop there and
    // take the index.
    std::shared_ptr<const VerseSearchIndex> forSnapshot(SqliteConnection& c, std::atomic<bool>* whenBuilt = nullptr);
    void forget(std::atomic<bool>* whenBuilt);
    // The part built first when it answers for the snapshot c reads and holds every verse of the versions, and
    // the whole index is not there yet; otherwise none.
    std::shared_ptr<const VerseSearchIndex> partFor(SqliteConnection& c, const QStringList& versionIds);
    // The index built last, whatever the database holds now.
    std::shared_ptr<const VerseSearchIndex> current() const;
    bool isBuilding() const;
    // Milliseconds the last successful build took.
    double lastBuildMs() const;
    // For tests and benchmarks: how many builds have started.
    int buildsStarted() const;
    // For tests: the version whose part was built last, if any.
    QString partVersion() const;

private:
    // With m_mutex held.
    void startBuild(const QString& firstVersion = QString());
    void build(const QString& firstVersion);
    // Reads and publishes the version's part; false when it was not built.
    bool buildPart(SqliteConnection& c, const QString& versionId);
    static void returnFreedMemory();

    DatabaseWriter& m_database;
    mutable std::mutex m_mutex;
    std::shared_ptr<const VerseSearchIndex> m_index;
    std::shared_ptr<const VerseSearchIndex> m_part;
    QString m_partVersion;
    bool m_building = false;
    bool m_enabled = true;
    // The structure record under which the last build failed.
    std::optional<QByteArray> m_failedStamp;
    double m_lastBuildMs = 0;
    int m_buildsStarted = 0;
    std::vector<std::atomic<bool>*> m_waiting;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};
