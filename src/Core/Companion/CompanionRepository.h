#pragma once

#include "Core/EPUB/Companion/CompanionSection.h"
#include "Core/Support/Result.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class AppDatabase;
struct ChapterRef;
struct VersionRecord;

// The stories of companion editions in the library database: saved with the edition's version row, listed per
// edition, read one at a time, and found by the Bible chapters they retell.
class CompanionRepository
{
public:
    // One story without its text.
    struct SectionSummary
    {
        QString versionId;
        int idx = 0;
        QString groupTitle;
        QString title;
        QList<PassageSpan> spans;

        // "kids-bible:12", the same form as the story's reference in the notes index.
        QString id() const { return versionId + QLatin1Char(':') + QString::number(idx); }
        friend bool operator==(const SectionSummary&, const SectionSummary&) = default;
    };

    struct SectionText
    {
        QString html;
        QString plainText;
        friend bool operator==(const SectionText&, const SectionText&) = default;
    };

    explicit CompanionRepository(std::shared_ptr<AppDatabase> database);

    // Replaces the edition's stories and upserts its version row, in one transaction.
    Status save(const VersionRecord& record, const QList<CompanionSection>& sections) const;
    // By story index, each with its passages in stored order.
    Result<QList<SectionSummary>> sections(const QString& versionId) const;
    Result<std::optional<SectionText>> section(const QString& versionId, int idx) const;
    // Each story that covers one of the chapters, once: ordered by the first given chapter it covers, then by
    // version id and story index.
    Result<QList<SectionSummary>> sectionsCovering(const QList<ChapterRef>& chapters) const;

private:
    std::shared_ptr<AppDatabase> m_database;
};

inline size_t qHash(const CompanionRepository::SectionSummary& summary, size_t seed = 0)
{
    return qHashMulti(seed, summary.versionId, summary.idx, summary.groupTitle, summary.title,
        qHashRange(summary.spans.begin(), summary.spans.end()));
}
