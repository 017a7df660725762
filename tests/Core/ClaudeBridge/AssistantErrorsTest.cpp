/*
 * Pins how assistant failures are sorted, worded and compared, and how a provider is picked. Raw
 * CLI text goes through ClaudeError::classify and HTTP statuses through
 * OpenRouterError::forStatus. Their results, like AISetupError, convert to AssistantError, from
 * which errorDescription builds the message and isCancellation tells a stop from a failure.
 * AIAvailability::resolve weighs the stored choice against what is installed, and its error()
 * leads back to the same error values. The tests share no mutable state, so they can run in any
 * order.
 */
#include "Core/ClaudeBridge/AIProvider.h"
#include "Core/ClaudeBridge/AssistantError.h"

#include <gtest/gtest.h>

namespace {

const QString kNotFound = QStringLiteral(
    "The Claude Code CLI wasn't found. Install it (https://docs.anthropic.com/en/docs/claude-code/setup) or set its "
    "path in Settings \u25B8 Assistant. You can also answer with your own models through OpenRouter (Settings "
    "\u25B8 Assistant).");

} // namespace

// classify looks for marker words inside the text, ignoring case, and tests for sign-in trouble
// before rate limits. "Authentication failed after rate limit" matches both groups and must come
// out as notLoggedIn. Text that matches neither, including empty text, becomes failed.
TEST(ClaudeError, ClassifyTable)
{
    // Longer than both cut-offs in the table: 400 characters for failed, 200 for notLoggedIn and
    // rateLimited.
    const QString long500 = QStringLiteral("x").repeated(500);
    const struct
    {
        const char* name;
        QString text;
        // Carries the kind and the detail kept from the text, and equality covers both. Short
        // texts are kept whole, such as the part after the bar in the usage limit row. Long ones
        // are cut from the end: "/login " is 7 characters, so 193 of the x's remain, while "429 "
        // leaves 196. In the emoji row each thumb is two code points and four UTF-16 units but
        // counts as one character, so again 193 whole thumbs fit. A cut by units would keep far
        // fewer and could split one.
        ClaudeError expected;
    } cases[] = {
        { "LoginCommand", QStringLiteral("Invalid API key · Please run /login"),
            ClaudeError::notLoggedIn(QStringLiteral("Invalid API key · Please run /login")) },
        { "NotLoggedIn", QStringLiteral("Not logged in"), ClaudeError::notLoggedIn(QStringLiteral("Not logged in")) },
        { "OAuth", QStringLiteral("OAuth token has expired"),
            ClaudeError::notLoggedIn(QStringLiteral("OAuth token has expired")) },
        { "SignInWinsOverRate", QStringLiteral("Authentication failed after rate limit"),
            ClaudeError::notLoggedIn(QStringLiteral("Authentication failed after rate limit")) },
        { "UsageLimit", QStringLiteral("Claude AI usage limit reached|1767225600"),
            ClaudeError::rateLimited(QStringLiteral("Claude AI usage limit reached|1767225600")) },
        { "StatusCode", QStringLiteral("API Error: 429"), ClaudeError::rateLimited(QStringLiteral("API Error: 429")) },
        { "CodeInsideLongerNumber", QStringLiteral("request 14290 failed"),
            ClaudeError::rateLimited(QStringLiteral("request 14290 failed")) },
        { "Overloaded", QStringLiteral("Overloaded"), ClaudeError::rateLimited(QStringLiteral("Overloaded")) },
        { "RateLimitCapitalised", QStringLiteral("Rate Limit exceeded"),
            ClaudeError::rateLimited(QStringLiteral("Rate Limit exceeded")) },
        { "Other", QStringLiteral("ENOSPC"), ClaudeError::failed(QStringLiteral("ENOSPC")) },
        { "Empty", QString(), ClaudeError::failed(QString()) },
        { "LongFailedKeeps400", long500, ClaudeError::failed(long500.left(400)) },
        { "LongLoginKeeps200", QStringLiteral("/login ") + long500,
            ClaudeError::notLoggedIn(QString(QStringLiteral("/login ") + long500).left(200)) },
        { "LongRateKeeps200", QStringLiteral("429 ") + long500,
            ClaudeError::rateLimited(QString(QStringLiteral("429 ") + long500).left(200)) },
        { "CountsCharactersNotUnits", QStringLiteral("/login ") + QStringLiteral("👍🏽").repeated(300),
            ClaudeError::notLoggedIn(QStringLiteral("/login ") + QStringLiteral("👍🏽").repeated(193)) },
    };
    for (const auto& c : cases) {
        // Adds the row name to a failure message, as the expectation below is the same source line
        // for each row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaudeError::classify(c.text), c.expected);
    }
    // QString compares null and empty as equal, so this holds for either. No fallback wording is
    // put in place of the missing detail.
    EXPECT_EQ(ClaudeError::classify(QString()).errorDescription(), QString()) << "an empty failed reads empty";
}

