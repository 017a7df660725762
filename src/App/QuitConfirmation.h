#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class ImportCenter;
class QWidget;

// Asks before quitting stops work in progress or loses what the user wrote.
namespace QuitConfirmation {
// True when quitting may go ahead: no import and no Ask answer runs and nothing is unsaved, or the user chose to
// quit anyway. `unsaved` holds one sentence per piece of writing the quit would lose.
bool confirm(QWidget* parent, const ImportCenter* importCenter, const QStringList& unsaved = {});
// What the question says: "An import is still running. Quitting stops it.", "2 Ask AI answers are still
// running. Quitting stops them.", …, then the unsaved writing's sentences; empty when there is nothing to ask.
QString message(bool importing, int askAnswers, const QStringList& unsaved = {});

// Test hook: the next question is answered with this (true: quit) instead of being shown.
void setNextAnswer(std::optional<bool> answer);
bool hasNextAnswer();
} // namespace QuitConfirmation
