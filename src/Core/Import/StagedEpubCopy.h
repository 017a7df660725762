#pragma once

#include "Core/Support/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The stored copy of an imported file. Its bytes go to a hidden temporary file beside the destination
// (".<name>.XXXXXX") first. place() moves a new copy under its final name, synced to disk, before the database
// save; so a process killed at any point leaves either no version or a version with its file, and at worst a
// file that no version names, which removeAbandoned() clears at the next start. A copy that would replace an
// existing file keeps waiting until commit(), after the save: the copy of an installed version is never replaced
// by a file whose import then failed. A copy that is never committed is removed.
//
// From staging until commit() the file is held under an exclusive flock(2), which the kernel drops when the process
// ends in any way; removeAbandoned() uses that to tell a copy left by a killed process from one still in use.
class StagedEpubCopy
{
public:
    // Nothing is written when the source already is the destination (a re-import from the stored copy).
    static Result<StagedEpubCopy> stage(const QString& sourcePath, const QString& destination, const QByteArray& bytes);
    // What the library says of the files in its epubs folder.
    struct Owners
    {
        // Whether a version names the stored file; absent when that cannot be told.
        std::function<std::optional<bool>(const QString& fileName)> names;
        // Whether the staged file holds the bytes that the version stored as `fileName` was saved with: a process
        // that replaced an installed version's copy died after the save and before the copy took its place.
        std::function<bool(const QString& fileName, const QString& stagedPath)> awaits;
    };
    struct Swept
    {
        int removed = 0;
        int completed = 0;
    };
    // Settles the files in `folder` that no running process holds: a staged copy that a saved version awaits takes
    // its place, other staged copies go, and so do stored copies ("<name>.epub") that no version names. Owners are
    // asked while the file's lock is held, so an import that saves meanwhile is seen.
    static Swept removeAbandoned(const QString& folder, const Owners& owners);

    StagedEpubCopy(StagedEpubCopy&& other) noexcept;
    StagedEpubCopy& operator=(StagedEpubCopy&& other) noexcept;
    StagedEpubCopy(const StagedEpubCopy&) = delete;
    StagedEpubCopy& operator=(const StagedEpubCopy&) = delete;
    ~StagedEpubCopy();

    // Before the save: moves a new copy under its final name, synced, still locked; leaves a copy that would
    // replace an existing file staged.
    Status place();
    // After the save: moves a copy still staged into place atomically, replacing whatever was there, and lets go.
    Status commit();
    // Removes the staged file, or the placed one; a file that was there before stays as it was.
    void discard();

    const QString& temporaryPath() const { return m_temporary; }

private:
    StagedEpubCopy(QString temporary, QString destination, int lockedFd);
    void release();

    QString m_temporary;
    QString m_destination;
    int m_fd = -1; // open on the copy, holding its lock
    bool m_placed = false;
};
