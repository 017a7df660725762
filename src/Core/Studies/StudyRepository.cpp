#include "Core/Studies/StudyRepository.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqlDate.h"

StudyRepository::StudyRepository(std::shared_ptr<AppDatabase> database)
    : m_database(std::move(database))
{
}

Result<QList<Study>> StudyRepository::studies() const
{
    return m_database->writer().read([](SqliteConnection& c) -> Result<QList<Study>> {
        auto statement = c.prepare(QStringLiteral(
            "SELECT id, title, question, answerMarkdown, userNotesMarkdown, tags, sourceSessionId, createdAt, "
            "updatedAt FROM study ORDER BY updatedAt DESC"));
        if (!statement)
            return fail(statement.error());
        QList<Study> studies;
        const Status read = statement->forEachRow([&] {
            Study study;
            study.id = statement->text(0);
            study.title = statement->text(1);
            study.question = statement->text(2);
            study.answerMarkdown = statement->text(3);
            study.userNotesMarkdown = statement->text(4);
            study.tags = statement->text(5);
            if (!statement->isNull(6))
                study.sourceSessionId = statement->text(6);
            study.createdAt = SqlDate::parse(statement->text(7));
            study.updatedAt = SqlDate::parse(statement->text(8));
            studies.append(std::move(study));
        });
        if (!read)
            return fail(read.error());
        return studies;
    });
}

Result<QList<StudyRef>> StudyRepository::refs(const QString& studyId) const
{
    return m_database->writer().read([&](SqliteConnection& c) -> Result<QList<StudyRef>> {
        auto statement = c.prepare(
            QStringLiteral("SELECT bookId, chapter, verseStart, verseEnd FROM study_ref WHERE studyId = ?"));
        if (!statement)
            return fail(statement.error());
        statement->bindAll(studyId);
        QList<StudyRef> refs;
        const Status read = statement->forEachRow([&] {
            StudyRef ref;
            ref.studyId = studyId;
            ref.bookId = statement->text(0);
            ref.chapter = statement->int64(1);
            if (!statement->isNull(2))
                ref.verseStart = statement->int64(2);
            if (!statement->isNull(3))
                ref.verseEnd = statement->int64(3);
            refs.append(std::move(ref));
        });
        if (!read)
            return fail(read.error());
        return refs;
    });
}
