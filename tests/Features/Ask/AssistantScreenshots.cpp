/*
 * Photographs the Assistant settings pane, the model picker and two Ask panel widgets in nine
 * states. The fixture answers model and chat requests from a loopback server, makeStore builds a
 * settings store from the current environment, showPane puts a new pane over that store, and shoot
 * saves the whole screen. Each stage therefore sets its environment first, then makes the store,
 * then the pane. Results that arrive in the background are awaited before the picture is taken.
 */
#include "StoreFixture.h"

#include "Core/ClaudeBridge/OpenRouterKeyStore.h"
#include "Features/Ask/AISetupCard.h"
#include "Features/Ask/ClaudeSettingsView.h"
#include "Features/Ask/ClaudeSwitchNote.h"
#include "Features/Ask/OpenRouterModelPicker.h"
#include "Support/Eventually.h"
#include "Support/FakeClaudeTool.h"
#include "Support/LoopbackHttpServer.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// 400 models as the service lists them, two of them with names that look like markup.
QByteArray modelList()
{
    const char* vendors[] = { "openai", "anthropic", "google", "meta-llama", "mistralai", "qwen", "deepseek", "x-ai" };
    QJsonArray data;
    // Vendors repeat every eight entries and each ninth entry is free, starting with
    // openai/model-0:free. These 398 and the two below make 400.
    for (int i = 0; i < 398; ++i) {
        const QString vendor = QString::fromLatin1(vendors[i % 8]);
        const bool free = i % 9 == 0;
        data.append(QJsonObject {
            { "id", QString(vendor + QStringLiteral("/model-%1").arg(i) + (free ? ":free" : "")) },
            { "name", QString(vendor.toUpper() + QStringLiteral(": Model %1").arg(i) + (free ? " (free)" : "")) },
            { "context_length", 8192 * (1 + i % 64) },
            { "pricing",
                QJsonObject { { "prompt", free ? "0" : "0.000001" }, { "completion", free ? "0" : "0.000004" } } } });
    }
    // The name must appear letter for letter and not be taken as an image tag. This entry also has
    // no pricing at all.
    data.append(QJsonObject { { "id", "x/img" }, { "name", "<img src=x>" }, { "context_length", 131072 } });
    // An ampersand can be taken for a keyboard shortcut in Qt labels and buttons. The context of
    // 999 and the price of -1 bring in the "0K context" and "Variable pricing" labels.
    data.append(QJsonObject { { "id", "x/qa" }, { "name", "Q&A" }, { "context_length", 999 },
        { "pricing", QJsonObject { { "prompt", "-1" }, { "completion", "-1" } } } });
    return QJsonDocument(QJsonObject { { "data", data } }).toJson(QJsonDocument::Compact);
}

// Under a real X server (xvfb-run), the Assistant pane as a new user meets it, each section, and the model picker
// over 400 models. Pictures go under <build>/screenshots/asksettings.
class AssistantScreenshots : public StoreFixture
{
protected:
    void SetUp() override
    {
        // Skipping returns from SetUp, so the test body does not run. TearDown still does, and
        // needs nothing that is set up below.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server";
        StoreFixture::SetUp();
        // A key left in the key store would spoil the first picture, which shows a user without
        // one.
        OpenRouterKeyStore::remove();
        m_server.route("/api/v1/models", LoopbackHttpServer::Response::json(200, modelList()));
        // Answers the pane's test button: one word of content, then the cost, then the end of the
        // stream.
        m_server.route("/api/v1/chat/completions",
            LoopbackHttpServer::Response::sse(
                R"(data: {"choices":[{"delta":{"content":"OK"}}]})"
                "\n\ndata: {\"choices\":[],\"usage\":{\"cost\":0.00001}}\n\ndata: [DONE]\n\n"));
    }
    // Keys live outside the test database, so they are removed here as well.
    void TearDown() override { OpenRouterKeyStore::remove(); }

