#include "Features/Studies/StudyConverter.h"

#include "Core/Store/AppDatabase.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "ShellTestEnvironment.h"
#include "Support/Eventually.h"
#include "Support/FakeClaudeTool.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The two kinds of usable reply: one that asks back and one that carries a finished draft. The
// clarifying text is later compared character for character with the history sent to OpenRouter.
const QString kClarify = QStringLiteral(
    R"({"status":"needs_clarification","questions":[{"id":"q1","text":"Which Herod?","options":["the Great","Antipas"]}]})");
const QString kReady = QStringLiteral(
    R"({"status":"ready","title":"Herod","question":"Which Herod met the Magi?","answer_markdown":"Herod the Great.","refs":["MAT.2"],"tags":["herod"]})");

AskExchange exchange(const QString& id, qint64 idx, const QString& question)
{
    AskExchange e;
    e.id = id;
    e.idx = idx;
    e.question = question;
    e.answerMarkdown = QStringLiteral("An answer to ") + question;
    return e;
}

// Two exchanges, so that the whole transcript and the single exchange passed beside it differ, and
// a prompt that confused them would not match.
const QList<AskExchange> kTranscript { exchange(QStringLiteral("E1"), 0, QStringLiteral("Who met the Magi?")),
    exchange(QStringLiteral("E2"), 1, QStringLiteral("And then?")) };

