#pragma once

#include "Core/Support/Result.h"

#include <QByteArray>
#include <QString>

// The stored copy of an imported file. Its bytes go to a hidden temporary file beside the destination
// (".<name>.XXXXXX") first and take the destination's place only in commit(), which the importer calls after the
// database save has committed; a copy that is never committed is removed. So the copy of an installed version is
// never replaced by a file whose import then failed.
//
// While staged, the temporary file is held under an exclusive flock(2), which the kernel drops when the process
// ends in any way; removeAbandoned() uses that to tell a copy left by a killed process from one still in use.
class StagedEpubCopy
{
public:
    // Nothing is written when the source already is the destination (a re-import from the stored copy).
    static Result<StagedEpubCopy> stage(const QString& sourcePath, const QString& destination, const QByteArray& bytes);
    // Removes the staged copies in `folder` that no running process holds; returns how many were removed.
    static int removeAbandoned(const QString& folder);

    StagedEpubCopy(StagedEpubCopy&& other) noexcept;
    StagedEpubCopy& operator=(StagedEpubCopy&& other) noexcept;
    StagedEpubCopy(const StagedEpubCopy&) = delete;
    StagedEpubCopy& operator=(const StagedEpubCopy&) = delete;
    ~StagedEpubCopy();

    // Moves the staged bytes into place atomically, replacing whatever was there.
    Status commit();
    // Removes the staged file; the destination stays as it was.
    void discard();

    const QString& temporaryPath() const { return m_temporary; }

private:
    StagedEpubCopy(QString temporary, QString destination, int lockedFd);
    void release();

    QString m_temporary;
    QString m_destination;
    int m_fd = -1; // open on the temporary file, holding its lock
};
