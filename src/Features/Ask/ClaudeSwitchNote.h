#pragma once

#include "Features/Controls/RoundedCard.h"

class ClaudeSettingsStore;

// Asks once whether to move from OpenRouter to Claude Code after the tool was found while OpenRouter is the
// chosen provider. It shows itself only while the store says the question is open, so either answer hides it
// for good; it keeps no state of its own.
class ClaudeSwitchNote : public RoundedCard
{
    Q_OBJECT
public:
    explicit ClaudeSwitchNote(ClaudeSettingsStore& store, QWidget* parent = nullptr);

private:
    void refresh();

    ClaudeSettingsStore& m_store;
};
