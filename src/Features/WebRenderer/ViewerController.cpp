/*
 * Turns calls into scripts for viewer.html and the page's messages into callbacks. Set-ups and
 * renders pass through send(), which queues them in m_pending until the page reports "ready";
 * exchange updates take their own path through m_waitingUpdates and sendNextUpdate(), one at a
 * time. The last set-up, the last render and the whole-answer updates after it are remembered, and
 * reset() makes the queue for the next page from them. m_generation tells answers of the present
 * page from those of one that is gone.
 */
#include "Features/WebRenderer/ViewerController.h"

#include "Core/Canon/Canon.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/AppPaths.h"
#include "Core/WebRenderer/WebBridge.h"
#include "Features/WebRenderer/AppWebView.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/ExternalLinks.h"
#include "Features/WebRenderer/WebProfile.h"

#include <QDir>
#include <QFileInfo>
#include <QWebEngineView>

#include <algorithm>

ViewerController::ViewerController(QObject* parent)
    : ViewerController(AppPaths::shared().root(), nullptr, parent)
{
}

ViewerController::ViewerController(QString dataRoot, QWebEngineProfile* profile, QObject* parent)
    : QObject(parent)
    , m_dataRoot(std::move(dataRoot))
    , m_profile(profile)
{
}

// A widget tree that held the view may have deleted it already; the QPointer is null then and the
// delete does nothing.
ViewerController::~ViewerController()
{
    // The view may sit in a widget tree; the page it shows is ours and goes after it.
    delete m_view.data();
}

QWebEngineView* ViewerController::webView()
{
    if (m_view)
        return m_view;
    m_view = new AppWebView();
    m_view->setAccessibleName(QStringLiteral("Rendered text"));
    const QString web = WebBridge::webDirectory();
    BridgedWebPage::Options options;
    options.handlerName = QStringLiteral("viewer");
    options.pageFile = QDir(web).filePath(QStringLiteral("viewer.html"));
    // The page's own folder comes first, as Options asks; the data root is added for images of
    // sessions.
    options.readableFolders = { web, m_dataRoot };
    options.allowAssets = true;
    options.allowMapTiles = true;
    m_page = new BridgedWebPage(m_profile ? m_profile : WebProfile::shared(), options, this);
    // Connected before start(), so that no message or reset of the first load is missed.
    connect(m_page, &BridgedWebPage::messageReceived, this, &ViewerController::handle);
    connect(m_page, &BridgedWebPage::pageReset, this, &ViewerController::reset);
    m_view->setPage(m_page);
    m_page->start();
    return m_view;
}

// The prefix ends with the opening bracket: "window.viewer.setup(" with one argument
// {"theme":"dark"} gives window.viewer.setup({"theme":"dark"}). Arguments are joined as they are,
// so each must already be a script literal, which WebBridge::literal() makes.
QString ViewerController::call(const char* prefix, const QStringList& arguments)
{
    return QLatin1String(prefix) + arguments.join(QStringLiteral(", ")) + QLatin1Char(')');
}

namespace {

QJsonObject bookNames()
{
    QJsonObject names;
    for (const Book& book : Canon::shared().books())
        names.insert(book.id, book.name);
    return names;
}

} // namespace

void ViewerController::setup(const QString& theme, bool transparent)
{
    const QJsonObject object { { QStringLiteral("theme"), theme }, { QStringLiteral("bookNames"), bookNames() },
        { QStringLiteral("transparent"), transparent } };
    // Only the newest set-up is remembered, since a later one replaces it on the page; a reset
    // replays just that one.
    m_lastSetup = call("window.viewer.setup(", { WebBridge::literal(QJsonValue(object)) });
    send({ m_lastSetup, {} });
}

void ViewerController::renderMarkdown(
    const QString& markdown, const std::optional<QUrl>& baseUrl, const QString& placeholder)
{
    QJsonObject options { { QStringLiteral("placeholder"), placeholder } };
    if (baseUrl)
        options.insert(QStringLiteral("baseURL"), baseUrl->toString(QUrl::FullyEncoded));
    m_lastRender = call("window.viewer.renderMarkdown(",
        { WebBridge::literal(QJsonValue(markdown)), WebBridge::literal(QJsonValue(options)) });
    // These updates belong to the content being replaced; kept, they would be replayed or sent on
    // top of the new render. An update already in flight was handed to the page before this
    // render, so it stays in flight and its answer still releases the next one.
    m_updatesSinceRender.clear();
    m_waitingUpdates.clear();
    send({ m_lastRender, {} });
}

