/*
 * Gives the texts of assistant errors and recognises a cancelled answer.
 */
#include "Core/ClaudeBridge/AssistantError.h"

QString AISetupError::errorDescription() const
{
    return QStringLiteral("Ask AI isn't set up. Install Claude Code, or add an OpenRouter API key in Settings "
                          "\u25B8 Assistant.");
}

QString errorDescription(const AssistantError& error)
{
    // Every alternative of the variant must offer errorDescription(), or this stops compiling.
    return std::visit([](const auto& e) { return e.errorDescription(); }, error);
}

bool isCancellation(const AssistantError& error)
{
    const auto* claude = std::get_if<ClaudeError>(&error);
    return claude && claude->kind == ClaudeError::Case::cancelled;
}
