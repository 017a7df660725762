/*
 * Names the providers for storage and decides which one may answer. resolve() turns the choice and
 * the two usability flags into a state, and error() turns that state into what a blocked request
 * reports.
 */
#include "Core/ClaudeBridge/AIProvider.h"

namespace AIProviders {

QString rawValue(AIProvider provider)
{
    return provider == AIProvider::claudeCode ? QStringLiteral("claudeCode") : QStringLiteral("openRouter");
}

// Searches kAll through rawValue(), so both directions share one spelling; a provider left out of
// kAll could be written but not read back.
std::optional<AIProvider> fromRawValue(const QString& raw)
{
    for (AIProvider provider : kAll) {
        if (raw == rawValue(provider))
            return provider;
    }
    return std::nullopt;
}

} // namespace AIProviders

AIAvailability AIAvailability::resolve(std::optional<AIProvider> choice, bool cliFound, bool hasKey)
{
    const auto usable = [&](AIProvider provider) { return provider == AIProvider::claudeCode ? cliFound : hasKey; };
    if (!choice) {
        if (cliFound)
            return ready(AIProvider::claudeCode);
        if (hasKey)
            return ready(AIProvider::openRouter);
        return notSetUp();
    }
    if (usable(*choice))
        return ready(*choice);
    // Choosing openRouter without a key while the CLI is found gives unavailable with claudeCode
    // as the alternative; with neither usable, the alternative is empty.
    const AIProvider other = *choice == AIProvider::claudeCode ? AIProvider::openRouter : AIProvider::claudeCode;
    return unavailable(*choice, usable(other) ? std::optional(other) : std::nullopt);
}

std::optional<AssistantError> AIAvailability::error() const
{
    switch (kind) {
    case Kind::ready:
        return std::nullopt;
    case Kind::notSetUp:
        return AISetupError::notSetUp();
    case Kind::unavailable:
        if (provider == AIProvider::claudeCode)
            return ClaudeError::notFound();
        return OpenRouterError::missingKey();
    }
    return std::nullopt;
}

bool AIAvailability::operator==(const AIAvailability& other) const
{
    if (kind != other.kind)
        return false;
    // Compares only the fields that have meaning for the kind, so a leftover provider value does
    // not make two notSetUp states differ.
    switch (kind) {
    case Kind::ready:
        return provider == other.provider;
    case Kind::unavailable:
        return provider == other.provider && alternative == other.alternative;
    case Kind::notSetUp:
        return true;
    }
    return false;
}
