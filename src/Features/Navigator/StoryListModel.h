#pragma once

#include "Core/Canon/ReadingPosition.h"
#include "Core/Companion/CompanionRepository.h"

#include <QList>
#include <QString>

#include <optional>

// A run of consecutive stories that share a group title.
struct StoryGroup
{
    QString title;
    QList<CompanionRepository::SectionSummary> stories;

    bool operator==(const StoryGroup&) const = default;
};

// What a companion edition's story list shows and opens; the widget only draws it.
namespace StoryListModel {

// Runs of equal group titles in the stories' own order; a title that comes back starts a new group.
QList<StoryGroup> groups(const QList<CompanionRepository::SectionSummary>& stories);
// The group title, or "Stories" when it is empty.
QString sectionTitle(const StoryGroup& group);
// "group-0", "story-12": the scroll identities of sections and rows.
QString sectionId(int groupIndex);
QString rowId(int idx);
// The passages retold, "Genesis 1–3, Genesis 12".
QString spansText(const CompanionRepository::SectionSummary& story);
// "<title>, covers <passages>"
QString accessibleName(const CompanionRepository::SectionSummary& story);
// Only the chapter is compared: a story's index is the chapter of its reading position.
bool isCurrent(const std::optional<ReadingPosition>& position, const CompanionRepository::SectionSummary& story);
ReadingPosition target(const CompanionRepository::SectionSummary& story);

} // namespace StoryListModel