    // Replaces the store with a new one over the same database. The returned reference is good
    // until the next call, which destroys that store.
    ClaudeSettingsStore& makeStore()
    {
        ClaudeSettingsStore::Options options;
        options.openRouterBaseUrl = m_server.url(QStringLiteral("/api/v1/"));
        m_store = std::make_unique<ClaudeSettingsStore>(m_database, options);
        return *m_store;
    }

    // The pane in a settings-sized window, scrolled to the named child.
    ClaudeSettingsView* showPane(const char* scrollTo = nullptr)
    {
        // Replaces and deletes the window before it, along with its pane. The scroll area owns the
        // new pane, so the returned pointer lasts only as long as this window.
        m_window = std::make_unique<QScrollArea>();
        m_window->setWindowTitle(QStringLiteral("Settings"));
        // Lets the pane take the window's width instead of keeping its own size.
        m_window->setWidgetResizable(true);
        auto* pane = new ClaudeSettingsView(*m_store, TestSupport::resourcesDir());
        m_window->setWidget(pane);
        m_window->setGeometry(20, 20, 720, 980);
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        if (scrollTo)
            m_window->ensureWidgetVisible(pane->findChild<QWidget*>(QLatin1String(scrollTo)));
        return pane;
    }

    // Grabs the root window, so the picker's separate window is in the picture too, as is anything
    // else left open.
    static void shoot(const QString& name)
    {
        const QString out = QStringLiteral(VERDANTH_SCREENSHOT_DIR "/asksettings");
        QDir().mkpath(out);
        QTest::qWait(300);
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(out + u'/' + name));
    }

    // Members are destroyed from last to first: the window goes before the store its pane uses,
    // and the store before the server it calls.
    LoopbackHttpServer m_server;
    std::unique_ptr<ClaudeSettingsStore> m_store;
    std::unique_ptr<QScrollArea> m_window;
};

} // namespace

