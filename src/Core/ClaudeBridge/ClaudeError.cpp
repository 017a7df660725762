/*
 * Turns raw error text into a ClaudeError and a ClaudeError into the sentence a user reads.
 * classify() matches on a lower-cased copy but keeps the original wording, cut by
 * GraphemeText::leading(), as the detail. errorDescription() then wraps that detail according to
 * the kind. The two GraphemeText helpers cut between user-perceived characters, so an accent or a
 * joined emoji is never split.
 */
#include "Core/ClaudeBridge/ClaudeError.h"

#include <QTextBoundaryFinder>

namespace {

constexpr auto kInstallPage = "https://docs.anthropic.com/en/docs/claude-code/setup";

bool containsAny(const QString& text, std::initializer_list<const char*> needles)
{
    for (const char* needle : needles) {
        if (text.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

QString withParenthesis(const QString& text, const QString& detail)
{
    return detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')');
}

} // namespace

namespace GraphemeText {

QString leading(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (int i = 0; i < count && position >= 0 && position < text.size(); ++i)
        position = finder.toNextBoundary();
    // The finder gives -1 once there is no further boundary; the whole text is then the answer.
    return position < 0 ? text : text.left(position);
}

QString trailing(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype position = text.size();
    // Walks back from the end: for "abc" and a count of 2 the position goes 3, 2, 1, leaving "bc".
    for (int i = 0; i < count && position > 0; ++i)
        position = finder.toPreviousBoundary();
    return position < 0 ? text : text.mid(position);
}

} // namespace GraphemeText

ClaudeError ClaudeError::classify(const QString& text)
{
    const QString lower = text.toLower();
    // The needles must be lower case, since they are compared with the lowered copy.
    if (containsAny(lower, { "/login", "not logged in", "invalid api key", "authentication", "oauth" }))
        return notLoggedIn(GraphemeText::leading(text, 200));
    if (containsAny(lower, { "rate limit", "usage limit", "429", "overloaded" }))
        return rateLimited(GraphemeText::leading(text, 200));
    // Empty text ends here as failed with an empty detail, which ClaudeRun::ending() relies on to
    // go on to its exit code or signal.
    return failed(GraphemeText::leading(text, 400));
}

QString ClaudeError::errorDescription() const
{
    switch (kind) {
    case Case::notLoggedIn:
        return withParenthesis(
            QStringLiteral("Claude Code isn't signed in. Open a terminal, run `claude`, and sign in, then try again."),
            detail);
    case Case::rateLimited:
        return withParenthesis(
            QStringLiteral("Claude is rate limited right now. Wait a little and press Retry."), detail);
    case Case::crashed:
        return detail.isEmpty() ? QStringLiteral("The Claude process stopped unexpectedly.")
                                : QStringLiteral("The Claude process stopped unexpectedly. ") + detail;
    case Case::failed:
        return detail;
    case Case::notFound:
        return QStringLiteral("The Claude Code CLI wasn't found. Install it (") + QLatin1String(kInstallPage)
            + QStringLiteral(") or set its path in Settings \u25B8 Assistant. You can also answer with your own "
                             "models through OpenRouter (Settings \u25B8 Assistant).");
    case Case::cancelled:
        return QStringLiteral("Stopped.");
    }
    // Reached only when kind holds none of the enumerators; without a default label the compiler
    // can warn about a case left out.
    return detail;
}
