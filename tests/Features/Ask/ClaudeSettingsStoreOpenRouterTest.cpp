/*
 * Runs a ClaudeSettingsStore against an HTTP server on the loopback interface and checks which
 * requests leave, what reaches the settings row and which lines are logged. The fixture gives each
 * store that server as its base URL and a clock that reads a member of the fixture, so a test
 * decides both the answers and the time. A route has to be in place before the call that fetches
 * from it. A finished fetch is reported while the event loop turns, so the helpers wait for the
 * callback with a time limit. The last test also replaces the keyring with callbacks that it
 * answers by hand.
 */
#include "StoreFixture.h"

#include "Core/ClaudeBridge/OpenRouterKeyStore.h"
#include "Features/Ask/AISetupCard.h"
#include "Support/Eventually.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/ScopedGermanLocale.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// A fixed instant in UTC, so ages close to the one-day limit come out the same on every machine
// and in every time zone.
const QDateTime kNow = QDateTime(QDate(2026, 12, 17), QTime(9, 0), Qt::UTC);

// Builds a streamed chat reply as server-sent events: a chunk with the text, then, if a cost is
// given, a chunk with empty choices and the usage, then the [DONE] marker. The blank line after
// each event is what separates it from the next. Without a cost the body holds two events, with
// one it holds three.
QByteArray sseReply(const QString& text, std::optional<double> cost)
{
    QJsonObject delta { { QStringLiteral("choices"),
        QJsonArray {
            QJsonObject { { QStringLiteral("delta"), QJsonObject { { QStringLiteral("content"), text } } } } } } };
    QByteArray body = "data: " + QJsonDocument(delta).toJson(QJsonDocument::Compact) + "\n\n";
    // An unknown cost leaves the usage event out altogether instead of sending zero, because zero
    // has a meaning of its own: free.
    if (cost) {
        QJsonObject usage { { QStringLiteral("choices"), QJsonArray() },
            { QStringLiteral("usage"), QJsonObject { { QStringLiteral("cost"), *cost } } } };
        body += "data: " + QJsonDocument(usage).toJson(QJsonDocument::Compact) + "\n\n";
    }
    return body + "data: [DONE]\n\n";
}

// A store that talks to a loopback OpenRouter and reads the time from the test.
class OpenRouterStore : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // The server must exist before makeStore, which asks it for its URL. The good model list
        // is routed here, so that a test has to set a route only where it wants another answer.
        m_server = std::make_unique<LoopbackHttpServer>();
        serveModels();
    }

    // Also called in the middle of a test, to put the good list back after a failing answer was
    // routed to the same path.
    void serveModels()
    {
        m_server->route("/api/v1/models",
            LoopbackHttpServer::Response::json(
                200, TestSupport::readFile(TestSupport::fixture(QStringLiteral("openrouter/models.json")))));
    }

    std::unique_ptr<ClaudeSettingsStore> makeStore()
    {
        ClaudeSettingsStore::Options options;
        // The store's paths are appended to this base: with "models" it gives the path that
        // modelRequests counts, with "chat/completions" the one the chat tests route.
        options.openRouterBaseUrl = m_server->url(QStringLiteral("/api/v1/"));
        // Captures the fixture and not the time itself, so the store sees the value m_now has at
        // the moment it asks. The fixture must therefore outlive the store, as it does while a
        // test holds the store in a local variable.
        options.clock = [this] { return m_now; };
        return std::make_unique<ClaudeSettingsStore>(m_database, options);
    }

    // The comparison adds 1 for a match and 0 otherwise. The count runs on for as long as the
    // server lives, so a test with several stores has to compare the numbers before and after.
    int modelRequests() const
    {
        int count = 0;
        for (const auto& request : m_server->requests())
            count += request.path == "/api/v1/models";
        return count;
    }

    // Turns the event loop until the refresh calls back, whether or not it fetched anything.
    // ASSERT_TRUE only leaves this helper: after a timeout the failure is recorded and the calling
    // test goes on.
    static void refresh(ClaudeSettingsStore& store, const QDateTime& now)
    {
        bool done = false;
        store.refreshAutoModelIfNeeded(now, [&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    }

    // Turns the callback of the store's own test into a return value. ASSERT_TRUE cannot be used
    // in a function that returns something, so a timeout is recorded with EXPECT_TRUE and the
    // caller gets a made-up failure as the outcome.
    static Result<QString, AssistantError> testOpenRouter(ClaudeSettingsStore& store)
    {
        std::optional<Result<QString, AssistantError>> outcome;
        store.testOpenRouter([&](Result<QString, AssistantError> result) { outcome = std::move(result); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 30000));
        return outcome.value_or(Result<QString, AssistantError>(fail(AssistantError(ClaudeError::failed({})))));
    }

    std::unique_ptr<LoopbackHttpServer> m_server;
    // The time the store's clock returns. The tests below leave it at kNow and hand refresh a
    // later time where they need one.
    QDateTime m_now = kNow;
};

// The candidate list stays the same whichever model is passed, so a decision can name a model that
// is not among its own candidates.
AutoModelDecision decisionAt(const QDateTime& when, const QString& modelId = QStringLiteral("openai/gpt-5-mini"))
{
    return { modelId, QStringLiteral("OpenAI: GPT-5 Mini"), when,
        { { QStringLiteral("openai/gpt-5-mini"), QStringLiteral("OpenAI: GPT-5 Mini"), 0.005 } } };
}

} // namespace

