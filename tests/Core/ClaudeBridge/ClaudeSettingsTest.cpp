/*
 * Checks how ClaudeSettings is read from and written to JSON, how choosing an OpenRouter model
 * updates it, and how presets map to raw strings. The decode treats keys in two ways: a wrong type
 * in some of them falls back to the default, while in others it fails the whole decode, and a
 * table test covers each way. The round trip feeds toJson back into fromJson and compares by
 * equality and hash, so a setting lost on the way shows up as a difference. The last two tests
 * need no JSON and look at values in memory.
 */
#include "Core/ClaudeBridge/ClaudeSettings.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Text that does not parse, or that holds no object, gives an empty object here and not an error.
// A typo in a strict-key literal would therefore decode to the defaults and trip the EXPECT_FALSE.
QJsonObject decodeObject(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// A complete decision, with the candidates that the dropped one in the fallback table lacks. The
// half in decidedAt has an exact double value, so it can be compared after the round trip.
const char* kDecision = R"({"modelId":"openai/gpt-5-mini","modelName":"GPT-5 Mini","decidedAt":786000000.5,
          "candidates":[{"id":"openai/gpt-5-mini","name":"GPT-5 Mini","estimatedCost":0.005}]})";

} // namespace

TEST(ClaudeSettings, DecodingFallsBackPerKey)
{
    // The expected values start from the defaults and change just what the row's JSON sets, so
    // comparing whole objects also proves that the other settings were left alone.
    ClaudeSettings orthodox;
    orthodox.preset = ClaudePreset::orthodox;
    ClaudeSettings openRouter;
    openRouter.provider = AIProvider::openRouter;
    ClaudeSettings caseDiffers;
    caseDiffers.openRouterModel = QStringLiteral("Auto");
    ClaudeSettings leadingBlank;
    leadingBlank.openRouterModel = QStringLiteral(" vendor/model");
    ClaudeSettings withoutCost;
    withoutCost.showCost = false;
    withoutCost.model = QStringLiteral("sonnet");

    // Trimming only decides whether a model counts as auto: "   " and " auto " become the default,
    // but " vendor/model" keeps its leading blank. The comparison respects case, so "Auto" stays
    // as a model name.
    const struct
    {
        const char* name;
        QByteArray json;
        ClaudeSettings expected;
    } cases[] = {
        { "Empty", "{}", ClaudeSettings() },
        { "NullsCountAsMissing", R"({"model":null,"showCost":null,"openRouterModel":null,"provider":null})",
            ClaudeSettings() },
        { "UnknownPresetAndProvider", R"({"preset":"druid","provider":"claude"})", ClaudeSettings() },
        { "ProviderCaseMatters", R"({"provider":"OpenRouter"})", ClaudeSettings() },
        { "WrongTypesThatFallBack", R"({"preset":3,"provider":true,"autoModel":"soon"})", ClaudeSettings() },
        { "IncompleteDecisionDropped",
            R"({"autoModel":{"modelId":"x","modelName":"X","decidedAt":1},"preset":"orthodox"})", orthodox },
        { "KnownPreset", R"({"preset":"orthodox"})", orthodox },
        { "KnownProvider", R"({"provider":"openRouter"})", openRouter },
        { "BlankModelIsAuto", R"({"openRouterModel":"   "})", ClaudeSettings() },
        { "EmptyModelIsAuto", R"({"openRouterModel":""})", ClaudeSettings() },
        { "PaddedAutoIsAuto", R"({"openRouterModel":" auto "})", ClaudeSettings() },
        { "CapitalAutoStays", R"({"openRouterModel":"Auto"})", caseDiffers },
        { "LeadingBlankKept", R"({"openRouterModel":" vendor/model"})", leadingBlank },
        { "UnknownKeysIgnored", R"({"later":1,"showCost":false,"model":"sonnet"})", withoutCost },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = ClaudeSettings::fromJson(QJsonDocument::fromJson(c.json).object());
        // ASSERT leaves the whole test, which keeps the next line from dereferencing a failed
        // result.
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(*decoded, c.expected);
    }
}

TEST(ClaudeSettings, WrongTypesOfStrictKeysFailTheDecode)
{
    // One wrong element is enough to fail a list, as the 2 in ["a",2] does. Null is different: the
    // fallback table shows it counting as missing, even for strict keys.
    for (const char* json :
        { R"({"userAdditions":1})", R"({"model":1})", R"({"cliPath":false})", R"({"openRouterModel":[]})",
            R"({"showCost":"no"})", R"({"claudeSwitchNoteDone":0})", R"({"openRouterWebSearch":"yes"})",
            R"({"openRouterSavedModels":["a",2]})", R"({"openRouterSavedModels":"a"})" }) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(ClaudeSettings::fromJson(decodeObject(json)).ok());
    }
    // These go in as QJsonValue because decodeObject would turn them into an empty object, which
    // decodes fine.
    EXPECT_FALSE(ClaudeSettings::fromJson(QJsonValue(QStringLiteral("text"))).ok());
    EXPECT_FALSE(ClaudeSettings::fromJson(QJsonArray()).ok());
}

