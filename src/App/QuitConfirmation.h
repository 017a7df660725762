#pragma once

#include <QString>

#include <optional>

class ImportCenter;
class QWidget;

// Asks before quitting stops work in progress.
namespace QuitConfirmation {
// True when quitting may go ahead: no import and no Ask answer runs, or the user chose to quit anyway.
bool confirm(QWidget* parent, const ImportCenter* importCenter);
// What the question says: "An import is still running. Quitting stops it.", "2 Ask AI answers are still
// running. Quitting stops them.", …
QString message(bool importing, int askAnswers);

// Test hook: the next question is answered with this (true: quit) instead of being shown.
void setNextAnswer(std::optional<bool> answer);
bool hasNextAnswer();
} // namespace QuitConfirmation