// The caller gets a model at once and never waits for the network: the server has seen nothing
// until the event loop turns. The fixture's list leads to the same model as the fallback, so the
// third call returns the same id, this time from a decision.
TEST_F(OpenRouterStore, TheFallbackIsSentAndLoggedOnce)
{
    auto store = makeStore();
    EXPECT_EQ(store->openRouterModelForRequest(), QStringLiteral("openai/gpt-5-mini"));
    EXPECT_EQ(store->openRouterModelForRequest(), QStringLiteral("openai/gpt-5-mini"));
    EXPECT_EQ(modelRequests(), 0) << "the refresh starts after the call";
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->settings().autoModel.has_value(); }, 30000));
    EXPECT_EQ(modelRequests(), 1) << "the second refresh task met the first and returned";
    EXPECT_EQ(store->openRouterModelForRequest(), QStringLiteral("openai/gpt-5-mini"));
    // Gives a refresh that was queued by mistake the time to reach the server; read at once, the
    // count would be 1 in either case.
    QTest::qWait(50);
    EXPECT_EQ(modelRequests(), 1) << "a fresh decision is not refreshed";
    const QStringList lines = loggedLines();
    // Counts this one line instead of comparing the whole log, since the refresh logs its decision
    // as well.
    EXPECT_EQ(lines.count(QStringLiteral("INFO Auto model: no decision yet, using fallback openai/gpt-5-mini")), 1);
}

TEST_F(OpenRouterStore, AChosenModelIsSentUnchangedWithoutRefresh)
{
    auto store = makeStore();
    store->updateSettings(
        [](ClaudeSettings& s) { s.chooseOpenRouterModel(QStringLiteral("mistralai/mistral-large")); });
    EXPECT_EQ(store->openRouterModelForRequest(), QStringLiteral("mistralai/mistral-large"));
    // There is no event to wait for when nothing should happen, so the test allows 50 ms for a
    // stray refresh to show itself.
    QTest::qWait(50);
    EXPECT_EQ(modelRequests(), 0);
    EXPECT_TRUE(loggedLines().isEmpty());
}

