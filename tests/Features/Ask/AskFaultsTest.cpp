#include "AskModelFixture.h"

#include <QDateTime>
#include <QJsonArray>

#include <unistd.h>

// Rows of the store come from restored backups too: these plant hostile ones and check that nothing they name
// outside the conversation's folder is read, copied, written or removed.
namespace {

class AskFaultsTest : public AskModelFixture
{
protected:
    QString canary(const QString& relative, const QByteArray& bytes = "canary") const
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return file;
    }
    void plantSession(const QString& id, const QString& claudeSessionId = QString())
    {
        const QString now
            = QDateTime::currentDateTimeUtc().addSecs(60).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        ASSERT_TRUE(exec(
            QStringLiteral("INSERT INTO ask_session VALUES ('%1', %2, 'planted', '%3', '%3')")
                .arg(id, claudeSessionId.isEmpty() ? QStringLiteral("NULL") : u'\'' + claudeSessionId + u'\'', now))
                        .ok());
    }
    void plantExchange(const QString& sessionId, const QString& contextJSON)
    {
        QString json = contextJSON;
        json.replace(QLatin1Char('\''), QStringLiteral("''"));
        ASSERT_TRUE(exec(QStringLiteral("INSERT INTO ask_exchange(id, sessionId, idx, question, answerMarkdown, "
                                        "contextJSON, createdAt, status) VALUES ('E1', '%1', 0, 'Planted?', '', '%2', "
                                        "'2025-03-01 09:05:00.000', 'done')")
                             .arg(sessionId, json))
                        .ok());
    }
};

QString fileItem(const QString& content, const QString& fileName)
{
    return QString::fromUtf8(AskContextItem::encodeList({ AskContextItem {
        QStringLiteral("I1"), AskContextItem::Kind::file, QStringLiteral("File: x"), content, fileName } }));
}

} // namespace

TEST_F(AskFaultsTest, ASessionIdThatLeavesTheWorkspaceNamesNoFolder)
{
    const QString kept = canary(QStringLiteral("data/library-notes.txt"));
    const QString workspaceFile = canary(QStringLiteral("data/claude-workspace/CLAUDE.md"));
    useTool(QStringLiteral("full-run"));
    plantSession(QStringLiteral("../.."));
    plantExchange(QStringLiteral("../.."), QStringLiteral("[]"));
    makeModel();
    ASSERT_EQ(model().session()->id, QStringLiteral("../.."));
    EXPECT_EQ(m_viewer->renders.last().baseUrl, std::nullopt) << "no base address outside the workspace";

    ask(QStringLiteral("More?"));
    EXPECT_EQ(model().lastError(),
        QStringLiteral("The conversation's id can't name a folder, so its files were not written."));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("data/context")))) << "no context written beside the workspace";
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("data/transcript.json"))));

    model().deleteSession(QStringLiteral("../.."));
    EXPECT_TRUE(QFile::exists(kept)) << "the data folder survives";
    EXPECT_TRUE(QFile::exists(workspaceFile));
    EXPECT_TRUE(model().sessions().isEmpty()) << "its rows are gone";
    EXPECT_FALSE(model().session());
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("[ERROR] Ask AI: a conversation whose id can't name a folder "
                                                      "was deleted from the library; no files were removed")));
}

TEST_F(AskFaultsTest, ARetryCopiesOnlyFilesFromOurTemporaryFolder)
{
    useOpenRouter();
    const QByteArray secret = "-----BEGIN OPENSSH PRIVATE KEY----- not for uploading";
    const QString key = canary(QStringLiteral("home/.ssh/id_ed25519.pdf"), secret);
    makeModel();
    model().setIncludeReading(false);
    auto session = AskRepository(m_library->database()).createSession(QStringLiteral("t"));
    ASSERT_TRUE(session.ok());
    m_server->route("/api/v1/chat/completions",
        LoopbackHttpServer::Response::sse(
            "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\ndata: [DONE]\n\n"));
    const struct
    {
        const char* name;
        QString content;
        QString fileName;
        const char* reason;
    } cases[] = {
        { "a private file named by the row", key, QStringLiteral("id.pdf"),
            "it is not a copy that Verdanth made for this question" },
        { "a name that climbs out", key, QStringLiteral("../../../x.pdf"),
            "it is not a copy that Verdanth made for this question" },
        { "a name that is no file name", QStringLiteral("/nowhere/a.pdf"), QStringLiteral(".."),
            "its name can't be used as a file name" },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(exec(QStringLiteral("DELETE FROM ask_exchange")).ok());
        plantExchange(session->id, fileItem(c.content, c.fileName));
        model().load(*session);
        model().handle(QStringLiteral("retry"), QStringLiteral("E1"));
        waitIdle();
        EXPECT_EQ(only().status, QStringLiteral("done")) << c.name;
        const QString body = QString::fromUtf8(m_server->requests().last().body);
        EXPECT_FALSE(body.contains(QString::fromLatin1(secret.toBase64()))) << c.name;
        EXPECT_FALSE(body.contains(QStringLiteral("Attached to this message"))) << c.name;
        EXPECT_TRUE(body.contains(QStringLiteral("(This file was not attached: ") + QString::fromUtf8(c.reason)))
            << c.name << body.toStdString();
        const QString folder = sessionFolder(session->id);
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/context/files/id.pdf"))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/context/files/x.pdf"))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("data/x.pdf")))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(workspaceRoot() + QStringLiteral("/sessions/x.pdf"))) << c.name;
    }
    EXPECT_EQ(TestSupport::readFile(key), secret);
}

