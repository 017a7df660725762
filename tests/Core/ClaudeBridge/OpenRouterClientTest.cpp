/*
 * Runs the OpenRouter client against a local HTTP server and compares the events, the error and
 * the sent request with what is expected. A canned response is routed to the chat path, the
 * client's stream is collected until it ends, and the collected result is then examined. Tables
 * vary the framing, the failure and the message parts. Other tests cover stopping, time-outs and
 * redirects, and call the static helpers without a chat run.
 */
#include "Core/ClaudeBridge/OpenRouterClient.h"

#include "Support/Eventually.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/StreamCollector.h"
#include "Support/TestSupport.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using E = ClaudeEvent;
using Response = LoopbackHttpServer::Response;
using Part = OpenRouterClient::Message::Part;
const QByteArray kChatPath = "/api/v1/chat/completions";

QByteArray fixture(const char* name)
{
    return TestSupport::readFile(TestSupport::fixture(QStringLiteral("openrouter/") + QLatin1String(name)));
}

// The baseline request: complete enough to be sent, so a test changes just the field it is about.
OpenRouterClient::Request question()
{
    OpenRouterClient::Request request;
    request.apiKey = QStringLiteral("sk-or-v1-test");
    request.model = QStringLiteral("openai/gpt-5-mini");
    request.messages = { { QStringLiteral("system"), { Part::textPart(QStringLiteral("You explain Scripture.")) } },
        { QStringLiteral("user"), { Part::textPart(QStringLiteral("What is peace in Romans 5:1?")) } } };
    return request;
}

// One server and one client aimed at it. The order of the members matters: the client's
// initialiser asks the server for its address, so the server has to be constructed first, and it
// is destroyed last.
struct Served
{
    LoopbackHttpServer server;
    OpenRouterClient client { server.url(QStringLiteral("/api/v1/")) };

    explicit Served(const Response& response) { server.route(kChatPath, response); }

    // Each call starts a new run on the same client, so a test can check what one run leaves
    // behind for the next. The stream is owned here and lives until collecting is over;
    // afterFirstEvent lets a test step in while the answer is still arriving.
    CollectedStream ask(const OpenRouterClient::Request& request = question(),
        const std::function<void(AssistantStream&)>& afterFirstEvent = {})
    {
        auto stream = client.run(request);
        return collect(*stream, 60000, afterFirstEvent);
    }
};

const QString kAnswer = QStringLiteral("Peace — εἰρήνην ἔχομεν, like שָׁלוֹם.");
// What answer.sse must produce. The three text pieces joined give kAnswer, which the closing
// result repeats in full together with the cost.
const QList<ClaudeEvent> kAnswerEvents {
    E::toolUse(QStringLiteral("reasoning"), QStringLiteral("Reasoning\u2026")),
    E::textDelta(QStringLiteral("Peace — ")),
    E::textDelta(QStringLiteral("εἰρήνην ἔχομεν")),
    E::textDelta(QStringLiteral(", like שָׁלוֹם.")),
    E::result(kAnswer, false, std::nullopt, 0.000315),
};

} // namespace

TEST(OpenRouterClient, AnswerArrivesAlikeInEveryFraming)
{
    // One body is served in five ways and has to give the same events each time, so neither line
    // ends nor the places where the network cuts the data may show in the result.
    const QByteArray body = fixture("answer.sse");
    QByteArray crlf = body;
    crlf.replace("\n", "\r\n");
    Response chunked = Response::sse(body, 7); // cuts through multi-byte characters and lines
    chunked.framing = Response::Framing::chunked;
    // This framing marks the end of the body by closing the connection, so the client has to take
    // the close as a normal end and not as a failure.
    Response closeDelimited = Response::sse(crlf, 64);
    closeDelimited.framing = Response::Framing::closeDelimited;
    // Pauses between the slices make the client handle the answer in several reads instead of
    // finding it complete in one.
    Response slow = Response::sse(body, 200);
    slow.chunkDelayMs = 5;
    const struct
    {
        const char* name;
        Response response;
    } cases[] = {
        { "Whole", Response::sse(body) },
        { "CarriageReturns", Response::sse(crlf) },
        { "ChunkedInSevenByteSlices", chunked },
        { "EndsWithTheConnection", closeDelimited },
        { "Trickling", slow },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Served served(c.response);
        const CollectedStream collected = served.ask();
        EXPECT_EQ(collected.events, kAnswerEvents) << collected.describeEvents().toStdString();
        EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
        // The end is counted separately, because a stream that finished twice could still show the
        // right events.
        EXPECT_EQ(collected.finishedCount, 1);
    }
}