// One stream-json line of the Claude Code tool.
QByteArray line(const QJsonObject& object)
{
    // The word "out" is the fake tool's command for printing the rest of the line. Compact JSON is
    // needed because an indented document would spread over several lines.
    return "out " + QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray claudeRun(const QString& session, const std::optional<QString>& result)
{
    // The opening line carries the session id as given and the result line the same id with "-r"
    // added, so a test can tell which one the converter kept: conv-1 or conv-1-r. Without a result
    // the run is just the opening line.
    QByteArray commands = line(QJsonObject { { QStringLiteral("type"), QStringLiteral("system") },
        { QStringLiteral("subtype"), QStringLiteral("init") }, { QStringLiteral("session_id"), session } });
    if (result) {
        commands += line(QJsonObject { { QStringLiteral("type"), QStringLiteral("result") },
            { QStringLiteral("subtype"), QStringLiteral("success") }, { QStringLiteral("is_error"), false },
            { QStringLiteral("result"), *result },
            { QStringLiteral("session_id"), QString(session + QStringLiteral("-r")) } });
    }
    return commands;
}

QByteArray sse(const QString& text)
{
    const QJsonObject delta { { QStringLiteral("choices"),
        QJsonArray {
            QJsonObject { { QStringLiteral("delta"), QJsonObject { { QStringLiteral("content"), text } } } } } } };
    // The whole text travels in one delta, followed by the end marker. A blank line closes each
    // event, so both need their double line break.
    return "data: " + QJsonDocument(delta).toJson(QJsonDocument::Compact) + "\n\ndata: [DONE]\n\n";
}

class StudyConversion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ShellTestEnvironment::processRoot();
        m_dir = TestSupport::makeTempDir();
        auto opened = AppDatabase::open(AppPaths(m_dir->filePath(QStringLiteral("library"))));
        ASSERT_TRUE(opened.ok());
        m_database = *opened;
    }

    // A settings store that finds the fake tool, and a converter over it.
    void useClaude(const QByteArray& scenario, const QString& model = {})
    {
        // A first tool must exist because setScenario writes the script through it and then puts a
        // new one in its place.
        m_tool = std::make_unique<FakeClaudeTool>(m_dir->filePath(QStringLiteral("bin")), QStringLiteral("full-run"));
        setScenario(scenario);
        // Set before the store is built, so the store can find the tool. The later tools go into
        // the same bin folder, which is why the variable isn't set again when the scenario
        // changes.
        m_cli = std::make_unique<ScopedEnv>("VERDANTH_CLAUDE_CLI", m_tool->path());
        makeConverter();
        m_store->updateSettings([&](ClaudeSettings& s) { s.model = model; });
        ASSERT_EQ(m_store->availability(), AIAvailability::ready(AIProvider::claudeCode));
    }
    void setScenario(const QByteArray& commands)
    {
        // The script is written through the old tool before the assignment destroys it. The
        // counter gives each script its own name, so one run's script doesn't overwrite another's.
        m_tool = std::make_unique<FakeClaudeTool>(m_dir->filePath(QStringLiteral("bin")),
            m_tool->writeScenario(QStringLiteral("run-%1").arg(++m_scenarios), commands));
    }
    void useOpenRouter()
    {
        // The server has to come before makeConverter, which passes on its address only if there
        // is one.
        m_server = std::make_unique<LoopbackHttpServer>();
        m_key = std::make_unique<ScopedEnv>("VERDANTH_OPENROUTER_KEY", "sk-or-test");
        makeConverter();
        // Web search is switched on here on purpose: a conversion must leave it out even when the
        // user has it on for other requests.
        m_store->updateSettings([](ClaudeSettings& s) {
            s.provider = AIProvider::openRouter;
            s.openRouterModel = QStringLiteral("openai/gpt-5-mini");
            s.openRouterWebSearch = true;
        });
        ASSERT_EQ(m_store->availability(), AIAvailability::ready(AIProvider::openRouter));
    }
    void makeConverter()
    {
        ClaudeSettingsStore::Options options;
        // The store and the converter each take their own address. Both must point to the loopback
        // server, or one of them would go to its default one.
        if (m_server)
            options.openRouterBaseUrl = m_server->url(QStringLiteral("/api/v1/"));
        m_store = std::make_unique<ClaudeSettingsStore>(m_database, options);
        StudyConverter::Options converterOptions;
        converterOptions.workspace = m_dir->filePath(QStringLiteral("claude-workspace"));
        if (m_server)
            converterOptions.openRouterBaseUrl = m_server->url(QStringLiteral("/api/v1/"));
        m_converter = std::make_unique<StudyConverter>(m_store.get(), converterOptions);
    }

    // Runs the event loop until the call has ended, and checks it ended once.
    StudyConverter::Outcome await(const std::function<void(StudyConverter::Done)>& call)
    {
        int ended = 0;
        std::optional<StudyConverter::Outcome> outcome;
        call([&](const StudyConverter::Outcome& o) {
            ++ended;
            outcome = o;
        });
        // The outcome must arrive through the event loop, even when nothing could be started. For
        // the cancel tests this also shows that cancel() doesn't call back before it returns.
        EXPECT_EQ(ended, 0) << "ended inside the call";
        EXPECT_EVENTUALLY(ended > 0, 30000);
        // One more turn of the loop gives a second callback the chance to show up before the count
        // is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(ended, 1);
        return outcome.value_or(StudyConverter::Outcome(fail(StudyConverterError(AISetupError::notSetUp()))));
    }
    StudyConverter::Outcome start()
    {
        return await([&](StudyConverter::Done done) {
            // The conversation id ASK-1 turns up in the expected prompts as the folder
            // sessions/ASK-1/.
            m_converter->start(kTranscript, { kTranscript[1] }, QStringLiteral("ASK-1"), std::move(done));
        });
    }
    StudyConverter::Outcome answer()
    {
        return await([&](StudyConverter::Done done) {
            // The answers are keyed by question id, and the questions go along so that each answer
            // can be sent together with the text it belongs to.
            m_converter->answer({ { QStringLiteral("q1"), QStringLiteral("the Great") } },
                { { QStringLiteral("q1"), QStringLiteral("Which Herod?"), {} } }, std::move(done));
        });
    }
    static QString describe(const StudyConverter::Outcome& outcome)
    {
        // Used as the message of failed assertions, so the log names the error instead of only
        // saying that ok() was false.
        return outcome ? QStringLiteral("a reply") : errorDescription(outcome.error());
    }
    QList<QJsonObject> chatBodies() const
    {
        QList<QJsonObject> bodies;
        for (const auto& request : m_server->requests()) {
            // The settings store is pointed at the same server, so requests to other paths are
            // left out of the count.
            if (request.path == "/api/v1/chat/completions")
                bodies << QJsonDocument::fromJson(request.body).object();
        }
        return bodies;
    }

    // Hides a key from the surrounding environment, which would otherwise make OpenRouter look set
    // up. As the first member it is undone last, after m_key.
    ScopedEnv m_noKey { "VERDANTH_OPENROUTER_KEY", nullptr };
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<AppDatabase> m_database;
    std::unique_ptr<FakeClaudeTool> m_tool;
    std::unique_ptr<ScopedEnv> m_cli;
    std::unique_ptr<ScopedEnv> m_key;
    std::unique_ptr<LoopbackHttpServer> m_server;
    std::unique_ptr<ClaudeSettingsStore> m_store;
    // Holds a raw pointer to the store, so it stands after it and is destroyed before it.
    std::unique_ptr<StudyConverter> m_converter;
    int m_scenarios = 0;
};

