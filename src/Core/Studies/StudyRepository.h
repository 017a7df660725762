#pragma once

#include "Core/Studies/Study.h"
#include "Core/Support/Result.h"

#include <QList>

#include <memory>

class AppDatabase;

// Reads the stored Studies and their passages. Synchronous on the caller's thread, one read per call.
class StudyRepository
{
public:
    explicit StudyRepository(std::shared_ptr<AppDatabase> database);

    // Every Study, the most recently updated first.
    Result<QList<Study>> studies() const;
    // The passages of one Study, in the order the table gives them.
    Result<QList<StudyRef>> refs(const QString& studyId) const;

private:
    std::shared_ptr<AppDatabase> m_database;
};
