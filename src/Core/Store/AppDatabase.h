#pragma once

#include "Core/Store/DatabaseMigrator.h"
#include "Core/Store/DatabaseWriter.h"
#include "Core/Store/LibraryLock.h"
#include "Core/Support/AppPaths.h"
#include "Core/Support/JsonText.h"

#include <memory>
#include <optional>

// The library database: its writer, the migrations, the setting rows and the health check.
class VerseSearchIndexHolder;

class AppDatabase
{
public:
    struct Health
    {
        QStringList appliedMigrations; // sorted ascending
        QStringList pendingMigrations; // in registration order
        QString integrity; // "ok" when sound
        QStringList ftsProblems; // "<table>: <description>"
        // Tables not checked: their check needs the write lock, and other connections held it all the while.
        QStringList ftsBusy;
    };

    // How long the full-text checks wait for the write lock, which each of them takes while it runs: many
    // processes checking one library at once take turns.
    static constexpr int kHealthBusyWaitMs = 120000;

    // How long open() waits for a restore that another process is swapping in.
    static constexpr int kLockWaitMs = 30000;

    // Creates the data root's folders, opens library.sqlite in a WAL pool and migrates it. Holds the library's
    // lock shared for as long as the database lives.
    static Result<std::shared_ptr<AppDatabase>> open(const AppPaths& paths);
    // Takes any writer and runs the pending migrations on it.
    static Result<std::shared_ptr<AppDatabase>> create(std::shared_ptr<DatabaseWriter> writer);
    static DatabaseMigrator migrator();

    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    DatabaseWriter& writer() const { return *m_writer; }
    // Writes the write-ahead log into the file and cuts it to nothing, as the last connection's close does: for
    // the end of a run, whichever connections outlive it.
    void emptyLog() const;
    // The in-memory copy of the verse index that scripture searches use once it is built; it lives and dies with
    // this database, so a library opened anew (after a restore) never sees an old one.
    VerseSearchIndexHolder& verseIndex() const { return *m_verseIndex; }

    Result<Health> checkHealth(int busyWaitMs = kHealthBusyWaitMs) const;
    // The same check on any writer, also one whose migrations have not all run.
    static Result<Health> checkHealth(DatabaseWriter& writer, int busyWaitMs = kHealthBusyWaitMs);

    Status setSetting(const QString& key, const QJsonValue& value) const;
    template <typename T> Status setSetting(const QString& key, const T& value) const
    {
        return setSetting(key, QJsonValue(JsonCodec<T>::encode(value)));
    }
    // Absent without a row; an error when the row does not decode.
    Result<std::optional<QJsonValue>> settingJson(const QString& key) const;
    template <typename T> Result<std::optional<T>> setting(const QString& key) const
    {
        auto json = settingJson(key);
        if (!json)
            return fail(json.error());
        if (!json->has_value())
            return std::optional<T>();
        auto decoded = JsonCodec<T>::decode(**json);
        if (!decoded)
            return fail(decoded.error());
        return std::optional<T>(std::move(decoded).value());
    }

private:
    explicit AppDatabase(std::shared_ptr<DatabaseWriter> writer);
    // Refuses, before anything is written, a database that another program made.
    static Status acceptFile(SqliteConnection& connection);
    // Declared first so it is released only after the writer's connections have closed.
    std::unique_ptr<LibraryLock> m_lock;
    std::shared_ptr<DatabaseWriter> m_writer;
    // Declared after the writer: its build stops and ends before the writer goes.
    std::unique_ptr<VerseSearchIndexHolder> m_verseIndex;
};
