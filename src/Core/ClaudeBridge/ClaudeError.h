#pragma once

#include <QString>

// The error of everything that touches the Claude Code tool, with one user-facing text per case. Also the
// "Stopped." of a stopped OpenRouter answer.
struct ClaudeError
{
    enum class Case { notLoggedIn, rateLimited, crashed, failed, notFound, cancelled };

    Case kind = Case::failed;
    QString detail;

    static ClaudeError notLoggedIn(const QString& detail) { return { Case::notLoggedIn, detail }; }
    static ClaudeError rateLimited(const QString& detail) { return { Case::rateLimited, detail }; }
    static ClaudeError crashed(const QString& detail) { return { Case::crashed, detail }; }
    static ClaudeError failed(const QString& detail) { return { Case::failed, detail }; }
    static ClaudeError notFound() { return { Case::notFound, {} }; }
    static ClaudeError cancelled() { return { Case::cancelled, {} }; }

    // The tool's own error text as a case: sign-in words win over rate words; anything else is failed.
    static ClaudeError classify(const QString& text);

    QString errorDescription() const;

    bool operator==(const ClaudeError&) const = default;
};

namespace GraphemeText {
// The first or last count user-perceived characters of a text.
QString leading(const QString& text, int count);
QString trailing(const QString& text, int count);
} // namespace GraphemeText