// Each kind has a fixed sentence, and the detail is optional. Most kinds append it in parentheses;
// crashed and http append it after a space, and failed shows the detail alone. The Bare rows check
// that an empty detail leaves no stray space or empty parentheses.
TEST(AssistantErrors, EveryText)
{
    const struct
    {
        const char* name;
        // Rows are filled with ClaudeError, OpenRouterError and AISetupError values, so all three
        // must stay implicitly convertible to AssistantError.
        AssistantError error;
        QString text;
    } cases[] = {
        { "NotLoggedIn", ClaudeError::notLoggedIn(QStringLiteral("Please run /login")),
            QStringLiteral("Claude Code isn't signed in. Open a terminal, run `claude`, and sign in, then try again. "
                           "(Please run /login)") },
        { "NotLoggedInBare", ClaudeError::notLoggedIn(QString()),
            QStringLiteral(
                "Claude Code isn't signed in. Open a terminal, run `claude`, and sign in, then try again.") },
        { "RateLimited", ClaudeError::rateLimited(QStringLiteral("usage limit")),
            QStringLiteral("Claude is rate limited right now. Wait a little and press Retry. (usage limit)") },
        { "RateLimitedBare", ClaudeError::rateLimited(QString()),
            QStringLiteral("Claude is rate limited right now. Wait a little and press Retry.") },
        { "Crashed", ClaudeError::crashed(QStringLiteral("Exit code 2. ")),
            QStringLiteral("The Claude process stopped unexpectedly. Exit code 2. ") },
        { "CrashedBare", ClaudeError::crashed(QString()), QStringLiteral("The Claude process stopped unexpectedly.") },
        { "Failed", ClaudeError::failed(QStringLiteral("Something odd")), QStringLiteral("Something odd") },
        { "NotFound", ClaudeError::notFound(), kNotFound },
        { "Cancelled", ClaudeError::cancelled(), QStringLiteral("Stopped.") },
        { "Unauthorized", OpenRouterError::unauthorized(QStringLiteral("User not found.")),
            QStringLiteral(
                "OpenRouter rejected the API key. Check it in Settings \u25B8 Assistant. (User not found.)") },
        { "UnauthorizedBare", OpenRouterError::unauthorized(QString()),
            QStringLiteral("OpenRouter rejected the API key. Check it in Settings \u25B8 Assistant.") },
        { "NoCredits", OpenRouterError::noCredits(QStringLiteral("Insufficient credits")),
            QStringLiteral("Your OpenRouter account is out of credits for this model. Add credits at "
                           "https://openrouter.ai/settings/credits or choose a free model. (Insufficient credits)") },
        { "RateLimitedOpenRouter", OpenRouterError::rateLimited(QString()),
            QStringLiteral("OpenRouter is rate limiting this model right now. Wait a little and press Retry, or "
                           "choose another model.") },
        { "Http", OpenRouterError::http(500, QStringLiteral("Internal error")),
            QStringLiteral("OpenRouter returned an error (HTTP 500). Internal error") },
        { "HttpBare", OpenRouterError::http(0, QString()), QStringLiteral("OpenRouter returned an error (HTTP 0).") },
        { "Network", OpenRouterError::network(QStringLiteral("Connection refused")),
            QStringLiteral("Couldn't reach OpenRouter. Check your internet connection. (Connection refused)") },
        { "MissingKey", OpenRouterError::missingKey(),
            QStringLiteral("No OpenRouter API key. Add one in Settings \u25B8 Assistant (create a key at "
                           "https://openrouter.ai/settings/keys).") },
        { "MissingModel", OpenRouterError::missingModel(),
            QStringLiteral("No OpenRouter model chosen. Pick one in Settings \u25B8 Assistant or from the model menu "
                           "in the Ask panel.") },
        { "NotSetUp", AISetupError::notSetUp(),
            QStringLiteral("Ask AI isn't set up. Install Claude Code, or add an OpenRouter API key in Settings "
                           "\u25B8 Assistant.") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The match is exact and the detail is not trimmed: "Exit code 2. " keeps its trailing
        // space in the Crashed row.
        EXPECT_EQ(errorDescription(c.error), c.text);
    }
    // Cancellation has a text of its own ("Stopped."), yet callers can tell it from a real failure
    // without comparing strings.
    EXPECT_TRUE(isCancellation(ClaudeError::cancelled()));
    EXPECT_FALSE(isCancellation(ClaudeError::crashed(QString())));
    // The kind decides, not the wording: a network error whose detail speaks of a cancelled
    // operation is still a failure.
    EXPECT_FALSE(isCancellation(OpenRouterError::network(QStringLiteral("Operation canceled"))));
}

// forStatus maps four statuses to named kinds and passes the message through unchanged. Any other
// status tested here stays an http error that keeps its number.
TEST(OpenRouterError, StatusTable)
{
    const QString m = QStringLiteral("msg");
    // 401 and 403 fall together, so the user gets the same advice to check the key for both.
    EXPECT_EQ(OpenRouterError::forStatus(401, m), OpenRouterError::unauthorized(m));
    EXPECT_EQ(OpenRouterError::forStatus(403, m), OpenRouterError::unauthorized(m));
    EXPECT_EQ(OpenRouterError::forStatus(402, m), OpenRouterError::noCredits(m));
    EXPECT_EQ(OpenRouterError::forStatus(429, m), OpenRouterError::rateLimited(m));
    EXPECT_EQ(OpenRouterError::forStatus(500, m), OpenRouterError::http(500, m));
    // Zero is accepted as a status and is not turned into a network error.
    EXPECT_EQ(OpenRouterError::forStatus(0, m), OpenRouterError::http(0, m));
    // The status takes part in equality; without that, the 500 row above would also pass for a
    // wrong number.
    EXPECT_NE(OpenRouterError::http(500, m), OpenRouterError::http(502, m));
}

// Covers the full grid: three choices (none, claudeCode, openRouter) times CLI found or not times
// key present or not, 3 × 2 × 2 = 12. With no choice the CLI wins over the key. An explicit choice
// is never swapped silently: if it can't be used the result is unavailable, naming the other
// provider when that one would work.
TEST(AIAvailability, TwelveRows)
{
    using P = AIProvider;
    using A = AIAvailability;
    const std::optional<P> none;
    const struct
    {
        // Empty when no provider has been chosen, which is different from choosing one that can't
        // be used.
        std::optional<P> choice;
        bool cliFound;
        bool hasKey;
        AIAvailability result;
    } rows[] = {
        { none, true, true, A::ready(P::claudeCode) },
        { none, true, false, A::ready(P::claudeCode) },
        { none, false, true, A::ready(P::openRouter) },
        { none, false, false, A::notSetUp() },
        { P::claudeCode, true, true, A::ready(P::claudeCode) },
        { P::claudeCode, true, false, A::ready(P::claudeCode) },
        { P::claudeCode, false, true, A::unavailable(P::claudeCode, P::openRouter) },
        { P::claudeCode, false, false, A::unavailable(P::claudeCode, std::nullopt) },
        { P::openRouter, true, true, A::ready(P::openRouter) },
        { P::openRouter, true, false, A::unavailable(P::openRouter, P::claudeCode) },
        { P::openRouter, false, true, A::ready(P::openRouter) },
        { P::openRouter, false, false, A::unavailable(P::openRouter, std::nullopt) },
    };
    int row = 0;
    for (const auto& r : rows) {
        // Rows have no names, so the trace shows their position, counted from 1.
        SCOPED_TRACE(++row);
        // The findings are passed in as plain values, so the table needs neither an installed CLI
        // nor a real key.
        const AIAvailability result = AIAvailability::resolve(r.choice, r.cliFound, r.hasKey);
        EXPECT_EQ(result, r.result);
        const std::optional<AssistantError> error = result.error();
        // Branches on the actual result, so error() is checked against the kind it really came
        // from even if the comparison above has failed.
        switch (result.kind) {
        case A::Kind::ready:
            EXPECT_FALSE(error);
            break;
        case A::Kind::notSetUp:
            EXPECT_EQ(error, AssistantError(AISetupError::notSetUp()));
            break;
        // The error follows the chosen provider and ignores the alternative: rows 7 and 8 differ
        // only in whether OpenRouter could step in, and both give notFound.
        case A::Kind::unavailable:
            EXPECT_EQ(error,
                result.provider == P::claudeCode ? AssistantError(ClaudeError::notFound())
                                                 : AssistantError(OpenRouterError::missingKey()));
            break;
        }
    }
    // Guards the table itself: if equality ignored the alternative or the provider, wrong rows
    // would pass unnoticed.
    EXPECT_NE(A::unavailable(P::claudeCode, P::openRouter), A::unavailable(P::claudeCode, std::nullopt));
    EXPECT_NE(A::ready(P::openRouter), A::ready(P::claudeCode));
}

// Raw values must match exactly in both directions, since a changed spelling would no longer be
// recognised when read back.
TEST(AIProvider, RawValuesAreExact)
{
    EXPECT_EQ(AIProviders::fromRawValue(QStringLiteral("openRouter")), AIProvider::openRouter);
    EXPECT_EQ(AIProviders::fromRawValue(QStringLiteral("claudeCode")), AIProvider::claudeCode);
    // Wrong case, a shortened name, empty text and a leading space give no provider; nothing is
    // trimmed or guessed.
    for (const char* raw : { "OpenRouter", "claude", "", " claudeCode" })
        EXPECT_FALSE(AIProviders::fromRawValue(QString::fromUtf8(raw))) << raw;
    EXPECT_EQ(AIProviders::rawValue(AIProvider::openRouter), QStringLiteral("openRouter"));
}
