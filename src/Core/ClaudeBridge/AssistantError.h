#pragma once

#include "Core/ClaudeBridge/ClaudeError.h"
#include "Core/ClaudeBridge/OpenRouterError.h"

#include <QMetaType>

#include <variant>

// The error reported when no provider is set up.
struct AISetupError
{
    enum class Case { notSetUp };
    Case kind = Case::notSetUp;

    static AISetupError notSetUp() { return {}; }
    QString errorDescription() const;
    bool operator==(const AISetupError&) const = default;
};

// How an assistant answer can fail: the Claude Code tool's errors (also "Stopped." for either provider), the
// OpenRouter service's, or nothing set up.
using AssistantError = std::variant<ClaudeError, OpenRouterError, AISetupError>;

QString errorDescription(const AssistantError& error);
// True for the end of an answer that was stopped.
bool isCancellation(const AssistantError& error);

Q_DECLARE_METATYPE(AssistantError)