TEST_F(StudyConversion, ClaudeCodeResumesTheConversionWithTheAnswers)
{
    useClaude(claudeRun(QStringLiteral("conv-1"), kClarify));
    const auto first = start();
    ASSERT_TRUE(first.ok()) << describe(first).toStdString();
    ASSERT_TRUE(first->needsClarification());
    EXPECT_EQ(first->questions().first().id, QStringLiteral("q1"));

    QStringList args = m_tool->arguments();
    EXPECT_FALSE(args.contains(QStringLiteral("--resume")));
    EXPECT_FALSE(args.contains(QStringLiteral("--model")));
    // If the option were missing, indexOf would give -1 and value(0) the first argument, so the
    // comparison fails without reading out of range.
    EXPECT_EQ(args.value(args.indexOf(QStringLiteral("--allowedTools")) + 1), QStringLiteral("Read"));
    ASSERT_GE(args.size(), 2);
    // The schema goes last, after its option.
    EXPECT_EQ(args.last(), StudyReply::schema());
    EXPECT_EQ(args[args.size() - 2], QStringLiteral("--json-schema"));
    // Compared with the prompt builder's own output, so this checks that the prompt is passed on
    // whole and leaves its wording open.
    EXPECT_EQ(args.value(args.indexOf(QStringLiteral("-p")) + 1),
        StudyReply::prompt(kTranscript, { kTranscript[1] }, QStringLiteral("sessions/ASK-1/")));
    EXPECT_EQ(m_tool->folder(), m_dir->filePath(QStringLiteral("claude-workspace")));
    // The result's id replaces the one the stream began with.
    EXPECT_EQ(m_converter->conversionSessionId(), QStringLiteral("conv-1-r"));

    // The second run has a session id of its own, so the id found after --resume can only come
    // from the first.
    setScenario(claudeRun(QStringLiteral("conv-2"), kReady));
    const auto second = answer();
    ASSERT_TRUE(second.ok()) << describe(second).toStdString();
    ASSERT_TRUE(second->isReady());
    EXPECT_EQ(second->draft().title, QStringLiteral("Herod"));
    args = m_tool->arguments();
    EXPECT_EQ(args.value(args.indexOf(QStringLiteral("--resume")) + 1), QStringLiteral("conv-1-r"));
    // Only the answers are sent this time. The transcript is already part of the session being
    // resumed.
    EXPECT_EQ(args.value(args.indexOf(QStringLiteral("-p")) + 1),
        StudyReply::answersMessage({ { QStringLiteral("q1"), QStringLiteral("the Great") } },
            { { QStringLiteral("q1"), QStringLiteral("Which Herod?"), {} } }));
}

TEST_F(StudyConversion, ClaudeCodeSendsTheChosenModel)
{
    useClaude(claudeRun(QStringLiteral("conv-1"), kReady), QStringLiteral("opus"));
    ASSERT_TRUE(start().ok());
    const QStringList args = m_tool->arguments();
    EXPECT_EQ(args.value(args.indexOf(QStringLiteral("--model")) + 1), QStringLiteral("opus"));
}

// The tool ending well without a result is the runner's failure, told as such rather than as an empty reply.
TEST_F(StudyConversion, StreamWithoutResultIsAnUnexpectedResponse)
{
    useClaude(claudeRun(QStringLiteral("conv-1"), std::nullopt));
    const auto outcome = start();
    ASSERT_FALSE(outcome.ok());
    ASSERT_TRUE(std::holds_alternative<AssistantError>(outcome.error()));
    EXPECT_EQ(errorDescription(outcome.error()), QStringLiteral("Claude Code sent an unexpected response."));
}

TEST_F(StudyConversion, NothingStartsWhenTheAssistantIsNotSetUp)
{
    // The tool is created but no variable points to it, and there is no key. It is here so that
    // the test can show it was never run.
    m_tool = std::make_unique<FakeClaudeTool>(m_dir->filePath(QStringLiteral("bin")), QStringLiteral("full-run"));
    makeConverter();
    ASSERT_EQ(m_store->availability(), AIAvailability::notSetUp());
    const auto outcome = start();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(std::get<AssistantError>(outcome.error()), AssistantError(AISetupError::notSetUp()));
    EXPECT_FALSE(m_tool->ran());
}

TEST_F(StudyConversion, CancelStopsTheToolMidStream)
{
    // The tool prints its opening line and then hangs, so the run can end only through the cancel.
    useClaude(claudeRun(QStringLiteral("hanging"), std::nullopt) + "hang 600\n");
    const auto outcome = await([&](StudyConverter::Done done) {
        m_converter->start(kTranscript, { kTranscript[0] }, QStringLiteral("ASK-1"), std::move(done));
        // The session id is known once the opening line has been read, which proves the stream is
        // under way when cancel() comes. On a timeout the assertion leaves just this lambda.
        ASSERT_EVENTUALLY(m_converter->conversionSessionId() == QStringLiteral("hanging"), 30000);
        m_converter->cancel();
    });
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(std::get<AssistantError>(outcome.error()), AssistantError(ClaudeError::cancelled()));
    EXPECT_EQ(errorDescription(outcome.error()), QStringLiteral("Stopped."));
    // Cancelling must reach the process the tool itself started, not just the tool.
    EXPECT_FALSE(FakeClaudeTool::processAlive(m_tool->childPid()));
}

