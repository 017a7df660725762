#pragma once

#include <optional>

class ImportCenter;
class QWidget;

// Asks before quitting stops work in progress.
namespace QuitConfirmation {
// True when quitting may go ahead: no import runs, or the user chose to quit anyway.
bool confirm(QWidget* parent, const ImportCenter* importCenter);

// Test hook: the next question is answered with this (true: quit) instead of being shown.
void setNextAnswer(std::optional<bool> answer);
bool hasNextAnswer();
} // namespace QuitConfirmation