TEST(OpenRouterClient, SendsTheRequestAsDescribed)
{
    Served served(Response::sse(fixture("answer.sse")));
    OpenRouterClient::Request request = question();
    // Two blanks are not an empty key, so the request goes out. The header then holds "Bearer",
    // its own separating blank and the two from the key, three blanks in all.
    request.apiKey = QStringLiteral("  ");
    request.webSearch = true;
    served.ask(request);
    ASSERT_EQ(served.server.requests().size(), 1);
    const auto& sent = served.server.requests().first();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, kChatPath);
    EXPECT_EQ(sent.headers.value("authorization"), "Bearer   ") << "a key of blanks is sent unchanged";
    EXPECT_EQ(sent.headers.value("x-title"), "Verdanth");
    EXPECT_EQ(sent.headers.value("user-agent"), "Verdanth/0.1 (Linux)");
    EXPECT_EQ(sent.headers.value("content-type"), "application/json");
    EXPECT_EQ(sent.headers.value("accept"), "text/event-stream");
    // Compared as parsed objects, so the order of the members in the sent text does not matter.
    EXPECT_EQ(QJsonDocument::fromJson(sent.body).object(), OpenRouterClient::body(request));
    EXPECT_FALSE(sent.body.contains('\n')) << "compact";
}

TEST(OpenRouterClient, FailuresTable)
{
    // Exactly 1000 bytes: 8 for the two blanks and the tag, then 992 of filler. The leading blanks
    // check that the page is still recognised when the tag is not its first byte.
    const QByteArray nonJson = "  <html>" + QByteArray(992, 'x');
    // Valid JSON with a proper message, but more than 60,000 bytes long. The table expects the
    // first 300 bytes as plain text and not "too big", so a body over the limit is not read as
    // JSON.
    const QByteArray huge = R"({"error":{"message":"too big"},"pad":")" + QByteArray(60'000, 'p') + "\"}";
    // Sends 600 bytes while announcing 5000, so the connection ends before the promised length is
    // reached.
    Response cut = Response::sse(fixture("answer.sse").left(600));
    cut.declaredLength = 5000;
    // One complete data line and then nothing more. Its text must still be delivered before the
    // time-out error, as the row's event list shows.
    Response stalled = Response::sse("data: {\"choices\":[{\"delta\":{\"content\":\"Wait\"}}]}\n");
    stalled.stall = true;
    stalled.framing = Response::Framing::chunked;
    // Each row pairs a response with the error it must become and the events that must come before
    // that error. A message found in JSON keeps its blanks, as in " slow down ", while a plain
    // text body is trimmed, as in "Bad Gateway". When "error" is a string and not an object, the
    // whole body serves as the message. The two rows that expect events show that text received
    // before a failure is kept.
    const struct
    {
        const char* name;
        Response response;
        AssistantError error;
        QList<ClaudeEvent> events;
    } cases[] = {
        { "Unauthorized", Response::json(401, fixture("error-401.json")),
            OpenRouterError::unauthorized(QStringLiteral("User not found.")), {} },
        { "Forbidden", Response::json(403, R"({"error":{"message":"Key disabled"}})"),
            OpenRouterError::unauthorized(QStringLiteral("Key disabled")), {} },
        { "NoCredits", Response::json(402, R"({"error":{"message":"Insufficient credits","code":402}})"),
            OpenRouterError::noCredits(QStringLiteral("Insufficient credits")), {} },
        { "RateLimited", Response::json(429, R"({"error":{"message":" slow down "}})"),
            OpenRouterError::rateLimited(QStringLiteral(" slow down ")), {} },
        { "EmptyMessage", Response::json(429, R"({"error":{"message":""}})"), OpenRouterError::rateLimited(QString()),
            {} },
        { "ServerErrorJson", Response::json(500, R"({"error":{"message":"Internal Server Error","code":500}})"),
            OpenRouterError::http(500, QStringLiteral("Internal Server Error")), {} },
        // A page is no message: the status sentence alone, the page's start goes to the log.
        { "ServerErrorPage", Response::text(500, nonJson), OpenRouterError::http(500, QString()), {} },
        { "UnavailablePage", Response::text(503, "<!DOCTYPE html>\n<html><body>Service Unavailable</body></html>"),
            OpenRouterError::http(503, QString()), {} },
        { "ServerErrorPlainText", Response::text(502, "\n  Bad Gateway \r\n"),
            OpenRouterError::http(502, QStringLiteral("Bad Gateway")), {} },
        // A captive portal's page with a success status is not an empty answer.
        { "SuccessWithAPage", Response::text(200, "<html><body>Sign in to the Wi-Fi</body></html>\n"),
            OpenRouterError::unexpectedResponse(), {} },
        { "ErrorAsString", Response::json(400, R"({"error":"bad request"})"),
            OpenRouterError::http(400, QStringLiteral(R"({"error":"bad request"})")), {} },
        { "BodyOverTheLimit", Response::json(500, huge),
            OpenRouterError::http(500, QString::fromLatin1(huge.left(300))), {} },
        { "ErrorInsideTheStream", Response::sse(fixture("mid-stream-error.sse")),
            OpenRouterError::http(502, QStringLiteral("Provider returned error")),
            { E::textDelta(QStringLiteral("In the beginning")) } },
        { "ClosedMidBody", cut, OpenRouterError::network(QString()), {} },
        { "Stalled", stalled, OpenRouterError::network(QStringLiteral("The request timed out.")),
            { E::textDelta(QStringLiteral("Wait")) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Served served(c.response);
        // Only the stalled answer is to run out of time; the others get all a busy machine may need.
        served.client.setChatTimeoutMs(std::string_view(c.name) == "Stalled" ? 400 : 60000);
        const CollectedStream collected = served.ask();
        ASSERT_TRUE(collected.error);
        // How much text gets through before the cut, and how the failure is worded, are left open
        // for this row. So just the kind of error and the presence of some event are checked, and
        // the row's own error text and empty event list are not compared.
        if (std::string_view(c.name) == "ClosedMidBody") {
            const auto* error = std::get_if<OpenRouterError>(&*collected.error);
            ASSERT_TRUE(error) << collected.errorText().toStdString();
            EXPECT_EQ(error->kind, OpenRouterError::Case::network) << collected.errorText().toStdString();
            EXPECT_FALSE(collected.events.isEmpty());
        } else {
            EXPECT_EQ(*collected.error, c.error) << collected.errorText().toStdString();
            EXPECT_EQ(collected.events, c.events) << collected.describeEvents().toStdString();
        }
        EXPECT_FALSE(isCancellation(*collected.error)) << "only a stop reads Stopped.";
    }
}

TEST(OpenRouterClient, TheTimeOutBoundsTheWaitForDataNotTheWholeAnswer)
{
    // Over 1.6 s in all, never more than 0.1 s without data: a late piece on a busy machine still comes well inside
    // the time-out.
    Response trickle = Response::sse(fixture("answer.sse"), 100);
    // Each pause is a tenth of the 1000 ms time-out set below, so the limit is reached only if it
    // counts from the start of the request.
    trickle.chunkDelayMs = 100;
    Served served(trickle);
    served.client.setChatTimeoutMs(1000);
    const CollectedStream collected = served.ask();
    EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
    // Proves the premise of the test: the answer took longer than the time-out and still arrived
    // complete.
    EXPECT_GT(collected.finishedAtMs, 1000);
    EXPECT_EQ(collected.events, kAnswerEvents);
}

TEST(OpenRouterClient, AnswerWithoutDoneStillEnds)
{
    // The fixture has no end marker, so the end of the response has to close the answer. The
    // result is then built from the pieces received, "No end marker" and ", still an answer", and
    // carries no cost.
    Served served(Response::sse(fixture("without-done.sse")));
    const CollectedStream collected = served.ask();
    EXPECT_EQ(collected.events,
        QList<ClaudeEvent>(
            { E::textDelta(QStringLiteral("No end marker")), E::textDelta(QStringLiteral(", still an answer")),
                E::result(QStringLiteral("No end marker, still an answer"), false) }));
    EXPECT_FALSE(collected.error);
}

TEST(OpenRouterClient, EmptyKeyOrModelSendsNothing)
{
    Served served(Response::sse(fixture("answer.sse")));
    OpenRouterClient::Request noKey = question();
    noKey.apiKey.clear();
    OpenRouterClient::Request noModel = question();
    noModel.model.clear();
    // A missing key or model is reported through the stream like any other failure, so callers
    // need just one way of handling errors. The request count below shows that the server was not
    // contacted for either.
    EXPECT_EQ(served.ask(noKey).error, AssistantError(OpenRouterError::missingKey()));
    EXPECT_EQ(served.ask(noModel).error, AssistantError(OpenRouterError::missingModel()));
    EXPECT_TRUE(served.server.requests().isEmpty());

    // Plain http to a host that is not this machine. The run still hands back a stream, and its
    // error is of the network kind.
    OpenRouterClient insecure(QUrl(QStringLiteral("http://openrouter.example/api/v1/")));
    auto stream = insecure.run(question());
    const CollectedStream refused = collect(*stream);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(std::get<OpenRouterError>(*refused.error).kind, OpenRouterError::Case::network);
}

TEST(OpenRouterClient, StopEndsTheRunAsCancelledAndTheNextRunIsUnaffected)
{
    // Small slices with pauses keep the answer unfinished when the first event arrives, so the
    // stop falls in the middle of the transfer.
    Response slow = Response::sse(fixture("answer.sse"), 40);
    slow.chunkDelayMs = 20;
    Served served(slow);
    // The stop is called from inside the handling of the first event. Exactly one event may be
    // collected, so pieces that arrive later are not delivered.
    const CollectedStream byClient = served.ask(question(), [&](AssistantStream&) { served.client.cancel(); });
    EXPECT_EQ(byClient.error, AssistantError(ClaudeError::cancelled()));
    EXPECT_EQ(byClient.events.size(), 1);

    // Stopping through the stream must give the same error as stopping through the client. This
    // run uses the client that was just cancelled, as does the full answer after it, so a stop
    // must not stick to the client.
    const CollectedStream byStream = served.ask(question(), [](AssistantStream& stream) { stream.cancel(); });
    EXPECT_EQ(byStream.error, AssistantError(ClaudeError::cancelled()));

    served.server.route(kChatPath, Response::sse(fixture("answer.sse")));
    const CollectedStream next = served.ask();
    EXPECT_FALSE(next.error) << next.errorText().toStdString();
    EXPECT_EQ(next.events, kAnswerEvents);

    // An abandoned stream aborts its transfer; nothing more is delivered.
    served.server.route(kChatPath, slow);
    auto abandoned = served.client.run(question());
    int delivered = 0;
    QObject::connect(abandoned.get(), &AssistantStream::eventReceived, [&] { ++delivered; });
    // Destroyed before the event loop has run again, so the count has to stay at zero.
    abandoned.reset();
    QEventLoop loop;
    // Gives a late delivery time to show up: at 20 ms a slice, 300 ms leaves room for several
    // slices. Without running the loop the count would prove nothing.
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(delivered, 0);
}

TEST(OpenRouterClient, BodyTable)
{
    // A message made of a single text is sent as a plain JSON string. The other rows, a lone image
    // and no parts at all included, give an array.
    const struct
    {
        const char* name;
        QList<Part> parts;
        const char* content;
    } cases[] = {
        { "OneText", { Part::textPart(QStringLiteral("Hi")) }, R"("Hi")" },
        { "TwoTexts", { Part::textPart(QStringLiteral("a")), Part::textPart(QStringLiteral("b")) },
            R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])" },
        { "OnlyImage", { Part::image(QStringLiteral("data:image/png;base64,AA==")) },
            R"([{"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}}])" },
        { "File",
            { Part::textPart(QStringLiteral("Read")),
                Part::file(QStringLiteral("a.pdf"), QStringLiteral("data:application/pdf;base64,JV")) },
            R"([{"type":"text","text":"Read"},{"type":"file","file":{"filename":"a.pdf","file_data":"data:application/pdf;base64,JV"}}])" },
        { "NoParts", {}, "[]" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenRouterClient::Request request;
        request.model = QStringLiteral("m");
        request.messages = { { QStringLiteral("user"), c.parts } };
        const QJsonObject body = OpenRouterClient::body(request);
        const QJsonValue content
            = body.value(QLatin1String("messages")).toArray().first().toObject().value(QLatin1String("content"));
        // The expected content may be a bare string such as "Hi", which is not a document of its
        // own for every JSON parser. Wrapping it in brackets makes it an array, whose first
        // element is the value to compare.
        const QJsonValue expected = QJsonDocument::fromJson("[" + QByteArray(c.content) + "]").array().first();
        EXPECT_EQ(content, expected);
        EXPECT_EQ(body.value(QLatin1String("stream")), QJsonValue(true));
        EXPECT_EQ(body.value(QLatin1String("usage")), QJsonValue(QJsonObject { { QStringLiteral("include"), true } }));
        // The plugins member has to be absent, not empty, when web search is off. The request
        // after the loop covers the other case.
        EXPECT_FALSE(body.contains(QLatin1String("plugins")));
    }
    OpenRouterClient::Request web;
    web.webSearch = true;
    EXPECT_EQ(OpenRouterClient::body(web).value(QLatin1String("plugins")),
        QJsonValue(QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("web") } } }));
}

