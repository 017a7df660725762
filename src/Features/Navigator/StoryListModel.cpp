/*
 * Turns the flat list of stories into titled groups and supplies the ids, texts and reading
 * position that stand for each. Row ids are built from a story's own index, section ids from the
 * group's place in the list, because a title can occur more than once and would not be unique.
 */
#include "Features/Navigator/StoryListModel.h"

#include <QStringList>

QList<StoryGroup> StoryListModel::groups(const QList<CompanionRepository::SectionSummary>& stories)
{
    QList<StoryGroup> groups;
    for (const CompanionRepository::SectionSummary& story : stories) {
        // Only the last group is compared, so titles A, A, B, A give three groups of two, one and
        // one stories. The empty check must come first, as last() needs an element.
        if (groups.isEmpty() || groups.last().title != story.groupTitle)
            groups.append(StoryGroup { story.groupTitle, {} });
        groups.last().stories.append(story);
    }
    return groups;
}

QString StoryListModel::sectionTitle(const StoryGroup& group)
{
    return group.title.isEmpty() ? QStringLiteral("Stories") : group.title;
}

QString StoryListModel::sectionId(int groupIndex)
{
    return QStringLiteral("group-") + QString::number(groupIndex);
}

QString StoryListModel::rowId(int idx)
{
    return QStringLiteral("story-") + QString::number(idx);
}

QString StoryListModel::spansText(const CompanionRepository::SectionSummary& story)
{
    QStringList labels;
    for (const PassageSpan& span : story.spans)
        labels.append(span.label());
    return labels.join(QStringLiteral(", "));
}

QString StoryListModel::accessibleName(const CompanionRepository::SectionSummary& story)
{
    return story.title + QStringLiteral(", covers ") + spansText(story);
}

bool StoryListModel::isCurrent(
    const std::optional<ReadingPosition>& position, const CompanionRepository::SectionSummary& story)
{
    return position && position->chapter == story.idx;
}

ReadingPosition StoryListModel::target(const CompanionRepository::SectionSummary& story)
{
    return ReadingPosition { story.versionId, QStringLiteral("STORY"), story.idx, std::nullopt };
}