void ViewerController::renderTranscript(const QJsonArray& exchanges, const std::optional<QUrl>& baseUrl,
    bool scrollToEnd, const std::optional<QString>& placeholder)
{
    QJsonObject options { { QStringLiteral("scrollToEnd"), scrollToEnd } };
    if (baseUrl)
        options.insert(QStringLiteral("baseURL"), baseUrl->toString(QUrl::FullyEncoded));
    if (placeholder)
        options.insert(QStringLiteral("placeholder"), *placeholder);
    m_lastRender = call("window.viewer.renderTranscript(",
        { WebBridge::literal(QJsonValue(exchanges)), WebBridge::literal(QJsonValue(options)) });
    m_updatesSinceRender.clear();
    // The render shows every exchange as it is now: updates still waiting are older.
    m_waitingUpdates.clear();
    send({ m_lastRender, {} });
}

void ViewerController::updateExchange(const QJsonObject& exchange, bool scrollToEnd)
{
    updateExchange(exchange, scrollToEnd, 0);
}

// Queues an update, merging it with one that already waits for the same exchange, so that at most
// one per exchange waits. A negative answerFrom counts as 0, a whole answer. The answer text is
// taken out of the JSON object and put back by updateScript() just before sending.
void ViewerController::updateExchange(const QJsonObject& exchange, bool scrollToEnd, qsizetype answerFrom)
{
    const QString id = exchange.value(QLatin1String("id")).toString();
    Update update { exchange, exchange.value(QLatin1String("answer")).toString(), std::max<qsizetype>(answerFrom, 0),
        scrollToEnd };
    update.exchange.remove(QLatin1String("answer"));
    // An older whole answer must not be replayed after a reset once a newer update exists.
    std::erase_if(m_updatesSinceRender, [&](const Call& c) { return c.exchangeId == id; });
    // Shown again after a reset only when whole; a page shown again gets a new render from its user anyway.
    if (update.answerFrom == 0)
        m_updatesSinceRender.push_back({ updateScript(update), id });
    auto waiting = std::find_if(m_waitingUpdates.begin(), m_waitingUpdates.end(),
        [&](const Update& u) { return u.exchange.value(QLatin1String("id")).toString() == id; });
    if (waiting == m_waitingUpdates.end()) {
        m_waitingUpdates.push_back(std::move(update));
    } else {
        // Example: "Hello" waits from 0 and " you" arrives from 5. As 0 + 5 equals 5, they become
        // "Hello you" from 0. An update from 0 carries the whole answer and simply replaces the
        // waiting one.
        if (update.answerFrom > 0 && update.answerFrom == waiting->answerFrom + waiting->answer.size()) {
            // The newer tail continues the waiting one: both go as one. Appended in place, so a page that
            // stays behind costs each character once here.
            waiting->answer.append(update.answer);
            update.answer = std::move(waiting->answer);
            update.answerFrom = waiting->answerFrom;
        }
        // A request to scroll survives the merge even when the newer update does not ask for it.
        // The merged update keeps the older one's place in the queue.
        update.scrollToEnd = update.scrollToEnd || waiting->scrollToEnd;
        *waiting = std::move(update);
    }
    sendNextUpdate();
}

QString ViewerController::updateScript(const Update& update)
{
    QJsonObject exchange = update.exchange;
    exchange.insert(QStringLiteral("answer"), update.answer);
    QJsonObject options { { QStringLiteral("scrollToEnd"), update.scrollToEnd } };
    // Left out for 0, so a script without answerFrom carries the whole answer. JSON numbers are
    // doubles, which hold such character positions exactly.
    if (update.answerFrom > 0)
        options.insert(QStringLiteral("answerFrom"), double(update.answerFrom));
    return call("window.viewer.updateExchange(",
        { WebBridge::literal(QJsonValue(exchange)), WebBridge::literal(QJsonValue(options)) });
}

// Sends the oldest waiting update and calls itself again from the page's answer, so the queue
// drains at the page's own pace. It does nothing while the page is not ready or an update is in
// flight, so it may be called after any change.
void ViewerController::sendNextUpdate()
{
    if (!m_ready || !m_page || m_updateInFlight || m_waitingUpdates.empty())
        return;
    const Update update = std::move(m_waitingUpdates.front());
    m_waitingUpdates.erase(m_waitingUpdates.begin());
    m_updateInFlight = true;
    const quint64 generation = m_generation;
    QPointer<ViewerController> self(this);
    // The answer comes once the page has run the update: until then the page is busy and newer ones wait.
    m_page->runJavaScript(updateScript(update), [self, generation](const QVariant&) {
        // The controller may be destroyed before the answer comes. An answer from before a reset
        // must not count either: sent in generation 3 and answered in 4, it would clear the flag
        // while the new page still works on its own update.
        if (!self || self->m_generation != generation)
            return;
        self->m_updateInFlight = false;
        self->sendNextUpdate();
    });
}