TEST(ClaudeSettings, RoundTripKeepsEveryFieldAndLeavesOutAbsentOptionals)
{
    const QJsonObject defaults = ClaudeSettings().toJson();
    EXPECT_FALSE(defaults.contains(QLatin1String("provider")));
    EXPECT_FALSE(defaults.contains(QLatin1String("autoModel")));
    // Eleven settings less the two absent optionals, provider and autoModel, leave nine keys. A
    // new setting that is always written changes this number.
    EXPECT_EQ(defaults.size(), 9);
    EXPECT_EQ(defaults.value(QLatin1String("preset")).toString(), QStringLiteral("lcms"));
    EXPECT_EQ(ClaudeSettings::fromJson(defaults).value(), ClaudeSettings());

    // Fills all eleven settings. The padded model name shows that neither direction trims it.
    ClaudeSettings settings;
    settings.preset = ClaudePreset::pentecostal;
    settings.userAdditions = QStringLiteral("Be brief.");
    settings.model = QStringLiteral("sonnet");
    settings.cliPath = QStringLiteral("~/bin/claude");
    settings.provider = AIProvider::claudeCode;
    settings.openRouterModel = QStringLiteral(" vendor/model ");
    settings.autoModel = JsonCodec<AutoModelDecision>::decode(decodeObject(kDecision)).value();
    settings.claudeSwitchNoteDone = true;
    settings.openRouterSavedModels = { QStringLiteral("a"), QStringLiteral("b") };
    settings.openRouterWebSearch = true;
    settings.showCost = false;
    const QJsonObject json = settings.toJson();
    EXPECT_EQ(json.value(QLatin1String("provider")).toString(), QStringLiteral("claudeCode"));
    EXPECT_EQ(json.value(QLatin1String("preset")).toString(), QStringLiteral("pentecostal"));
    EXPECT_DOUBLE_EQ(json.value(QLatin1String("autoModel"))[QLatin1String("decidedAt")].toDouble(), 786000000.5);
    auto decoded = ClaudeSettings::fromJson(json);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, settings);
    // Equal settings must hash alike, or lookups in hash containers would miss them.
    EXPECT_EQ(qHash(*decoded), qHash(settings));
}

TEST(ClaudeSettings, ChoosingAModelTrimsAndRemembersItOnce)
{
    ClaudeSettings settings;
    settings.chooseOpenRouterModel(QStringLiteral("  openai/gpt-5-mini \n"));
    EXPECT_EQ(settings.openRouterModel, QStringLiteral("openai/gpt-5-mini"));
    EXPECT_EQ(settings.openRouterSavedModels, QStringList({ "openai/gpt-5-mini" }));
    settings.chooseOpenRouterModel(QStringLiteral("openai/gpt-5-mini"));
    EXPECT_EQ(settings.openRouterSavedModels, QStringList({ "openai/gpt-5-mini" }));
    // Choosing auto changes the current model but adds nothing to the saved list.
    settings.chooseOpenRouterModel(QStringLiteral(" auto "));
    EXPECT_EQ(settings.openRouterModel, QStringLiteral("auto"));
    EXPECT_EQ(settings.openRouterSavedModels, QStringList({ "openai/gpt-5-mini" }));
    settings.chooseOpenRouterModel(QStringLiteral("x/y"));
    // A choice that is blank after trimming is ignored, so x/y stays current and the list does not
    // grow.
    settings.chooseOpenRouterModel(QStringLiteral(" \n "));
    EXPECT_EQ(settings.openRouterModel, QStringLiteral("x/y"));
    EXPECT_EQ(settings.openRouterSavedModels, QStringList({ "openai/gpt-5-mini", "x/y" }));
}

TEST(ClaudePreset, SevenPresetsWithRawValuesAndTitles)
{
    QStringList raw;
    for (ClaudePreset preset : ClaudePresets::all()) {
        raw << ClaudePresets::rawValue(preset);
        EXPECT_EQ(ClaudePresets::fromRawValue(raw.last()), preset);
        EXPECT_FALSE(ClaudePresets::title(preset).isEmpty());
    }
    // Pins both spelling and order. The raw values also name the instruction files of the presets,
    // so renaming one here means renaming its file.
    EXPECT_EQ(raw, QStringList({ "lcms", "anglican", "catholic", "orthodox", "baptist", "pentecostal", "neutral" }));
    // The lookup respects case: "lcms" is found, "LCMS" is not.
    EXPECT_FALSE(ClaudePresets::fromRawValue(QStringLiteral("LCMS")));
}