TEST_F(StudyConversion, OpenRouterSendsTheWholeHistoryWithoutWebSearch)
{
    useOpenRouter();
    m_server->route("/api/v1/chat/completions", LoopbackHttpServer::Response::sse(sse(kClarify)));
    const auto first = start();
    ASSERT_TRUE(first.ok()) << describe(first).toStdString();
    ASSERT_TRUE(first->needsClarification());

    // The route is changed between the turns, so the same path answers first with questions and
    // then with the draft.
    m_server->route("/api/v1/chat/completions", LoopbackHttpServer::Response::sse(sse(kReady)));
    const auto second = answer();
    ASSERT_TRUE(second.ok()) << describe(second).toStdString();
    EXPECT_TRUE(second->isReady());

    const QList<QJsonObject> bodies = chatBodies();
    ASSERT_EQ(bodies.size(), 2);
    const QJsonArray messages = bodies[1].value(QLatin1String("messages")).toArray();
    QStringList roles;
    QStringList texts;
    for (const QJsonValue& message : messages) {
        roles << message[QLatin1String("role")].toString();
        const QJsonValue content = message[QLatin1String("content")];
        // A message's content may be a plain string or a list of parts, and both forms are read
        // here.
        texts << (content.isString() ? content.toString()
                                     : content.toArray().first()[QLatin1String("text")].toString());
    }
    EXPECT_EQ(roles,
        (QStringList {
            QStringLiteral("system"), QStringLiteral("user"), QStringLiteral("assistant"), QStringLiteral("user") }));
    EXPECT_EQ(texts[0], StudyReply::systemMessage());
    EXPECT_EQ(texts[1], StudyReply::prompt(kTranscript, { kTranscript[1] }, QStringLiteral("sessions/ASK-1/")));
    EXPECT_EQ(texts[2], kClarify);
    // Each answer is a line with the question's id, its text in brackets and the chosen answer.
    EXPECT_TRUE(texts[3].startsWith(QStringLiteral("Answers to your questions:\nq1 (Which Herod?): the Great")));
    for (const QJsonObject& body : bodies) {
        EXPECT_FALSE(body.contains(QLatin1String("plugins")));
        EXPECT_EQ(body.value(QLatin1String("model")).toString(), QStringLiteral("openai/gpt-5-mini"));
    }
    // The request carried four messages; the reply to it is kept as the fifth, ready for a further
    // turn.
    EXPECT_EQ(m_converter->apiMessages().size(), 5);
}

TEST_F(StudyConversion, OpenRouterKeepsAnUnusableReplyInTheHistory)
{
    useOpenRouter();
    m_server->route("/api/v1/chat/completions", LoopbackHttpServer::Response::sse(sse(QStringLiteral("READY"))));
    const auto outcome = start();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(errorDescription(outcome.error()), QStringLiteral("The reply wasn't a valid Study (READY). Try again."));
    // System message, prompt and the unusable reply make three. The reply is kept exactly as it
    // came, although the conversion failed.
    ASSERT_EQ(m_converter->apiMessages().size(), 3);
    EXPECT_EQ(m_converter->apiMessages().last().parts.first().text, QStringLiteral("READY"));
}

TEST_F(StudyConversion, CancelEndsAnOpenRouterRequestMidStream)
{
    useOpenRouter();
    // The stream opens with an event that holds no text and then stays open, so the request is
    // neither finished nor refused when it is cancelled.
    LoopbackHttpServer::Response stalled = LoopbackHttpServer::Response::sse("data: {\"choices\":[]}\n\n");
    stalled.stall = true;
    m_server->route("/api/v1/chat/completions", stalled);
    const auto outcome = await([&](StudyConverter::Done done) {
        m_converter->start(kTranscript, { kTranscript[0] }, QStringLiteral("ASK-1"), std::move(done));
        // Once the server has seen the request, the cancel hits it in flight and not before it was
        // sent.
        ASSERT_EVENTUALLY(!m_server->requests().isEmpty(), 30000);
        m_converter->cancel();
    });
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(isCancellation(std::get<AssistantError>(outcome.error())));
    // The prompt stays in the history without a reply.
    EXPECT_EQ(m_converter->apiMessages().size(), 2);
}

TEST_F(StudyConversion, MissingKeyFailsBeforeAnyRequest)
{
    useOpenRouter();
    // The key goes away only after useOpenRouter has seen the store report itself as ready.
    m_key.reset();
    const auto outcome = start();
    ASSERT_FALSE(outcome.ok());
    // The store still believes a key exists; the converter reads the key store itself.
    EXPECT_EQ(std::get<AssistantError>(outcome.error()), AssistantError(OpenRouterError::missingKey()));
    EXPECT_TRUE(chatBodies().isEmpty());
}

} // namespace