TEST_F(AskFaultsTest, AStoredClaudeSessionIdThatReadsAsAnOptionIsNotPassed)
{
    useTool(QStringLiteral("full-run"));
    plantSession(QStringLiteral("S1"), QStringLiteral("--dangerously-skip-permissions"));
    makeModel();
    ask(QStringLiteral("Next?"));
    EXPECT_EQ(model().exchanges().last().status, QStringLiteral("done"));
    const QStringList arguments = m_tool->arguments();
    EXPECT_FALSE(arguments.contains(QStringLiteral("--resume")));
    EXPECT_FALSE(arguments.contains(QStringLiteral("--dangerously-skip-permissions")));
}

TEST_F(AskFaultsTest, AFileThatCannotBeCopiedAddsNoChipAndSaysWhy)
{
    makeModel();
    const QString big = canary(QStringLiteral("in/big.bin"), QByteArray(400'000, '\xff'));
    // Our folder in the shared temporary folder already made by someone else.
    const QString theirs = path(QStringLiteral("tmp/verdanth-ask-%1").arg(::getuid()));
    QDir().mkpath(theirs);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    EXPECT_FALSE(model().addFile(big));
    EXPECT_TRUE(model().extraContext().isEmpty());
    ASSERT_TRUE(model().lastError());
    EXPECT_TRUE(model().lastError()->contains(QStringLiteral("belongs to someone else")))
        << model().lastError()->toStdString();
    ASSERT_TRUE(QDir(theirs).removeRecursively());

    // A copy that fails to be written.
    canary(QStringLiteral("tmp/blocker"));
    AskModel::Options options;
    options.viewer = std::make_unique<RecordingViewer>(m_viewer);
    options.workspaceRoot = workspaceRoot();
    options.temporaryBase = path(QStringLiteral("tmp/blocker"));
    AskModel other(&reader(), &annotations(), m_claude.get(), std::move(options));
    EXPECT_FALSE(other.addFile(big));
    EXPECT_TRUE(other.extraContext().isEmpty());
    EXPECT_TRUE(other.lastError().has_value());
}

TEST_F(AskFaultsTest, AFinishedAnswerWritesItsOwnConversationsTranscript)
{
    useTool(FakeClaudeTool::scenarioPath(QStringLiteral("slow-answer")));
    makeModel();
    model().setQuery(QStringLiteral("Slow?"));
    model().send();
    ASSERT_EVENTUALLY(model().runningExchangeId().has_value(), 30000);
    const QString answered = model().session()->id;
    auto other = AskRepository(m_library->database()).createSession(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(sessionFolder(other->id)));
    model().load(*other);
    waitIdle();
    EXPECT_FALSE(QFileInfo::exists(sessionFolder(other->id) + QStringLiteral("/transcript.json")));
    const QJsonObject transcript
        = QJsonDocument::fromJson(TestSupport::readFile(sessionFolder(answered) + QStringLiteral("/transcript.json")))
              .object();
    const QJsonObject exchange = transcript.value(QStringLiteral("exchanges")).toArray().first().toObject();
    EXPECT_EQ(exchange.value(QStringLiteral("answer")).toString(), QStringLiteral("Slowly answered."));
    EXPECT_EQ(model().session()->id, other->id) << "the open conversation stays open";
}

TEST_F(AskFaultsTest, DeletingTheOpenConversationStopsItsAnswerAndLeavesNoFolder)
{
    useTool(FakeClaudeTool::scenarioPath(QStringLiteral("streams-then-hangs")));
    makeModel();
    model().setQuery(QStringLiteral("Tell me"));
    model().send();
    ASSERT_EQ_EVENTUALLY(m_viewer->updates.size(), 1, 30000);
    ASSERT_EVENTUALLY(m_tool->childPid() != 0, 30000);
    const QString id = model().session()->id;
    model().deleteSession(id);
    EXPECT_FALSE(QFileInfo::exists(sessionFolder(id)));
    EXPECT_FALSE(model().session());
    EXPECT_TRUE(m_viewer->renders.last().entries.isEmpty());
    waitIdle();
    EXPECT_FALSE(QFileInfo::exists(sessionFolder(id))) << "the ended answer writes no transcript";
    EXPECT_TRUE(AskRepository(m_library->database()).exchanges(id)->isEmpty());
    EXPECT_EVENTUALLY(!FakeClaudeTool::processAlive(m_tool->childPid()), 30000);
}

// A tool that, told to stop, still writes into its conversation's folder before it exits.
TEST_F(AskFaultsTest, ADeletedConversationsFolderStaysGoneWhateverItsToolWritesLast)
{
    const QString script = path(QStringLiteral("late/claude"));
    QDir().mkpath(QFileInfo(script).absolutePath());
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "#!/bin/sh\n"
            "folder=\n"
            "while [ $# -gt 0 ]; do\n"
            "  if [ \"$1\" = -p ]; then folder=$(printf '%s' \"$2\" | grep -o 'sessions/[A-F0-9-]*' | head -n 1); fi\n"
            "  shift\n"
            "done\n"
            "trap 'sleep 0.2; mkdir -p \"$folder/context\"; echo late > \"$folder/context/late.md\"; exit 1' TERM\n"
            "echo '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"late\"}'\n"
            "echo '{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\",\"index\":0,"
            "\"delta\":{\"type\":\"text_delta\",\"text\":\"Working\"}}}'\n"
            "sleep 600 & wait $!\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ScopedEnv tool("VERDANTH_CLAUDE_CLI", script);
    makeModel();
    model().setQuery(QStringLiteral("Tell me"));
    model().send();
    ASSERT_EQ_EVENTUALLY(m_viewer->updates.size(), 1, 30000);
    const QString id = model().session()->id;
    model().deleteSession(id);
    waitIdle();
    EXPECT_FALSE(QFileInfo::exists(sessionFolder(id))) << "written after the delete, removed when the tool ended";
}
