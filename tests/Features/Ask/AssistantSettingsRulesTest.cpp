/*
 * Checks the rules behind the assistant settings as plain functions of their inputs: menu items,
 * the provider shown, picker search and labels, the automatic choice's wording and the composed
 * instructions. No widget, database or server is needed. Most tests run a table of cases in a
 * loop, with a trace that tells which case failed. Small helpers turn menu items into short
 * strings and build models with only the values a case needs.
 */
#include "Core/ClaudeBridge/AutoModel.h"
#include "Core/ClaudeBridge/ClaudeWorkspace.h"
#include "Features/Ask/AskProviderMenu.h"
#include "Features/Ask/ClaudeSettingsView.h"
#include "Features/Ask/OpenRouterModelPicker.h"
#include "Features/Ask/OpenRouterSettingsSection.h"

#include <gtest/gtest.h>

namespace {

using Item = AskProviderMenu::Item;
using Kind = Item::Kind;

// Shows which id the menu asked for. The automatic entry gets no reason here, so the bracketed
// reason in the expected titles must come from the menu itself.
QString nameOf(const QString& id)
{
    return id == QLatin1String("auto") ? QStringLiteral("Auto · GPT-5 Mini") : QStringLiteral("Name of ") + id;
}

// "✓" for checked, "-" for disabled, then the title.
QStringList shown(const QList<Item>& items)
{
    QStringList lines;
    for (const Item& item : items)
        lines << QString(item.checked ? QStringLiteral("✓") : QString())
                + (item.enabled ? QString() : QStringLiteral("-")) + item.title;
    return lines;
}

// Anything not given counts as unknown. Prices are dollars per million tokens, the unit the price
// label prints.
OpenRouterModel model(const QString& id, const QString& name, std::optional<qint64> context = std::nullopt,
    std::optional<double> prompt = std::nullopt, std::optional<double> completion = std::nullopt)
{
    return { id, name, context, prompt, completion, false, std::nullopt };
}

} // namespace

