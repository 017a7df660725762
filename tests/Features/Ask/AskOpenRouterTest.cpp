/*
 * Runs Ask AI against a local HTTP server that answers as OpenRouter would, and checks both
 * directions of the exchange. A test sets the streamed reply with reply(), asks, then reads the
 * last chat request for what was sent and the last render for the model and cost line. The server
 * is created in SetUp(), because makeModel() chooses the provider and the addresses by whether it
 * exists. Retries show what is rebuilt from the stored conversation.
 */
#include "AskModelFixture.h"

#include <QJsonArray>

namespace {

// Builds a streamed reply of one text event, an optional cost event and the end mark, each closed
// by a blank line. Without a cost the usage event is left out entirely, which the model shows as
// "cost not reported".
QByteArray sseReply(const QString& text, std::optional<double> cost)
{
    const QJsonObject delta { { QStringLiteral("choices"),
        QJsonArray {
            QJsonObject { { QStringLiteral("delta"), QJsonObject { { QStringLiteral("content"), text } } } } } } };
    QByteArray body = "data: " + QJsonDocument(delta).toJson(QJsonDocument::Compact) + "\n\n";
    if (cost) {
        // The cost arrives with an empty list of choices, so the reader must accept an event that
        // carries no text.
        const QJsonObject usage { { QStringLiteral("choices"), QJsonArray() },
            { QStringLiteral("usage"), QJsonObject { { QStringLiteral("cost"), *cost } } } };
        body += "data: " + QJsonDocument(usage).toJson(QJsonDocument::Compact) + "\n\n";
    }
    return body + "data: [DONE]\n\n";
}

class AskOpenRouterTest : public AskModelFixture
{
protected:
    void SetUp() override
    {
        AskModelFixture::SetUp();
        useOpenRouter();
    }
    // Call it before asking. The route goes on answering, so a retry gets the same reply without
    // another call.
    void reply(const QString& text, std::optional<double> cost)
    {
        m_server->route("/api/v1/chat/completions", LoopbackHttpServer::Response::sse(sseReply(text, cost)));
    }
    // Searches from the newest request back and skips those to other paths. With no chat request
    // it gives an empty array.
    QJsonArray lastMessages() const
    {
        for (qsizetype i = m_server->requests().size() - 1; i >= 0; --i) {
            if (m_server->requests()[i].path == "/api/v1/chat/completions")
                return QJsonDocument::fromJson(m_server->requests()[i].body)
                    .object()
                    .value(QStringLiteral("messages"))
                    .toArray();
        }
        return {};
    }
    // Written out as JSON again, so a line break inside a message appears as a backslash and an n.
    // That is why the expected texts below hold a doubled backslash.
    QString lastBody() const { return QString::fromUtf8(QJsonDocument(lastMessages()).toJson()); }
    QString writeFile(const QString& name, const QByteArray& bytes) const
    {
        const QString file = path(QStringLiteral("in/") + name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return file;
    }
    // An entry without a cost line gives an empty string, so the list keeps one place for each
    // exchange.
    QStringList metas() const
    {
        QStringList lines;
        for (const QJsonValue& entry : m_viewer->renders.last().entries)
            lines << entry.toObject().value(QStringLiteral("meta")).toString();
        return lines;
    }
};

} // namespace

TEST_F(AskOpenRouterTest, AnswersKeepTheirModelAndCostAndTheCostLineAddsUp)
{
    makeModel();
    model().setIncludeReading(false);
    reply(QStringLiteral("First answer."), 0.0021);
    model().setQuery(QStringLiteral("First?"));
    model().send();
    ASSERT_EVENTUALLY(model().runningExchangeId().has_value(), 30000);
    EXPECT_EQ(m_viewer->renders.last().entries.last().toObject().value(QStringLiteral("statusText")).toString(),
        QStringLiteral("Waiting for openai/gpt-5-mini…"));
    waitIdle();
    EXPECT_EQ(only().status, QStringLiteral("done"));
    EXPECT_EQ(only().answerMarkdown, QStringLiteral("First answer."));
    EXPECT_EQ(only().model, QStringLiteral("openai/gpt-5-mini"));
    EXPECT_EQ(only().costUSD, 0.0021);

    reply(QStringLiteral("Second answer."), 0.0084);
    ask(QStringLiteral("Second?"));
    EXPECT_EQ(lastMessages().size(), 4) << "the system text, the first exchange and the question";
    reply(QStringLiteral("Third answer."), std::nullopt);
    ask(QStringLiteral("Third?"));
    // The first line has no running total, as it would only repeat its own cost. The second adds
    // 0.0021 and 0.0084 to 0.0105, and the third, with no cost reported, leaves that sum
    // unchanged.
    EXPECT_EQ(metas(),
        (QStringList { QStringLiteral("openai/gpt-5-mini · $0.0021"),
            QStringLiteral("openai/gpt-5-mini · $0.0084 · conversation so far $0.0105"),
            QStringLiteral("openai/gpt-5-mini · cost not reported · conversation so far $0.0105") }));

    // Only answered exchanges go along as history; a retry sends those before it.
    ASSERT_TRUE(exec(QStringLiteral("UPDATE ask_exchange SET status = 'error' WHERE idx = 0")).ok());
    // The status was changed in the database behind the model's back, so the model has to load the
    // conversation again to see it.
    model().load(*model().session());
    model().handle(QStringLiteral("retry"), model().exchanges().last().id);
    waitIdle();
    const QJsonArray messages = lastMessages();
    // The system text, the second question with its answer, and the third question make 4. Had the
    // failed first exchange gone along, there would be 6.
    ASSERT_EQ(messages.size(), 4);
    EXPECT_EQ(messages[1].toObject().value(QStringLiteral("content")).toString(), QStringLiteral("Second?"));

    m_claude->updateSettings([](ClaudeSettings& s) { s.showCost = false; });
    // The setting changes what is drawn, not what is stored, so a new render is needed to see it.
    // The model name disappears together with the cost.
    model().render(false);
    EXPECT_EQ(metas(), (QStringList { QString(), QString(), QString() }));
}

TEST_F(AskOpenRouterTest, OnlyFilesOpenRouterTakesAreAnnouncedAsAttached)
{
    makeModel();
    model().setIncludeReading(false);
    const QByteArray pdf = TestSupport::readFile(TestSupport::fixture(QStringLiteral("pdf/one-page.pdf")));
    ASSERT_TRUE(model().addFile(writeFile(QStringLiteral("map.pdf"), pdf)));
    ASSERT_TRUE(model().addFile(writeFile(QStringLiteral("notes.txt"), QByteArray(400'000, 'n'))));
    reply(QStringLiteral("Seen."), std::nullopt);
    ask(QStringLiteral("What do these say?"));
    const QString body = lastBody();
    EXPECT_TRUE(body.contains(QStringLiteral("# File: map.pdf\\n\\n(Attached to this message.)")))
        << body.left(3000).toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("# File: notes.txt\\n\\n(This file was not attached: OpenRouter is sent "
                                             "only images and PDF documents.)")));
    // The text for a refused file is worded differently, so a count of one means that the PDF
    // alone is announced as attached.
    EXPECT_EQ(body.count(QStringLiteral("(Attached to this message.)")), 1);
    EXPECT_TRUE(body.contains(QStringLiteral("data:application/pdf;base64,") + QString::fromLatin1(pdf.toBase64())));
    const QString files = sessionFolder(model().session()->id) + QStringLiteral("/context/files/");
    EXPECT_EQ(TestSupport::readFile(files + QStringLiteral("map.pdf")), pdf);

    // A retry after the system cleared the temporary folder still sends the copy the conversation kept.
    for (const AskContextItem& item : only().contextItems())
        ASSERT_TRUE(QFile::remove(item.content));
    model().handle(QStringLiteral("retry"), only().id);
    waitIdle();
    EXPECT_EQ(only().status, QStringLiteral("done"));
    // The newest request is the retry's own, so this cannot pass on the first request's data.
    EXPECT_TRUE(
        lastBody().contains(QStringLiteral("data:application/pdf;base64,") + QString::fromLatin1(pdf.toBase64())));
    EXPECT_TRUE(lastBody().contains(QStringLiteral("# File: map.pdf\\n\\n(Attached to this message.)")));
    // Sending from the kept copy must leave it whole, so that a later retry can use it again.
    EXPECT_EQ(TestSupport::readFile(files + QStringLiteral("map.pdf")), pdf);
}
