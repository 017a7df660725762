#pragma once

#include "Core/Backup/BackupService.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Swaps a restore staged in the data root in, before the library is opened, so that a crash at any step leaves a
// library the next start can make whole. The moves are planned first and written, with how far they got, into a
// journal in the staged folder before each one (fsynced), so the next start either finishes them (the backup's
// database and assets both live) or, when a move fails, undoes them (the previous library whole). Renaming the
// staged folder to its finished name commits the swap; only then are the staged leftovers removed. The previous
// library's files are never deleted: they stay in the aside folder, its stored EPUB copies as second names (hard
// links, made before the first move), because the restored library keeps only the copies its own versions name.
// When the swap can neither finish nor undo, the library is not whole and must not be opened: opening would make a
// new empty database, and its sweep of stored copies would take the previous library's.
class RestoreSwap
{
public:
    struct Report
    {
        enum class Outcome {
            Restored, // the backup is live; the previous library is in `aside`
            Kept, // the swap could not finish and was undone; the previous library is live
            Waiting, // nothing was moved; the staged restore waits for the next start
            // The swap can neither finish nor undo now, or its journal cannot be read: the library is not whole and
            // nothing may open it. The files are where `message` says.
            Unfinished,
        };
        Outcome outcome = Outcome::Kept;
        // The backup's file name; empty when it is not known.
        QString archive;
        // The aside folder's path.
        QString aside;
        // What the user reads when the backup is not live.
        QString message;
    };

    static constexpr const char* kJournalName = "swap.json";
    static constexpr const char* kFinishedFolder = "library-restore-finished";
    // The outcome of the last swap that ended (restored or kept), in the data root until the user has seen it.
    static constexpr const char* kOutcomeName = "restore-outcome.json";

    RestoreSwap(AppPaths paths, BackupService::Environment environment);

    // None when no restore was staged or left behind and no outcome waits to be seen.
    std::optional<Report> run();
    // The user has seen the last outcome: later starts no longer report it.
    static void forgetOutcome(const AppPaths& paths);

private:
    struct Move
    {
        QString from;
        QString to;
    };
    struct Journal
    {
        QString state; // "forward" or "back"
        QString aside; // folder name in the data root
        QStringList moved; // names of the live library moved aside, in order
        QStringList staged; // names brought in from the staged folder, in order
        QString archive;
        int next = 0; // moves before this one are done
    };

    Status step(const QString& from, const QString& to) const;
    Status writeJournal(const Journal& journal) const;
    std::optional<Journal> readJournal(const QString& folder) const;
    QList<Move> moves(const Journal& journal) const;
    std::optional<Report> startFresh();
    // Brings a journal written without the rollback journal's move up to date with the files.
    Status keepRollbackJournalWithPrevious(Journal& journal) const;
    Report forward(Journal journal);
    Report back(Journal journal, const QString& why);
    Status removeFolder(const QString& folder) const;
    Status linkEpubsAside(const QString& aside) const;
    void unlinkEpubsAside(const QString& aside) const;
    std::optional<Report> finishLeftCommit();
    Report kept(const Journal& journal) const;
    // `inTheWay`: what stands where a move must go, when that is what stops the swap.
    Report unfinished(const Journal& journal, const QString& inTheWay = QString()) const;
    // Removes what an opener of the library made in a move's way and holds nothing: an empty folder, or an empty
    // -wal or -shm beside the live database. False when there is none.
    bool clearedOpenersLeftover(const QString& path) const;
    void keepOutcome(const Report& report) const;
    std::optional<Report> keptOutcome() const;

    AppPaths m_paths;
    BackupService::Environment m_environment;
    QString m_pending;
    QString m_finished;
};