TEST(OpenRouterClient, ErrorMessageAndAddresses)
{
    // Two sources of text, two treatments: a message inside the JSON error object is returned as
    // it stands, and an empty one gives an empty string, while a body without such an object is
    // trimmed and shown itself.
    EXPECT_EQ(
        OpenRouterClient::errorMessage(R"({"error":{"message":"  kept as is "}})"), QStringLiteral("  kept as is "));
    EXPECT_EQ(OpenRouterClient::errorMessage(R"({"error":{"message":""}})"), QString());
    EXPECT_EQ(OpenRouterClient::errorMessage("\n  Bad Gateway \r\n"), QStringLiteral("Bad Gateway"));
    // 299 letters and a two-byte character make 301 bytes. The cut at 300 leaves the first half of
    // that character, which decodes to one replacement character, so the result has 300
    // characters.
    EXPECT_EQ(OpenRouterClient::errorMessage(QByteArray(299, 'a') + "\xCE\xB1"),
        QString(299, QLatin1Char('a')) + QChar(0xFFFD))
        << "a character cut at byte 300";
    // The error object sits inside an array, so it is not looked up and the body is returned as
    // text.
    EXPECT_EQ(OpenRouterClient::errorMessage(R"([{"error":{"message":"array"}}])"),
        QStringLiteral(R"([{"error":{"message":"array"}}])"));

    // Plain http is accepted for this machine alone: localhost, the IPv6 loopback address and
    // addresses starting with 127, whatever the port.
    for (const char* allowed : { "https://openrouter.ai/api/v1/", "http://127.0.0.1:8080/", "http://localhost/",
             "http://[::1]:9/", "http://127.3.4.5/" })
        EXPECT_TRUE(OpenRouterClient::isAllowedAddress(QUrl(QString::fromLatin1(allowed)))) << allowed;
    // Addresses in a private network count as foreign hosts for plain http. Another scheme is
    // refused even for loopback, and https without a host is refused too.
    for (const char* refused : { "http://openrouter.ai/api/v1/", "http://10.0.0.1/", "http://192.168.1.2/",
             "ftp://127.0.0.1/", "https:///path", "file:///etc/passwd" })
        EXPECT_FALSE(OpenRouterClient::isAllowedAddress(QUrl(QString::fromLatin1(refused)))) << refused;

    // No key and an empty key differ: nullopt leaves the Authorization header out, as the public
    // model list needs, while an empty string still produces the header with nothing after "Bearer
    // ".
    const QNetworkRequest models
        = OpenRouterClient::urlRequest(OpenRouterClient::baseURL(), QStringLiteral("models"), std::nullopt);
    EXPECT_EQ(models.url(), QUrl(QStringLiteral("https://openrouter.ai/api/v1/models")));
    EXPECT_FALSE(models.hasRawHeader("Authorization"));
    EXPECT_EQ(models.rawHeader("User-Agent"), "Verdanth/0.1 (Linux)");
    EXPECT_EQ(models.transferTimeout(), 120000);
    EXPECT_EQ(OpenRouterClient::urlRequest(OpenRouterClient::baseURL(), QStringLiteral("models"), QString())
                  .rawHeader("Authorization"),
        "Bearer ");
}

