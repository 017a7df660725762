/*
 * Pins how the automatic model choice narrows a model list down to one decision. AutoModel::family
 * sorts ids into two families, candidates keeps the newest qualifying model of each, and decide
 * takes the cheaper by typicalCost, with the current decision breaking a tie. The resulting
 * AutoModelDecision must survive a trip through JsonCodec, which refuses incomplete data. The time
 * is passed in as kNow, so results don't depend on the clock.
 */
#include "Core/ClaudeBridge/AutoModel.h"

#include <gtest/gtest.h>

namespace {

// The defaults describe a model that passes the context and image checks, so a row spells out only
// what it varies. The parameter order differs from the field order in the returned value, where
// context comes before the prices and created comes last. The name is the id in capitals, which
// lets a test tell the two apart.
OpenRouterModel model(const char* id, double prompt, double completion, std::optional<double> created = 1,
    std::optional<qint64> context = 128000, bool images = true)
{
    return { QString::fromUtf8(id), QString::fromUtf8(id).toUpper(), context, prompt, completion, images, created };
}

// Keeps the order of the list, so comparisons check the order of the candidates as well as their
// ids.
QStringList ids(const QList<OpenRouterModel>& models)
{
    QStringList out;
    for (const auto& m : models)
        out << m.id;
    return out;
}

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

} // namespace

// Matching ignores case and needs a non-empty part between prefix and suffix: "openai/gpt-x-mini"
// qualifies, while "gpt-mini" and "gpt--mini" have nothing there. Variants such as ":free", audio,
// realtime, codex and online are turned away even when the rest of the id fits.
TEST(AutoModel, FamiliesByIdPrefixAndExclusions)
{
    using F = AutoModel::Family;
    const struct
    {
        const char* id;
        std::optional<F> family;
    } cases[] = {
        { "openai/gpt-5-mini", F::gptMini },
        { "openai/gpt-4o-mini", F::gptMini },
        { "OpenAI/GPT-5-Mini", F::gptMini },
        { "openai/gpt-mini", std::nullopt },
        { "openai/gpt--mini", std::nullopt },
        { "openai/gpt-x-mini", F::gptMini },
        { "openai/gpt-4o-mini-search-preview", std::nullopt },
        { "openai/gpt-5-mini:free", std::nullopt },
        { "openai/gpt-4o-audio-mini", std::nullopt },
        { "openai/gpt-realtime-mini", std::nullopt },
        { "openai/gpt-5-codex-mini", std::nullopt },
        { "openai/gpt-online-mini", std::nullopt },
        { "openai/gpt-5", std::nullopt },
        { "anthropic/claude-haiku-4.5", F::claudeHaiku },
        { "anthropic/claude-3.5-haiku", F::claudeHaiku },
        { "anthropic/claude-3-haiku:beta", std::nullopt },
        { "anthropic/claude-haiku", std::nullopt },
        { "anthropic/claude-sonnet-4", std::nullopt },
        { "mistral/claude-3-haiku", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(AutoModel::family(QString::fromUtf8(c.id)), c.family);
    }
}

// Surrounding white space is ignored, but case is not: "  auto\n" counts and "Auto" does not.
TEST(AutoModel, IsAutoForBlankOrExactlyAuto)
{
    for (const char* yes : { "auto", "  auto\n", "", " \t" })
        EXPECT_TRUE(AutoModel::isAuto(QString::fromUtf8(yes))) << yes;
    for (const char* no : { "Auto", "AUTO", "auto-x", "openai/gpt-5-mini" })
        EXPECT_FALSE(AutoModel::isAuto(QString::fromUtf8(no))) << no;
}

TEST(AutoModel, CandidatesQualifyAndTheNewestOfEachFamilyWins)
{
    // The four disqualified mini models are the newest, created 99 down to 96, so choosing by date
    // before filtering would pick one of them. Among the rest 20 beats 10. The Claude model comes
    // first in the input but second in the result.
    const QList<OpenRouterModel> models {
        model("anthropic/claude-haiku-4.5", 1, 5, 50), model("openai/gpt-4o-mini", 0.15, 0.6, 10),
        model("openai/gpt-5-mini", 0.25, 2, 20), model("openai/gpt-9-mini", 0.1, 0.1, 99, 63999), // context too small
        model("openai/gpt-8-mini", 0.1, 0.1, 98, 128000, false), // no images
        model("openai/gpt-7-mini", 0.1, 0.1, 97, std::nullopt), // no context length
        model("openai/gpt-6-mini", -1, 0.1, 96), // variable price
    };
    EXPECT_EQ(ids(AutoModel::candidates(models)), QStringList({ "openai/gpt-5-mini", "anthropic/claude-haiku-4.5" }));

    // Exactly 64,000 tokens qualifies; a free model qualifies.
    EXPECT_EQ(ids(AutoModel::candidates({ model("openai/gpt-5-mini", 0, 0, 1, 64000) })),
        QStringList({ "openai/gpt-5-mini" }));
    // Equal creation: the later id wins; no creation loses to a positive one.
    EXPECT_EQ(ids(AutoModel::candidates({ model("openai/gpt-b-mini", 1, 1, 5), model("openai/gpt-a-mini", 1, 1, 5) })),
        QStringList({ "openai/gpt-b-mini" }));
    // The same pair in the other order, so the winner can't come from its position in the list.
    EXPECT_EQ(ids(AutoModel::candidates({ model("openai/gpt-a-mini", 1, 1, 5), model("openai/gpt-b-mini", 1, 1, 5) })),
        QStringList({ "openai/gpt-b-mini" }));
    // By id alone gpt-z-mini would win; the missing creation time outweighs that, even against
    // 0.5.
    EXPECT_EQ(ids(AutoModel::candidates(
                  { model("openai/gpt-z-mini", 1, 1, std::nullopt), model("openai/gpt-a-mini", 1, 1, 0.5) })),
        QStringList({ "openai/gpt-a-mini" }));
}

TEST(AutoModel, DecisionTakesTheCheapestAndKeepsTheCurrentOnATie)
{
    // The two costs expected in this test fit 0.008 × prompt + 0.0015 × completion: 0.002 + 0.003
    // = 0.005 here, and 0.008 + 0.0075 = 0.0155 for prices 1 and 5.
    EXPECT_DOUBLE_EQ(*AutoModel::typicalCost(model("x", 0.25, 2)), 0.005);
    // A model outside both families leaves no candidate, so there is no decision at all.
    EXPECT_FALSE(AutoModel::decide({ model("openai/gpt-5", 1, 1) }, std::nullopt, kNow));

    const auto gpt = model("openai/gpt-5-mini", 0.25, 2);
    const auto haiku = model("anthropic/claude-haiku-4.5", 1, 5);
    const auto decision = AutoModel::decide({ haiku, gpt }, std::nullopt, kNow);
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->modelId, QStringLiteral("openai/gpt-5-mini"));
    EXPECT_EQ(decision->modelName, QStringLiteral("OPENAI/GPT-5-MINI"));
    EXPECT_EQ(decision->decidedAt, kNow);
    ASSERT_EQ(decision->candidates.size(), 2);
    EXPECT_EQ(decision->candidates[0].id, gpt.id) << "family order, not list order";
    EXPECT_DOUBLE_EQ(decision->candidates[0].estimatedCost, 0.005);
    EXPECT_DOUBLE_EQ(decision->candidates[1].estimatedCost, 0.0155);

    // One family is enough for a decision; the other is simply left out of the candidates.
    const auto onlyHaiku = AutoModel::decide({ haiku }, std::nullopt, kNow);
    ASSERT_TRUE(onlyHaiku);
    EXPECT_EQ(onlyHaiku->candidates.size(), 1);

    // Costs within 1e-12 tie: the current model keeps its place, else the GPT mini model.
    const auto tiedHaiku = model("anthropic/claude-haiku-4.5", 0.25, 2 + 1e-10);
    // The extra 1e-10 on the completion price changes the cost by about 1.5e-13, well inside the
    // tie limit.
    AutoModelDecision current { tiedHaiku.id, tiedHaiku.name, kNow.addDays(-2), {} };
    EXPECT_EQ(AutoModel::decide({ gpt, tiedHaiku }, current, kNow)->modelId, tiedHaiku.id);
    EXPECT_EQ(AutoModel::decide({ gpt, tiedHaiku }, std::nullopt, kNow)->modelId, gpt.id);
    // A current model that is not among the candidates has no place to keep, so the tie falls to
    // the GPT model.
    current.modelId = QStringLiteral("other/model");
    EXPECT_EQ(AutoModel::decide({ gpt, tiedHaiku }, current, kNow)->modelId, gpt.id);
    // A difference of 1e-12 dollars or more is no tie.
    const auto dearerHaiku = model("anthropic/claude-haiku-4.5", 0.25, 2 + 1e-6);
    // An extra 1e-6 on the price adds about 1.5e-9 to the cost, which is over the limit, so being
    // current no longer helps.
    current.modelId = dearerHaiku.id;
    EXPECT_EQ(AutoModel::decide({ gpt, dearerHaiku }, current, kNow)->modelId, gpt.id);
}

