#pragma once

#include "Core/ClaudeBridge/AssistantError.h"

#include <QString>

#include <optional>

// The two providers that can answer a question, stored and exchanged as their raw values.
enum class AIProvider { claudeCode, openRouter };

namespace AIProviders {
inline constexpr AIProvider kAll[] = { AIProvider::claudeCode, AIProvider::openRouter };
QString rawValue(AIProvider provider);
// Only the two raw values, compared exactly, make a provider.
std::optional<AIProvider> fromRawValue(const QString& raw);
} // namespace AIProviders

// What asking can do now, from the user's choice and whether each provider is usable. A pure rule.
struct AIAvailability
{
    enum class Kind { ready, unavailable, notSetUp };

    Kind kind = Kind::notSetUp;
    // ready: the provider that answers; unavailable: the chosen provider.
    AIProvider provider = AIProvider::claudeCode;
    // unavailable only: the other provider when it could answer.
    std::optional<AIProvider> alternative;

    static AIAvailability ready(AIProvider provider) { return { Kind::ready, provider, std::nullopt }; }
    static AIAvailability unavailable(AIProvider chosen, std::optional<AIProvider> alternative)
    {
        return { Kind::unavailable, chosen, alternative };
    }
    static AIAvailability notSetUp() { return {}; }

    // No choice prefers Claude Code; a chosen provider never falls back by itself, the other is only offered.
    static AIAvailability resolve(std::optional<AIProvider> choice, bool cliFound, bool hasKey);

    // The error a request reports instead of starting; absent when ready.
    std::optional<AssistantError> error() const;

    bool operator==(const AIAvailability& other) const;
};