TEST(AskProviderMenu, ItemsFollowToolKeyAvailabilityAndSavedEntries)
{
    const QString autoTitle = QStringLiteral("Auto · GPT-5 Mini (built-in default until today's choice is made)");
    // Only x/a and Q&A/<b> may become entries of their own. Blank ids are dropped, and so is
    // "auto" with or without spaces, since the automatic entry is already in the menu.
    const QStringList saved { "x/a", "  ", " auto ", "Q&A/<b>", "auto", "" };
    struct Case
    {
        const char* name;
        // In the cases below the values are the provider that is ready, if there is one, whether
        // Claude Code can be picked, whether OpenRouter can, the chosen model and the saved ones.
        AskProviderMenu::State state;
        QStringList lines;
    };
    // The second flag enables the Claude Code row. The third enables the OpenRouter rows and
    // decides the last title. Trimming differs: " auto " still checks the automatic entry, but "
    // x/a" does not match the saved x/a, so no row is checked.
    const Case cases[] = {
        { "nothing set up", { std::nullopt, false, false, "auto", saved },
            { "-Claude Code", "-" + autoTitle, "-Name of x/a", "-Name of Q&A/<b>", "Set Up OpenRouter…" } },
        { "ready with Claude Code, key saved", { AIProvider::claudeCode, true, true, "auto", saved },
            { "✓Claude Code", autoTitle, "Name of x/a", "Name of Q&A/<b>", "Choose Another Model…" } },
        { "ready with OpenRouter on auto", { AIProvider::openRouter, false, true, " auto ", saved },
            { "-Claude Code", "✓" + autoTitle, "Name of x/a", "Name of Q&A/<b>", "Choose Another Model…" } },
        { "ready with OpenRouter on a saved model", { AIProvider::openRouter, true, true, "Q&A/<b>", saved },
            { "Claude Code", autoTitle, "Name of x/a", "✓Name of Q&A/<b>", "Choose Another Model…" } },
        { "a model neither automatic nor saved checks nothing", { AIProvider::openRouter, true, true, "y/z", saved },
            { "Claude Code", autoTitle, "Name of x/a", "Name of Q&A/<b>", "Choose Another Model…" } },
        { "saved models compare untrimmed", { AIProvider::openRouter, true, true, " x/a", saved },
            { "Claude Code", autoTitle, "Name of x/a", "Name of Q&A/<b>", "Choose Another Model…" } },
        { "unavailable checks nothing", { std::nullopt, true, false, "x/a", { "x/a" } },
            { "Claude Code", "-" + autoTitle, "-Name of x/a", "Set Up OpenRouter…" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Item> items
            = AskProviderMenu::items(c.state, nameOf, QStringLiteral("built-in default until today's choice is made"));
        EXPECT_EQ(shown(items), c.lines);
        // The two ends of the menu keep their kind in each case, even though the last title
        // changes.
        EXPECT_EQ(items.first().kind, Kind::claudeCode);
        EXPECT_EQ(items.last().kind, Kind::settings);
    }
    EXPECT_EQ(AskProviderMenu::shownSavedModels(saved), QStringList({ "x/a", "Q&A/<b>" }));
}

// The first value present wins: a focus request, then the user's choice, then the provider that is
// ready. With none of them the pane shows OpenRouter.
TEST(ClaudeSettingsView, ShownProviderTakesOverrideThenChoiceThenReadyThenOpenRouter)
{
    using P = AIProvider;
    struct Case
    {
        const char* name;
        std::optional<P> focusOverride;
        std::optional<P> choice;
        AIAvailability availability;
        P shown;
    };
    // A choice holds even when it cannot work: Claude Code stays shown with its tool missing
    // although OpenRouter would be usable. A focus request overrides even a choice that is ready.
    const Case cases[] = {
        { "automatic, nothing works", std::nullopt, std::nullopt, AIAvailability::notSetUp(), P::openRouter },
        { "automatic, tool found", std::nullopt, std::nullopt, AIAvailability::ready(P::claudeCode), P::claudeCode },
        { "automatic, key only", std::nullopt, std::nullopt, AIAvailability::ready(P::openRouter), P::openRouter },
        { "chosen Claude Code, tool missing", std::nullopt, P::claudeCode,
            AIAvailability::unavailable(P::claudeCode, P::openRouter), P::claudeCode },
        { "focus request over a Claude Code choice", P::openRouter, P::claudeCode, AIAvailability::ready(P::claudeCode),
            P::openRouter },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaudeSettingsView::shownProvider(c.focusOverride, c.choice, c.availability), c.shown);
    }
    EXPECT_EQ(ClaudeSettingsView::instructionsTitle(P::claudeCode), "Composed CLAUDE.md (read-only)");
    EXPECT_EQ(ClaudeSettingsView::instructionsTitle(P::openRouter), "Composed instructions (read-only)");
    // Only one end of each caption is compared, so the rest of the wording may change without
    // touching this test.
    EXPECT_TRUE(ClaudeSettingsView::providerCaption(P::openRouter).startsWith("OpenRouter answers with any model"));
    EXPECT_TRUE(
        ClaudeSettingsView::providerCaption(P::claudeCode).endsWith("It needs the Claude Code CLI, signed in."));
}

TEST(OpenRouterModelPicker, FilteredMatchesNameOrIdWithoutCase)
{
    // "au" occurs inside "claude" as well as in x/au-model. Mistral Small costs nothing but has no
    // "free" in name or id, which separates a text match from a price match.
    const QList<OpenRouterModel> models {
        model("anthropic/claude-haiku", "Anthropic: Claude Haiku", 200000, 1, 5),
        model("meta/llama:free", "Meta: Llama (free)", 65536, 0, 0),
        model("mistral/small", "Mistral Small", std::nullopt, 0, 0),
        model("openai/gpt-5-mini", "OpenAI: GPT-5 Mini"),
        model("x/au-model", "Plain"),
    };
    struct Case
    {
        const char* name;
        QString search;
        QStringList ids;
        // Whether the recommended automatic row stays visible, which is decided apart from the
        // models that match.
        bool recommended;
    };
    const QStringList all { "anthropic/claude-haiku", "meta/llama:free", "mistral/small", "openai/gpt-5-mini",
        "x/au-model" };
    // The row stays when the search is blank or, as typed, a piece of "auto" in either case. So "
    // au" finds the same models as "au" after trimming but hides the row, because "auto" has no
    // blank in it. "uto" keeps the row while no model matches.
    const Case cases[] = {
        { "empty", "", all, true },
        { "spaces and tabs only", " \t ", all, true },
        { "first letters of auto", "au", { "anthropic/claude-haiku", "x/au-model" }, true },
        { "leading blank is trimmed for models, not for the row", " au", { "anthropic/claude-haiku", "x/au-model" },
            false },
        { "last letters of auto", "uto", {}, true },
        { "more than auto", "autos", {}, false },
        { "case does not count", "HAIKU", { "anthropic/claude-haiku" }, false },
        { "free matches names and ids, not the price label", "free", { "meta/llama:free" }, false },
        { "upper-case piece of auto", "AU", { "anthropic/claude-haiku", "x/au-model" }, true },
        { "nothing matches", "zzz", {}, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList ids;
        for (const OpenRouterModel& m : OpenRouterModelPicker::filtered(models, c.search))
            ids << m.id;
        // Compared as a list, so the filter must also keep the models in their given order.
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(OpenRouterModelPicker::showsRecommended(c.search), c.recommended);
    }
}

TEST(OpenRouterModelPicker, CounterContextAndPriceLabels)
{
    EXPECT_EQ(OpenRouterModelPicker::counterText(0), "0 models");
    // The counter has no singular form.
    EXPECT_EQ(OpenRouterModelPicker::counterText(1), "1 models");
    EXPECT_EQ(OpenRouterModelPicker::counterText(400), "400 models");
    // Divides by 1000 and drops the rest: 131072 gives 131 and 999 gives 0, where rounding would
    // give 1. An unknown size gives no label.
    EXPECT_EQ(OpenRouterModelPicker::contextLabel(131072), "131K context");
    EXPECT_EQ(OpenRouterModelPicker::contextLabel(999), "0K context");
    EXPECT_EQ(OpenRouterModelPicker::contextLabel(std::nullopt), "");

    struct Case
    {
        const char* name;
        std::optional<double> prompt;
        std::optional<double> completion;
        QString label;
    };
    // A missing price leaves the label empty instead of showing half of it. A negative prompt
    // price counts as variable even beside a positive one, and Free is for two zeros. Other prices
    // get two decimals, so 0.15 prints $0.15.
    const Case cases[] = {
        { "a price missing", 1.0, std::nullopt, "" },
        { "a negative price", -1.0, 2.0, "Variable pricing" },
        { "both zero", 0.0, 0.0, "Free" },
        { "priced", 3.0, 15.0, "$3.00 in / $15.00 out per M tokens" },
        { "rounded", 0.15, 0.6, "$0.15 in / $0.60 out per M tokens" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model("a", "A", std::nullopt, c.prompt, c.completion).priceLabel(), c.label);
    }
}

TEST(OpenRouterModelPicker, LoadingAndErrorShowOnlyWhileTheListIsEmpty)
{
    using C = OpenRouterModelPicker::Content;
    struct Case
    {
        bool loading;
        bool error;
        bool empty;
        C content;
    };
    // A list that has models is shown whatever else is going on, so a reload or a failed one does
    // not hide it. With an empty list, loading goes before an error. When neither holds, the empty
    // list itself is shown.
    const Case cases[] = {
        { true, false, true, C::loading },
        { true, true, true, C::loading },
        { false, true, true, C::error },
        { true, false, false, C::list },
        { false, true, false, C::list },
        { false, false, true, C::list },
    };
    for (const Case& c : cases) {
        // These cases have no names, so the three flags identify them.
        SCOPED_TRACE(testing::Message() << c.loading << c.error << c.empty);
        EXPECT_EQ(OpenRouterModelPicker::content(c.loading, c.error, c.empty), c.content);
    }
}

TEST(OpenRouterSettingsSection, AutoDetailsNameTheDecisionOrTheFallback)
{
    // Without a decision the sentence falls back on GPT-5 Mini and gives the reason passed in.
    EXPECT_EQ(OpenRouterSettingsSection::autoDetailsText(
                  std::nullopt, QStringLiteral("built-in default until today's choice is made")),
        "Auto picks, once a day, the cheaper of the newest OpenAI GPT mini and the newest Claude Haiku. Now: GPT-5 "
        "Mini, built-in default until today's choice is made.");
    // The time and the candidates may stay empty, because the ending uses the decision's name, not
    // its id, and the text passed in.
    const AutoModelDecision decision { "anthropic/claude-haiku", "Anthropic: Claude Haiku", QDateTime(), {} };
    EXPECT_TRUE(OpenRouterSettingsSection::autoDetailsText(decision, QStringLiteral("chosen Dec 17, 2026"))
                    .endsWith("Now: Anthropic: Claude Haiku, chosen Dec 17, 2026."));
    EXPECT_EQ(OpenRouterSettingsSection::candidateText(QStringLiteral("GPT-5 Mini"), 0.0051),
        "GPT-5 Mini: about $0.0051 per typical question");
    // A zero amount is worded as "free" here too, which gives "about free".
    EXPECT_EQ(OpenRouterSettingsSection::candidateText(QStringLiteral("Free One"), 0),
        "Free One: about free per typical question");
}

TEST(ClaudeWorkspace, ComposesFromTextsReadBeforehand)
{
    // Counts the requests for texts over both calls below.
    int reads = 0;
    // Each text is its own name in angle brackets, so the result shows which texts went in and in
    // what order. The text named api is empty on purpose.
    auto text = [&reads](const QString& name) {
        ++reads;
        return name == QLatin1String("api") ? QString() : QStringLiteral("<%1>").arg(name);
    };
    ClaudeSettings settings;
    settings.preset = ClaudePreset::baptist;
    // Only white space counts as no additions, so the heading is left out too.
    settings.userAdditions = QStringLiteral(" \n\t ");
    EXPECT_EQ(ClaudeWorkspace::composeClaudeMD(settings, AIProvider::claudeCode, text), "<base>\n\n<baptist>\n");
    // Additions are trimmed at both ends, and the result still ends in a single line break.
    settings.userAdditions = QStringLiteral("  Quote the KJV.\n");
    EXPECT_EQ(ClaudeWorkspace::composeClaudeMD(settings, AIProvider::openRouter, text),
        "<base>\n\n<baptist>\n\n## User additions\n\nQuote the KJV.\n")
        << "an empty resource is left out";
    // Two texts for Claude Code, base and baptist, and three for OpenRouter, which asks for api as
    // well. That text is read even though, being empty, it adds nothing.
    EXPECT_EQ(reads, 5);
}