TEST(AutoModel, DecisionJsonRequiresEveryKey)
{
    const AutoModelDecision decision { QStringLiteral("openai/gpt-5-mini"), QStringLiteral("GPT-5 Mini"),
        QDateTime::fromMSecsSinceEpoch(1'765'000'000'123, Qt::UTC),
        { { QStringLiteral("openai/gpt-5-mini"), QStringLiteral("GPT-5 Mini"), 0.005 } } };
    const QJsonValue json = JsonCodec<AutoModelDecision>::encode(decision);
    // The date is stored as seconds since the start of 2001 UTC, not as Unix time:
    // 1,765,000,000.123 becomes 786,692,800.123. The milliseconds must survive as a fraction for
    // the round trip below to compare equal.
    EXPECT_DOUBLE_EQ(json[QLatin1String("decidedAt")].toDouble(), 1'765'000'000.123 - 978'307'200);
    auto decoded = JsonCodec<AutoModelDecision>::decode(json);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, decision);

    // Each key is removed from a fresh copy, so only that one absence can cause the refusal.
    for (const char* key : { "modelId", "modelName", "decidedAt", "candidates" }) {
        QJsonObject missing = json.toObject();
        missing.remove(QLatin1String(key));
        EXPECT_FALSE(JsonCodec<AutoModelDecision>::decode(missing).ok()) << key;
    }
    QJsonObject badCandidate = json.toObject();
    // The cost is a string here. It is not converted to a number, and one bad candidate makes the
    // whole decision fail to decode.
    badCandidate[QStringLiteral("candidates")] = QJsonArray { QJsonObject {
        { QStringLiteral("id"), QStringLiteral("x") }, { QStringLiteral("name"), QStringLiteral("X") },
        { QStringLiteral("estimatedCost"), QStringLiteral("0.1") } } };
    EXPECT_FALSE(JsonCodec<AutoModelDecision>::decode(badCandidate).ok());
}
