/*
 * Turns model lists as the OpenRouter service sends them into OpenRouterModel values and checks
 * the result at two levels. The parsing tests build small JSON bodies in memory and call
 * parseModels directly, covering field fallbacks, skipped elements, wrong shapes and sort order.
 * The price label is tested on models filled by hand under a German locale. The last test sends
 * real requests to a loopback server whose reply is swapped before each call, so that success, odd
 * bodies and failures pass through the same asynchronous path a caller would use.
 */
#include "Core/ClaudeBridge/OpenRouterClient.h"

#include "Support/LoopbackHttpServer.h"
#include "Support/ScopedGermanLocale.h"
#include "Support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QByteArray body(const QJsonArray& data)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("data"), data } }).toJson(QJsonDocument::Compact);
}

// Text that is not a JSON object becomes an empty object without complaint, so a typo in a test
// case would look like an element without an id.
QJsonObject element(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// Parses a list of one element. When the parser drops that element, value(0) returns a default
// model instead of reading past the end, and the failed size check names the JSON.
OpenRouterModel only(const char* json)
{
    const auto models = OpenRouterClient::parseModels(body({ element(json) }));
    EXPECT_EQ(models.size(), 1) << json;
    return models.value(0);
}

} // namespace

TEST(OpenRouterModels, ReadsEachFieldAndItsFallbacks)
{
    // Prices arrive per token and are kept per million tokens: "0.000003" becomes 3.0 and the
    // number 0.0000025 becomes 2.5. A price of "-1" therefore becomes -1e6, the value that the
    // label test below shows as variable pricing.
    const struct
    {
        const char* name;
        const char* json;
        // In order: id, name, context length, prompt price, completion price, image input,
        // creation time. An empty {} means the parser left the value absent, which is not the same
        // as 0; a completion price of 0 is kept as 0.0.
        OpenRouterModel expected;
    } cases[] = {
        { "FullModel",
            R"({"id":"anthropic/claude-sonnet-4","name":"Claude Sonnet 4","context_length":200000,
                "pricing":{"prompt":"0.000003","completion":"0.000015"},
                "architecture":{"input_modalities":["text","image"]},"created":1747930371})",
            { "anthropic/claude-sonnet-4", "Claude Sonnet 4", 200000, 3.0, 15.0, true, 1747930371.0 } },
        { "NameMissingUsesId", R"({"id":"a/b"})", { "a/b", "a/b", {}, {}, {}, false, {} } },
        { "EmptyNameKept", R"({"id":"a/b","name":""})", { "a/b", "", {}, {}, {}, false, {} } },
        { "FractionalContextCut", R"({"id":"a","context_length":8192.9})", { "a", "a", 8192, {}, {}, false, {} } },
        { "ContextAsTextAbsent", R"({"id":"a","context_length":"8192","created":"1700000000"})",
            { "a", "a", {}, {}, {}, false, {} } },
        { "HugeContextAbsent", R"({"id":"a","context_length":1e300})", { "a", "a", {}, {}, {}, false, {} } },
        { "PriceAsNumber", R"({"id":"a","pricing":{"prompt":0.0000025,"completion":0}})",
            { "a", "a", {}, 2.5, 0.0, false, {} } },
        { "PriceWithBlankAbsent", R"({"id":"a","pricing":{"prompt":" 0.1","completion":"0.1 "}})",
            { "a", "a", {}, {}, {}, false, {} } },
        { "PriceOfLettersAbsent", R"({"id":"a","pricing":{"prompt":"abc","completion":"nan"}})",
            { "a", "a", {}, {}, {}, false, {} } },
        { "VariablePrice", R"({"id":"a","pricing":{"prompt":"-1","completion":"-1"}})",
            { "a", "a", {}, -1e6, -1e6, false, {} } },
        { "PricingNotObject", R"({"id":"a","pricing":"free"})", { "a", "a", {}, {}, {}, false, {} } },
        { "UpperCaseImageIsNoImage", R"({"id":"a","architecture":{"input_modalities":["text","IMAGE"]}})",
            { "a", "a", {}, {}, {}, false, {} } },
        { "ModalitiesNotArray", R"({"id":"a","architecture":{"input_modalities":"image"}})",
            { "a", "a", {}, {}, {}, false, {} } },
    };
    for (const auto& c : cases) {
        // Adds the case name to failures raised inside only() as well, not just to the comparison
        // here.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(only(c.json), c.expected);
    }
}

TEST(OpenRouterModels, SkipsElementsWithoutUsableIdAndRejectsWrongShapes)
{
    // An empty, numeric or missing id costs only that element, and the usable one after them is
    // still returned.
    const auto models = OpenRouterClient::parseModels(body({ element(R"({"id":""})"),
        element(R"({"id":5,"name":"Five"})"), element(R"({"name":"No id"})"), element(R"({"id":"kept"})") }));
    ASSERT_EQ(models.size(), 1);
    EXPECT_EQ(models[0].id, QStringLiteral("kept"));

    // Here the whole list is lost. In the case with a 3 in the array, the good element "a" is
    // dropped too, because one entry that is not an object makes the answer unusable. None of
    // these shapes is reported as an error; the list is just empty.
    for (const char* wrong :
        { "not json", "[]", R"({"data":{}})", R"({"models":[]})", R"({"data":[{"id":"a"},3]})", "" }) {
        SCOPED_TRACE(wrong);
        EXPECT_TRUE(OpenRouterClient::parseModels(wrong).isEmpty());
    }
}

