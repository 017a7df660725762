#pragma once

#include "Core/Backup/BackupZip.h"
#include "Core/Support/AppPaths.h"
#include "Core/Support/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppDatabase;

// The library as one ZIP file and back: a consistent copy of library.sqlite, the assets folder, Markdown exports
// of notes and Studies and a manifest. Built afresh for each action on the main thread; every call is synchronous.
//
// A restore never moves a file that a connection may still hold: restore() validates the archive and stages its
// database and assets inside the data root, and completePendingRestore() swaps them in before the library is
// next opened (the relaunched process does it at start). The previous files go into a dated aside folder and are
// never deleted.
class BackupService
{
public:
    // The one error of an archive that is not a usable backup.
    struct BackupError
    {
        static constexpr int kInvalidArchive = -6111;
        // "This file isn't a Verdanth backup (<reason>)."
        static Error invalidArchive(const QString& reason);
        static bool isInvalidArchive(const Error& error) { return error.code == kInvalidArchive; }
        // A database or manifest naming a migration this build does not know.
        static constexpr int kNewerVersion = -6112;
        static Error newerVersion();
    };

    // Where the injected faults of tests strike, and the clock and temporary folder used.
    struct Environment
    {
        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
        // Empty: the user's temporary folder.
        QString temporaryFolder;
        BackupZip::Limits limits;
        // Called before each step that changes a file the user keeps (the rename over the target of a backup,
        // each move of a swap) with the step's source and destination; a failure stops the step as a real one
        // would. Tests use it to inject faults and to look at open descriptors.
        // A swap's removals of its own leftovers pass an empty destination.
        std::function<Status(const QString& from, const QString& to)> beforeChange;
        // How long a swap waits for other processes to close the library.
        int lockWaitMs = 15000;
        // Builds the two Markdown documents; empty: the library's own exports.
        std::function<Result<QString>()> notesMarkdown;
        std::function<Result<QString>()> studiesMarkdown;
    };

    static constexpr const char* kManifestName = "backup.json";
    static constexpr const char* kPendingFolder = "library-restore-pending";
    static constexpr const char* kAsidePrefix = "library-before-restore-";
    // Where a running backup records the partial archive it writes beside its target, so a start after a kill
    // knows what to remove there without looking through the user's folders.
    static constexpr const char* kJournalFolder = "backups-in-progress";

    BackupService(std::shared_ptr<AppDatabase> database, AppPaths paths);
    BackupService(std::shared_ptr<AppDatabase> database, AppPaths paths, Environment environment);

    // Writes the backup ZIP beside the target and renames it over the target only once it is complete, so a
    // failure leaves an earlier file there as it was. Safe on a worker thread; the observer's flag stops it
    // (failing with BackupZip::kCancelled) and leaves nothing behind.
    Status backup(const QString& target, const BackupZip::Observer& observer = {}) const;

    Result<QString> notesMarkdown() const;
    Result<QString> studiesMarkdown() const;

    // Extracts and validates the archive into a new private folder under the temporary folder and returns it:
    // its library.sqlite is migrated to the current schema and passed the integrity check. The folder is removed
    // again when validation fails.
    Result<QString> unpack(const QString& archive) const;

    // Validates the archive and stages its database and assets in the data root, replacing an earlier staged
    // restore. The live library is not touched; the caller ends the process and the next start swaps them in.
    // Safe on a worker thread; the observer's flag stops it before the staged restore takes its final name.
    Status restore(const QString& archive, const BackupZip::Observer& observer = {}) const;

    // Removes what backups and restores killed part-way left: restore staging folders in the data root, backup
    // staging folders in the temporary folder, and the partial archives the journal names. Work that a running
    // process still holds is left alone. Gives how many were removed.
    static int removeAbandonedWork(const AppPaths& paths, const QString& temporaryFolder);

    // Whether a staged restore waits in the data root.
    static bool hasPendingRestore(const AppPaths& paths);
    // Swaps a staged restore in (see RestoreSwap): the current database files and assets move into the aside folder,
    // then the staged ones into their place; a swap interrupted earlier is finished or undone. Any failure moves
    // every file back and drops the staged restore. Waits while another process has the library open and refuses
    // while this one does. Gives the aside folder, or none when nothing was staged; errors are the user's text.
    static Result<std::optional<QString>> completePendingRestore(const AppPaths& paths);
    static Result<std::optional<QString>> completePendingRestore(const AppPaths& paths, const Environment& environment);

    // The manifest's bytes for a backup made at that moment.
    static QByteArray manifest(const QDateTime& createdAt);
    // "2026-12-15T20-40-05Z"
    static QString stamp(const QDateTime& moment);

private:
    Result<QString> privateFolder(const QString& prefix) const;
    Status unpackInto(const QString& archive, const QString& folder, const BackupZip::Observer& observer = {}) const;
    Status stageRestore(const QString& archive, const BackupZip::Observer& observer) const;

    std::shared_ptr<AppDatabase> m_database;
    AppPaths m_paths;
    Environment m_environment;
};
