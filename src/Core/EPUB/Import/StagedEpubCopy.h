#pragma once

#include "Core/Support/Result.h"

#include <QByteArray>
#include <QString>

// The stored copy of an imported file. Its bytes go to a temporary file beside the destination first and take
// the destination's place only in commit(), which the importer calls after the database save has committed; a
// copy that is never committed is removed. So the copy of an installed version is never replaced by a file whose
// import then failed.
class StagedEpubCopy
{
public:
    // Nothing is written when the source already is the destination (a re-import from the stored copy).
    static Result<StagedEpubCopy> stage(const QString& sourcePath, const QString& destination, const QByteArray& bytes);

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
    StagedEpubCopy(QString temporary, QString destination);
    QString m_temporary;
    QString m_destination;
};