TEST_F(OpenRouterStore, ADecisionIsRefreshedAfterADayOrWhenDatedAhead)
{
    // The limit is inclusive: 86,399 seconds is still fresh, 86,400 is not. A date in the future
    // counts as stale too; otherwise a decision made while the clock ran ahead would stay in force
    // until that date had passed by a day.
    const struct
    {
        const char* name;
        qint64 age;
        bool refreshed;
    } cases[] = {
        { "OneSecondShortOfADay", 86'399, false },
        { "ExactlyADay", 86'400, true },
        { "DatedOneSecondAhead", -1, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = makeStore();
        // The stores of this loop share one database, so each starts with the row of the case
        // before and needs its decision set anew. An age of -1 becomes addSecs(1), one second
        // after kNow.
        store->updateSettings([&](ClaudeSettings& s) { s.autoModel = decisionAt(kNow.addSecs(-c.age)); });
        const int before = modelRequests();
        refresh(*store, kNow);
        EXPECT_EQ(modelRequests() - before, c.refreshed ? 1 : 0);
        // A refresh stamps the decision with the time it was given; one that was not needed leaves
        // the old date as it was.
        EXPECT_EQ(store->settings().autoModel->decidedAt, c.refreshed ? kNow : kNow.addSecs(-c.age));
    }
}

TEST_F(OpenRouterStore, ANewDecisionIsLoggedWithItsCandidatesAndSaved)
{
    auto store = makeStore();
    refresh(*store, kNow);
    ASSERT_TRUE(store->settings().autoModel);
    EXPECT_EQ(store->settings().autoModel->modelId, QStringLiteral("openai/gpt-5-mini"));
    EXPECT_EQ(store->openRouterModels().size(), 7);
    EXPECT_EQ(store->openRouterModels().first().name, QStringLiteral("Anthropic: Claude 3.5 Haiku"))
        << "sorted by name";
    // Decodes the row itself, so the comparison shows that the model, the date and the candidates
    // all survive the way through JSON.
    auto stored = ClaudeSettings::fromJson(*storedRow());
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->autoModel, store->settings().autoModel);

    // The same model again: no candidates line, yet the new date is stored.
    const QDateTime later = kNow.addDays(2);
    // Created after the first refresh, so it counts only the second one. Two days is past the
    // limit, so that one does fetch.
    QSignalSpy changes(store.get(), &ClaudeSettingsStore::settingsChanged);
    refresh(*store, later);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(store->settings().autoModel->decidedAt, later);
    EXPECT_EQ(ClaudeSettings::fromJson(*storedRow())->autoModel->decidedAt, later);
    EXPECT_EQ(loggedLines(),
        QStringList({ QStringLiteral("INFO Auto model: openai/gpt-5-mini (openai/gpt-5-mini $0.0050, "
                                     "anthropic/claude-haiku-4.5 $0.0155)") }));
}

TEST_F(OpenRouterStore, AFailedFetchKeepsTheFallbackAndSaysWhy)
{
    // Takes the place of the good list that SetUp routed to this path.
    m_server->route("/api/v1/models",
        LoopbackHttpServer::Response::json(500, R"({"error":{"message":"Upstream unavailable","code":500}})"));
    auto store = makeStore();
    refresh(*store, kNow);
    EXPECT_FALSE(store->settings().autoModel);
    EXPECT_FALSE(storedRow());
    EXPECT_EQ(store->openRouterModelsError(),
        QStringLiteral("OpenRouter returned an error (HTTP 500). Upstream unavailable"));
    // The refresh goes on to the choice even after a failed fetch, with an empty list, hence the
    // second line with 0 models. It names the fallback as the model it keeps, because no decision
    // exists.
    EXPECT_EQ(loggedLines(),
        QStringList({ QStringLiteral("ERROR OpenRouter models: OpenRouter returned an error (HTTP 500). Upstream "
                                     "unavailable"),
            QStringLiteral("INFO Auto model: no candidate qualified (0 models); keeping openai/gpt-5-mini") }));

    serveModels();
    bool done = false;
    // Not forced, and yet it fetches: a failed fetch does not count as a loaded list. If it did,
    // the error would stay until someone forced a reload.
    store->loadOpenRouterModels(false, [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    EXPECT_FALSE(store->openRouterModelsError()) << "the next good fetch clears the error";
}

TEST_F(OpenRouterStore, ModelListLoadsOnceUnlessForcedAndNeverTwiceAtATime)
{
    auto store = makeStore();
    // Counts the callbacks of all four loads, so each value shows which call has come back. The
    // second load reports first, while the fetch of the first is still under way.
    int finished = 0;
    store->loadOpenRouterModels(false, [&] { ++finished; });
    EXPECT_TRUE(store->loadingModels());
    store->loadOpenRouterModels(true, [&] { ++finished; });
    EXPECT_EQ(finished, 1) << "a load that meets a running fetch returns at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 2; }, 30000));
    EXPECT_FALSE(store->loadingModels());
    EXPECT_EQ(modelRequests(), 1);
    EXPECT_EQ(m_server->requests().last().headers.value("user-agent"), QByteArray("Verdanth/0.1 (Linux)"));
    EXPECT_FALSE(m_server->requests().last().headers.contains("authorization")) << "the list needs no key";

    // Checked without turning the event loop: a load that has nothing to fetch calls back before
    // it returns.
    store->loadOpenRouterModels(false, [&] { ++finished; });
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(modelRequests(), 1) << "a loaded list is not fetched again";
    store->loadOpenRouterModels(true, [&] { ++finished; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 4; }, 30000));
    EXPECT_EQ(modelRequests(), 2);
}

TEST_F(OpenRouterStore, NoQualifyingModelKeepsTheCurrentDecision)
{
    // A valid answer whose two entries hold nothing but an id, so the fetch succeeds and the
    // choice still finds nobody to pick.
    m_server->route(
        "/api/v1/models", LoopbackHttpServer::Response::json(200, R"({"data":[{"id":"a/b"},{"id":"c/d"}]})"));
    auto store = makeStore();
    store->updateSettings([](ClaudeSettings& s) {
        s.autoModel = decisionAt(kNow.addDays(-3), QStringLiteral("anthropic/claude-haiku-4.5"));
    });
    // The copy includes the date of the decision. It stays three days old, so the decision remains
    // due and the next refresh tries again.
    const ClaudeSettings before = store->settings();
    refresh(*store, kNow);
    EXPECT_EQ(store->settings(), before);
    EXPECT_EQ(loggedLines(),
        QStringList({ QStringLiteral(
            "INFO Auto model: no candidate qualified (2 models); keeping anthropic/claude-haiku-4.5") }));
}

TEST_F(OpenRouterStore, CostTextsIgnoreTheLocale)
{
    // German writes a decimal comma, so formatting that followed the locale would give "$0,0123".
    // The check below makes sure the locale took effect, since without it the test would prove
    // nothing.
    ScopedGermanLocale german;
    ASSERT_TRUE(german.active());
    // Zero is free, a cost below 0.0001 is given as a bound, below 1 there are four decimals and
    // from 1 on two. The cost before rounding decides: 0.99999 is below 1, so it becomes $1.0000
    // and not $1.00.
    const struct
    {
        double cost;
        const char* text;
    } cases[] = { { 0, "free" }, { 0.00005, "< $0.0001" }, { 0.0001, "$0.0001" }, { 0.0123, "$0.0123" },
        { 0.99999, "$1.0000" }, { 1, "$1.00" }, { 1.5, "$1.50" } };
    for (const auto& c : cases)
        EXPECT_EQ(ClaudeSettingsStore::costText(c.cost), QString::fromUtf8(c.text)) << c.text;

    auto store = makeStore();
    refresh(*store, kNow);
    EXPECT_EQ(loggedLines().value(0),
        QStringLiteral(
            "INFO Auto model: openai/gpt-5-mini (openai/gpt-5-mini $0.0050, anthropic/claude-haiku-4.5 $0.0155)"));
}

TEST_F(OpenRouterStore, TheTestWithoutAKeySendsNothing)
{
    auto store = makeStore();
    // With a fixed model no refresh of the automatic choice is started, which could add a request
    // of its own to the list that must stay empty.
    store->updateSettings([](ClaudeSettings& s) { s.chooseOpenRouterModel(QStringLiteral("openai/gpt-5-mini")); });
    const auto outcome = testOpenRouter(*store);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(errorDescription(outcome.error()), OpenRouterError::missingKey().errorDescription());
    EXPECT_TRUE(m_server->requests().isEmpty());
}

TEST_F(OpenRouterStore, TheTestShowsTheReplyWithItsCost)
{
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", "sk-or-test");
    ScopedGermanLocale german;
    ASSERT_TRUE(german.active());
    auto store = makeStore();
    store->updateSettings([](ClaudeSettings& s) { s.chooseOpenRouterModel(QStringLiteral("openai/gpt-5-mini")); });

    // The reply is shown without the blank and the newline around it. The cost has five decimals
    // here, 0.000012 giving $0.00001, where costText would only say "< $0.0001".
    m_server->route(
        "/api/v1/chat/completions", LoopbackHttpServer::Response::sse(sseReply(QStringLiteral(" OK\n"), 0.000012)));
    auto outcome = testOpenRouter(*store);
    ASSERT_TRUE(outcome.ok()) << errorDescription(outcome.error()).toStdString();
    EXPECT_EQ(*outcome, QStringLiteral("Replied: OK (cost $0.00001)"));
    const auto& request = m_server->requests().last();
    EXPECT_EQ(request.headers.value("authorization"), QByteArray("Bearer sk-or-test"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value(QLatin1String("model")).toString(), QStringLiteral("openai/gpt-5-mini"));
    EXPECT_EQ(body.value(QLatin1String("messages")).toArray(),
        QJsonArray({ QJsonObject { { QStringLiteral("role"), QStringLiteral("user") },
            { QStringLiteral("content"), QStringLiteral("Reply with OK") } } }));
    EXPECT_FALSE(body.contains(QLatin1String("plugins")));

    // Eight characters repeated ten times. The size check guards the Greek letters in this source:
    // stored with separate accents they would count as more. The reply is cut to 60 characters,
    // seven repeats and four letters into the eighth; a cut by UTF-8 bytes would end sooner.
    // Without a cost the bracket is missing.
    const QString eighty = QStringLiteral("Ἐν ἀρχῇ ").repeated(10);
    ASSERT_EQ(eighty.size(), 80);
    m_server->route("/api/v1/chat/completions", LoopbackHttpServer::Response::sse(sseReply(eighty, std::nullopt)));
    outcome = testOpenRouter(*store);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, QStringLiteral("Replied: ") + eighty.left(60));

    m_server->route("/api/v1/chat/completions",
        LoopbackHttpServer::Response::json(401, R"({"error":{"message":"No auth credentials found"}})"));
    outcome = testOpenRouter(*store);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(errorDescription(outcome.error()),
        OpenRouterError::unauthorized(QStringLiteral("No auth credentials found")).errorDescription());
}

namespace {

// A keyring whose answers the test gives when it chooses, as a locked one does while its prompt is open.
struct HeldKeyring
{
    // Questions wait here in the order they came. An answered one is not removed, so the size
    // tells how often the store has asked so far, and back() is the latest.
    std::vector<std::function<void(bool)>> finds;
    std::vector<std::function<void(OpenRouterKeyStore::KeyRead)>> reads;

    HeldKeyring()
    {
        OpenRouterKeyStore::setKeyringForTesting(
            { [this](std::function<void(bool)> answer) { finds.push_back(answer); },
                [this](std::function<void(OpenRouterKeyStore::KeyRead)> answer) { reads.push_back(answer); } });
    }
    // The installed callbacks point at this object, so they are taken out before its vectors go.
    ~HeldKeyring() { OpenRouterKeyStore::setKeyringForTesting({}); }
};

} // namespace

// The store starts without waiting for the keyring and without reading the secret; the secret is read when a
// request needs it, and a refused unlock is a state of its own.
TEST_F(OpenRouterStore, ALockedKeyringNeverHoldsTheStartAndReadsAsLocked)
{
    ScopedEnv noKey("VERDANTH_OPENROUTER_KEY", nullptr);
    // Declared before the store, so that it is destroyed after it and the store never meets a
    // keyring that is gone.
    HeldKeyring keyring;
    auto store = makeStore();
    store->setProvider(AIProvider::openRouter);
    EXPECT_FALSE(store->hasOpenRouterKey()) << "not known yet, and nothing waited for it";
    ASSERT_EQ(keyring.finds.size(), 1u);
    EXPECT_TRUE(keyring.reads.empty()) << "the secret is not read at start";
    // Says only that a key exists. That is enough for the store to count as ready, although nobody
    // has read the secret yet.
    keyring.finds.front()(true);
    ASSERT_EVENTUALLY(store->hasOpenRouterKey(), 30000);
    EXPECT_EQ(store->availability(), AIAvailability::ready(AIProvider::openRouter));

    // Built before the lock is known, so the title checked further down shows that the card
    // follows the store.
    AISetupCard card(*store, false);
    std::optional<Result<QString, AssistantError>> outcome;
    store->testOpenRouter([&](Result<QString, AssistantError> result) { outcome = std::move(result); });
    ASSERT_EQ(keyring.reads.size(), 1u) << "the test needs the key: now it is read";
    QCoreApplication::processEvents(); // the prompt is open: the event loop turns, nothing is sent
    EXPECT_FALSE(outcome);
    // No key, but with the locked flag set. The flag makes the difference between this error and
    // the one for a missing key.
    keyring.reads.front()({ std::nullopt, true });
    ASSERT_EVENTUALLY(outcome.has_value(), 30000);
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error(), AssistantError(OpenRouterError::keyringLocked()));
    EXPECT_EQ(errorDescription(outcome->error()), QStringLiteral("The keyring is locked."));
    EXPECT_TRUE(store->keyringLocked());
    // The model is left on automatic, so a request for the model list may have gone out; every
    // request seen must be one of those.
    EXPECT_TRUE(m_server->requests().isEmpty() || modelRequests() == int(m_server->requests().size()))
        << "no chat request without the key";
    EXPECT_EQ(
        card.findChild<QLabel*>(QStringLiteral("aiSetupTitle"))->text(), QStringLiteral("The keyring is locked."));
    EXPECT_TRUE(card.findChild<QPushButton*>(QStringLiteral("aiCheckAgain")));

    // Check Again asks for the unlock; unlocked, the state clears.
    bool checked = false;
    // Runs through both steps again, first whether a key exists, then the secret. The sizes of 2
    // include the questions answered above.
    store->checkAgain([&] { checked = true; });
    ASSERT_EVENTUALLY(keyring.finds.size() == 2u, 30000);
    keyring.finds.back()(true);
    ASSERT_EVENTUALLY(keyring.reads.size() == 2u, 30000);
    keyring.reads.back()({ QStringLiteral("sk-or-v1-unlocked"), false });
    ASSERT_EVENTUALLY(checked && !store->keyringLocked(), 30000);
    EXPECT_NE(
        card.findChild<QLabel*>(QStringLiteral("aiSetupTitle"))->text(), QStringLiteral("The keyring is locked."));
}