// Qt re-sends Authorization to wherever a redirect points unless told not to: a redirect to another host must
// end the request there, with the key never reaching that host, for chat and the model list alike.
TEST(OpenRouterClient, ARedirectToAnotherHostIsNotFollowed)
{
    // A second loopback address acts as the other host while both servers run on one machine.
    LoopbackHttpServer elsewhere(QStringLiteral("127.0.0.2"));
    // The other host would answer both requests successfully, so a redirect that was followed
    // would show up as a success and in its request list.
    elsewhere.route(kChatPath, Response::sse(fixture("answer.sse")));
    elsewhere.route("/api/v1/models", Response::json(200, R"({"data":[]})"));
    // By the HTTP standard 307 and 308 repeat the method and body at the new address, while after
    // a 302 a client may turn a POST into a GET. The rule has to hold for both kinds.
    for (const int status : { 302, 307, 308 }) {
        SCOPED_TRACE(status);
        const QByteArray chatTarget = elsewhere.url(QString::fromLatin1(kChatPath)).toEncoded();
        Response redirect = Response::redirect(chatTarget);
        // The helper builds the redirect with its target, and the status is then replaced by the
        // one under test.
        redirect.status = status;
        Served served(redirect);
        const CollectedStream chat = served.ask();
        ASSERT_TRUE(chat.error);
        EXPECT_EQ(*chat.error, AssistantError(OpenRouterError::redirected(status))) << chat.errorText().toStdString();
        EXPECT_EQ(served.server.requests().size(), 1);

        Response modelsRedirect = Response::redirect(elsewhere.url(QStringLiteral("/api/v1/models")).toEncoded());
        modelsRedirect.status = status;
        served.server.route("/api/v1/models", modelsRedirect);
        QObject context;
        std::optional<OpenRouterClient::ModelsResult> models;
        OpenRouterClient::models(served.server.url(QStringLiteral("/api/v1/")), &context,
            [&](const OpenRouterClient::ModelsResult& result) { models = result; });
        // The model list arrives through a callback and not a stream, so the test waits until the
        // callback has filled the variable.
        ASSERT_EVENTUALLY(models.has_value(), 30000);
        ASSERT_FALSE(models->ok());
        EXPECT_EQ(models->error(), OpenRouterError::redirected(status)) << "one wording for both";
        // One chat request and one for the models: neither was tried a second time after its
        // redirect.
        EXPECT_EQ(served.server.requests().size(), 2);
    }
    // Checked after the loop because this server is shared by the three statuses, so one request
    // from any of them would be seen here.
    EXPECT_TRUE(elsewhere.requests().isEmpty()) << "nothing, and so no key, reached the other host";
}