// One long walk in which later stages keep the settings and environment of earlier ones, so the
// stages cannot be reordered freely.
TEST_F(AssistantScreenshots, EachSectionAndThePicker)
{
    // A new user: no tool, no key.
    makeStore();
    ClaudeSettingsView* pane = showPane();
    shoot(QStringLiteral("01-new-user-openrouter.png"));

    // Claude Code installed.
    auto dir = TestSupport::makeTempDir();
    FakeClaudeTool tool(dir->path(), QStringLiteral("version"));
    {
        // Limited to this block, so the stages that follow start without the tool path again.
        ScopedEnv found("VERDANTH_CLAUDE_CLI", tool.path().toUtf8().constData());
        makeStore();
        pane = showPane();
        // The tool's version is found in the background, and the picture should show it.
        ASSERT_EVENTUALLY(m_store->cliVersion().has_value(), 30000);
        shoot(QStringLiteral("02-claude-code.png"));
    }

    // OpenRouter with a key and the automatic choice decided, then a model of the user's own and a test.
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", "sk-or-v1-screens");
    makeStore();
    m_store->setProvider(AIProvider::openRouter);
    // A planted decision keeps the picture the same on each run. The chosen model is the cheaper
    // candidate, 0.005 against 0.0155.
    m_store->updateSettings([](ClaudeSettings& s) {
        s.autoModel = AutoModelDecision { "openai/gpt-5-mini", "OpenAI: GPT-5 Mini",
            QDateTime(QDate(2026, 12, 17), QTime(9, 0), Qt::UTC),
            { { "openai/gpt-5-mini", "OpenAI: GPT-5 Mini", 0.005 },
                { "anthropic/claude-haiku-4.5", "Anthropic: Claude Haiku 4.5", 0.0155 } } };
    });
    pane = showPane();
    ASSERT_EVENTUALLY(m_store->openRouterModels().size() == 400, 30000);
    shoot(QStringLiteral("03-openrouter-auto.png"));
    // Two names that look like markup and one ordinary model. Entry 8 has the first vendor, as 8 %
    // 8 is 0, and no ":free" ending, as 8 % 9 is not 0.
    m_store->updateSettings([](ClaudeSettings& s) {
        s.chooseOpenRouterModel(QStringLiteral("x/img"));
        s.chooseOpenRouterModel(QStringLiteral("x/qa"));
        s.chooseOpenRouterModel(QStringLiteral("openai/model-8"));
    });
    // Sends a question to the chat route; the result label becomes visible once the outcome is
    // known.
    pane->findChild<QAbstractButton*>(QStringLiteral("testOpenRouter"))->click();
    ASSERT_EVENTUALLY(pane->findChild<QLabel*>(QStringLiteral("openRouterResult"))->isVisible(), 30000);
    shoot(QStringLiteral("04-openrouter-your-models.png"));

    // The perspective with additions and the composed instructions open.
    m_store->updateSettings(
        [](ClaudeSettings& s) { s.userAdditions = QStringLiteral("Quote the KJV & keep it short."); });
    pane->findChild<QAbstractButton*>(QStringLiteral("composedInstructionsToggle"))->click();
    m_window->verticalScrollBar()->setValue(m_window->verticalScrollBar()->maximum());
    shoot(QStringLiteral("05-perspective.png"));

    // The picker over 400 models, searched, and its error state.
    m_window->verticalScrollBar()->setValue(0);
    pane->findChild<QAbstractButton*>(QStringLiteral("chooseModel"))->click();
    // The click returns while the picker is open, so the test can go on working with it.
    ASSERT_TRUE(pane->modelPicker());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(pane->modelPicker()));
    shoot(QStringLiteral("06-picker.png"));
    // Leaves the two added models alone: "x/" is in the ids x/img and x/qa, but not in "x-ai/".
    QTest::keyClicks(pane->modelPicker()->findChild<QLineEdit*>(QStringLiteral("modelSearch")), QStringLiteral("x/"));
    shoot(QStringLiteral("07-picker-outside-names.png"));
    pane->modelPicker()->reject();

    // The picker shows an error only while its list is empty, so a new store is made instead of
    // using the one that holds 400 models.
    m_server.route(
        "/api/v1/models", LoopbackHttpServer::Response::json(503, R"({"error":{"message":"Service unavailable"}})"));
    makeStore();
    pane = showPane();
    pane->findChild<QAbstractButton*>(QStringLiteral("chooseModel"))->click();
    ASSERT_EVENTUALLY(m_store->openRouterModelsError().has_value(), 30000);
    shoot(QStringLiteral("08-picker-error.png"));
    pane->modelPicker()->reject();
    // Pictures show the whole screen, and this window would stand in the same place as the next
    // one.
    m_window.reset();

    // The set-up card and the switch note as the Ask panel will hold them.
    ScopedEnv found("VERDANTH_CLAUDE_CLI", tool.path().toUtf8().constData());
    makeStore();
    // OpenRouter is chosen while the tool can be found as well, the situation the switch note is
    // made for.
    m_store->updateSettings([](ClaudeSettings& s) { s.provider = AIProvider::openRouter; });
    QWidget host;
    host.setGeometry(20, 20, 420, 300);
    auto* column = new QVBoxLayout(&host);
    column->addWidget(new ClaudeSwitchNote(*m_store, &host));
    // The key has three traces to clear before the card is built: the key store, the environment
    // variable set earlier in this test, and the flag the store already holds.
    OpenRouterKeyStore::remove();
    ScopedEnv noKey("VERDANTH_OPENROUTER_KEY", nullptr);
    m_store->setHasOpenRouterKey(false);
    column->addWidget(new AISetupCard(*m_store, false, &host));
    // Takes up the spare height, so the note and the card stay together at the top.
    column->addStretch();
    host.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    shoot(QStringLiteral("09-switch-note-and-card.png"));
}