TEST(OpenRouterModels, SortsByNameIgnoringCaseAndKeepsTheServiceOrderOfEqualNames)
{
    // "gamma", "GAMMA" and "Gamma" are equal once case is ignored, so they must stay in the order
    // received: 1, 2, 5. An unstable sort, or one that breaks ties by case, could fail here.
    const auto models = OpenRouterClient::parseModels(body({ element(R"({"id":"3","name":"Beta"})"),
        element(R"({"id":"1","name":"gamma"})"), element(R"({"id":"2","name":"GAMMA"})"),
        element(R"({"id":"4","name":"alpha"})"), element(R"({"id":"5","name":"Gamma"})") }));
    QStringList ids;
    for (const auto& model : models)
        ids << model.id;
    EXPECT_EQ(ids, QStringList({ "4", "3", "1", "2", "5" }));
}

TEST(OpenRouterModel, PriceLabelFollowsItsRulesInAnyLocale)
{
    // 0.125 lies exactly between two cents and is expected as 0.12, while 1.005 is held as a
    // double slightly below its written value and so gives 1.00. One negative price is enough for
    // the variable label, and one missing price is enough for an empty label.
    const struct
    {
        const char* name;
        std::optional<double> prompt;
        std::optional<double> completion;
        const char* label;
    } cases[] = {
        { "Priced", 3.0, 15.0, "$3.00 in / $15.00 out per M tokens" },
        { "Rounded", 0.125, 1.005, "$0.12 in / $1.00 out per M tokens" },
        { "Free", 0.0, 0.0, "Free" },
        { "Variable", -1e6, 2.0, "Variable pricing" },
        { "OnePriceMissing", 1.0, std::nullopt, "" },
        { "NoPrices", std::nullopt, std::nullopt, "" },
    };
    // German writes a decimal comma, so a label formatted through the locale would read 3,00. The
    // assertion on active() keeps the test from passing just because the locale could not be set.
    ScopedGermanLocale german;
    ASSERT_TRUE(german.active());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenRouterModel model;
        model.promptPrice = c.prompt;
        model.completionPrice = c.completion;
        EXPECT_EQ(model.priceLabel(), QString::fromUtf8(c.label));
    }
}

namespace {

// Makes the asynchronous call look synchronous: qWaitFor runs the event loop until the callback
// has stored a result or 30 seconds have passed. After a timeout the caller gets a network error
// saying "no answer", so the empty optional is never read.
OpenRouterClient::ModelsResult fetchModels(const QUrl& baseUrl)
{
    QObject context;
    std::optional<OpenRouterClient::ModelsResult> outcome;
    OpenRouterClient::models(
        baseUrl, &context, [&](const OpenRouterClient::ModelsResult& result) { outcome = result; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 30000));
    return outcome.value_or(
        OpenRouterClient::ModelsResult(fail(OpenRouterError::network(QStringLiteral("no answer")))));
}

} // namespace

TEST(OpenRouterModels, FetchesWithoutAKeyAndMapsFailures)
{
    LoopbackHttpServer server;
    const QUrl base = server.url(QStringLiteral("/api/v1/"));
    server.route("/api/v1/models",
        LoopbackHttpServer::Response::json(
            200, TestSupport::readFile(TestSupport::fixture(QStringLiteral("openrouter/models.json")))));
    auto listed = fetchModels(base);
    ASSERT_TRUE(listed.ok());
    // This is the number of models parsed from the fixture, so it has to change together with
    // models.json.
    EXPECT_EQ(listed->size(), 7);
    const auto& request = server.requests().last();
    EXPECT_EQ(request.method, QByteArray("GET"));
    // The list can be fetched before a key has been entered, so no authorization header may be
    // sent.
    EXPECT_FALSE(request.headers.contains("authorization"));
    EXPECT_EQ(request.headers.value("x-title"), QByteArray("Verdanth"));

    server.route("/api/v1/models", LoopbackHttpServer::Response::text(200, "<html>maintenance</html>"));
    listed = fetchModels(base);
    ASSERT_TRUE(listed.ok()) << "a 2xx body that is no JSON is an empty list";
    EXPECT_TRUE(listed->isEmpty());

    server.route("/api/v1/models", LoopbackHttpServer::Response::json(401, R"({"error":{"message":"Missing key"}})"));
    listed = fetchModels(base);
    ASSERT_FALSE(listed.ok());
    // The text inside error.message of the body has to survive into the mapped error, not only the
    // status 401.
    EXPECT_EQ(listed.error(), OpenRouterError::unauthorized(QStringLiteral("Missing key")));

    LoopbackHttpServer::Response cut = LoopbackHttpServer::Response::json(200, R"({"data":[{"id":"a"},)");
    // The header promises 4000 bytes but the body has 20, so the connection ends early. With a
    // matching length this would be a complete reply with broken JSON, the case that gave an empty
    // list above.
    cut.declaredLength = 4000;
    server.route("/api/v1/models", cut);
    listed = fetchModels(base);
    ASSERT_FALSE(listed.ok()) << "a body cut short is a transport failure, not a short list";
    EXPECT_EQ(listed.error().kind, OpenRouterError::Case::network);

    // The refusal arrives through the same callback as the other failures, as a network error.
    listed = fetchModels(QUrl(QStringLiteral("http://example.com/api/v1/")));
    ASSERT_FALSE(listed.ok()) << "plain HTTP is refused off loopback";
    EXPECT_EQ(listed.error().kind, OpenRouterError::Case::network);
}
