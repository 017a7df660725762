#pragma once

#include <QSet>
#include <QString>

// The steps of saving Ask exchanges as a Study, as the save sheet shows them.
enum class SaveStudyPhase { choose, converting, clarify, review, saving, failed };

// When the save sheet's buttons may be used, as pure rules over the flow's fields.
namespace SaveStudyControls {

// "Continue" needs at least one exchange ticked.
inline bool continueEnabled(const QSet<QString>& selectedIds)
{
    return !selectedIds.isEmpty();
}

// "Save Study" needs an answer that is more than white space and line breaks, and no save already running.
inline bool saveStudyEnabled(const QString& answer, SaveStudyPhase phase)
{
    return phase != SaveStudyPhase::saving && !answer.trimmed().isEmpty();
}

} // namespace SaveStudyControls