// For set-ups and renders only; updates have their own queue. m_ready is set by a message from the
// page, so m_page exists when it is true.
void ViewerController::send(Call call)
{
    if (m_ready) {
        m_page->runJavaScript(call.script);
        return;
    }
    m_pending.push_back(std::move(call));
}

// Unlike a render this is not queued: when the page is not ready, done runs before html() returns.
// Otherwise it runs later, with the page's answer.
void ViewerController::html(const QString& markdown, std::function<void(std::optional<QString>)> done)
{
    if (!m_ready || !m_page) {
        done(std::nullopt);
        return;
    }
    m_page->runJavaScript(call("window.viewer.htmlFor(", { WebBridge::literal(QJsonValue(markdown)) }),
        [done = std::move(done)](const QVariant& result) {
            // A script that fails or returns nothing yields no string, and the caller gets nullopt
            // rather than an empty text.
            if (result.typeId() == QMetaType::QString)
                done(result.toString());
            else
                done(std::nullopt);
        });
}

void ViewerController::reset()
{
    // The page is gone: what it showed waits for the new page's "ready".
    m_ready = false;
    // Makes answers still due from the old page stale, so clearing the in-flight flag here cannot
    // be upset by them.
    ++m_generation;
    m_updateInFlight = false;
    // A waiting tail would continue text that the new page does not hold.
    m_waitingUpdates.clear();
    std::vector<Call> replay;
    if (!m_lastSetup.isEmpty())
        replay.push_back({ m_lastSetup, {} });
    if (!m_lastRender.isEmpty())
        replay.push_back({ m_lastRender, {} });
    replay.insert(replay.end(), m_updatesSinceRender.begin(), m_updatesSinceRender.end());
    // Replaces the queue instead of adding to it: calls still pending are set-ups and renders,
    // whose newest are in the replay already and would otherwise run twice. The order matters, as
    // updates need the render they change.
    m_pending = std::move(replay);
}

// Acts on the "type" of a page message; an unknown type is ignored.
void ViewerController::handle(const QJsonObject& message)
{
    const QString type = message.value(QLatin1String("type")).toString();
    // A missing field and one that is not a string both give nullopt, so the branches below need
    // no other check of the message's shape.
    auto field = [&](const char* name) -> std::optional<QString> {
        const QJsonValue value = message.value(QLatin1String(name));
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    if (type == QLatin1String("ready")) {
        m_ready = true;
        // Reference links take their names at render time, and a render may be waiting from before any set-up.
        static const QString names
            = call("window.viewer.setBookNames(", { WebBridge::literal(QJsonValue(bookNames())) });
        m_page->runJavaScript(names);
        const std::vector<Call> pending = std::exchange(m_pending, {});
        for (const Call& c : pending)
            m_page->runJavaScript(c.script);
        // Waiting updates go after the queued render, because they change exchanges that it puts
        // on the page. onReady comes last, so calls made in it follow the replay.
        sendNextUpdate();
        if (onReady)
            onReady();
    } else if (type == QLatin1String("navigate")) {
        if (const auto ref = field("ref"); ref && onNavigate)
            onNavigate(*ref);
    } else if (type == QLatin1String("openURL")) {
        if (const auto text = field("url")) {
            // The address is checked as the page wrote it; one that is refused is dropped without
            // a message.
            if (const auto url = ExternalLinks::parseAllowed(*text))
                ExternalLinks::open(*url);
        }
    } else if (type == QLatin1String("exchangeAction")) {
        const auto action = field("action");
        const auto id = field("id");
        if (action && id && onExchangeAction)
            onExchangeAction(*action, *id);
    } else if (type == QLatin1String("jsError")) {
        const auto text = field("message");
        AppLog::error(QStringLiteral("Viewer JS error: ") + (text ? *text : QStringLiteral("unknown")));
    }
}

// Compares whole folder names from the root down, not characters: "/home/a/data" and "/home/a/web"
// give "/home/a", while "/data" and "/database" give "/". Relative paths are taken from the root,
// and cleanPath() resolves "." and ".." first.
QString ViewerController::commonRoot(const QString& first, const QString& second)
{
    auto parts = [](const QString& path) {
        QStringList list = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::root().absoluteFilePath(path))
                               .split(QLatin1Char('/'), Qt::SkipEmptyParts);
        return list;
    };
    const QStringList a = parts(first);
    const QStringList b = parts(second);
    QStringList common;
    for (qsizetype i = 0; i < std::min(a.size(), b.size()) && a[i] == b[i]; ++i)
        common << a[i];
    return QLatin1Char('/') + common.join(QLatin1Char('/'));
}
