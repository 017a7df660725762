#include "Features/WebRenderer/BridgedWebPage.h"

#include "Core/Support/AppLog.h"
#include "Features/WebRenderer/ExternalLinks.h"
#include "Features/WebRenderer/WebRequestPolicy.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace {

// Loads made again because a page came without its message handlers, before it says it is ready.
constexpr int kMaxBridgeReloads = 2;
// The name of the script that gives a page its message handlers.
const auto kShimScriptName = QStringLiteral("verdanth-message-handlers");

// The object the page's messages arrive on, published over the web channel.
class MessageEndpoint : public QObject
{
    Q_OBJECT
public:
    explicit MessageEndpoint(BridgedWebPage* page)
        : QObject(page)
        , m_page(page)
    {
    }

public Q_SLOTS:
    void post(const QString& handlerName, const QJsonValue& body) { m_page->receive(handlerName, body); }

private:
    BridgedWebPage* m_page;
};

QString channelLibrary()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Defines window.webkit.messageHandlers.<name> before any page script runs. Messages posted before the
// channel is connected wait, in order. The channel library stays private to this function.
QString shimSource(const QString& handlerName)
{
    const QString name = QString::fromUtf8(QJsonDocument(QJsonArray { handlerName }).toJson(QJsonDocument::Compact));
    return QStringLiteral("(function () {\n'use strict';\n") + channelLibrary()
        + QStringLiteral(R"JS(
var names = %1;
var name = names[0];
var waiting = [];
var endpoint = null;
if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
new QWebChannel(qt.webChannelTransport, function (channel) {
    endpoint = channel.objects.verdanthPage;
    var queued = waiting;
    waiting = [];
    queued.forEach(function (body) { endpoint.post(name, body); });
});
var handler = Object.freeze({
    postMessage: function (message) {
        var body;
        try { body = JSON.parse(JSON.stringify(message)); } catch (e) { return; }
        if (endpoint) endpoint.post(name, body); else waiting.push(body);
    }
});
var handlers = {};
handlers[name] = handler;
Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze(handlers) }),
    writable: false, configurable: false, enumerable: false
});
})();
)JS")
              .arg(name);
}

} // namespace

BridgedWebPage::BridgedWebPage(QWebEngineProfile* profile, Options options, QObject* parent)
    : QWebEnginePage(profile, parent)
    , m_options(std::move(options))
{
    m_pageUrl = QUrl::fromLocalFile(QFileInfo(m_options.pageFile).absoluteFilePath());

    m_policy
        = new WebRequestPolicy({ m_options.readableFolders, m_options.allowAssets, m_options.allowMapTiles }, this);
    setUrlRequestInterceptor(m_policy);

    QWebEngineSettings* s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // A local page reaches the asset scheme and map tiles only with this; the request policy and the pages'
    // Content-Security-Policy keep everything else out.
    s->setAttribute(
        QWebEngineSettings::LocalContentCanAccessRemoteUrls, m_options.allowAssets || m_options.allowMapTiles);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::ShowScrollBars, true);
    setBackgroundColor(Qt::transparent);

    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("verdanthPage"), new MessageEndpoint(this));
    setWebChannel(m_channel, QWebEngineScript::MainWorld);
    installShim();

    connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
        // Left unhandled, so no window is made; an outside address opens in the user's programs.
        ExternalLinks::open(request.requestedUrl());
    });
    connect(this, &QWebEnginePage::loadStarted, this, [this] {
        if (m_loadedOnce)
            Q_EMIT pageReset();
        m_loadedOnce = true;
    });
    connect(this, &QWebEnginePage::renderProcessTerminated, this,
        [this](RenderProcessTerminationStatus status, int) { recover(status); });
    connect(this, &QWebEnginePage::loadFinished, this, &BridgedWebPage::checkBridge);
}

BridgedWebPage::~BridgedWebPage() = default;

void BridgedWebPage::installShim()
{
    QWebEngineScript script;
    script.setName(kShimScriptName);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(shimSource(m_options.handlerName));
    scripts().insert(script);
}

void BridgedWebPage::start()
{
    if (!QFileInfo(m_options.pageFile).isFile())
        return;
    m_started = true;
    load(m_pageUrl);
}

bool BridgedWebPage::showsOwnPage() const
{
    return url().adjusted(QUrl::RemoveFragment) == m_pageUrl;
}

void BridgedWebPage::receive(const QString& handlerName, const QJsonValue& body)
{
    if (handlerName != m_options.handlerName || !showsOwnPage() || !body.isObject())
        return;
    const QJsonObject message = body.toObject();
    if (!message.value(QLatin1String("type")).isString())
        return;
    if (message.value(QLatin1String("type")).toString() == QLatin1String("ready")) {
        m_crashesSinceReady = 0;
        m_bridgeReloadsSinceReady = 0;
    }
    Q_EMIT messageReceived(message);
}

void BridgedWebPage::recover(RenderProcessTerminationStatus status)
{
    if (status == NormalTerminationStatus || !m_started)
        return;
    AppLog::error(QStringLiteral("Web page ") + m_options.handlerName + QStringLiteral(": render process ended"));
    Q_EMIT pageReset();
    // A page that takes its renderer down again and again is not reloaded for ever.
    if (++m_crashesSinceReady > 3)
        return;
    QTimer::singleShot(0, this, [this] {
        m_loadedOnce = false;
        load(m_pageUrl);
    });
}

void BridgedWebPage::checkBridge(bool loaded)
{
    if (!loaded || !showsOwnPage())
        return;
    // Now and then (seen under load after a render process ended) the engine loads the page without the script
    // that gives it its message handlers; the page could then never say it is ready.
    QPointer<BridgedWebPage> self(this);
    runJavaScript(QStringLiteral("typeof window.webkit === 'object' && !!window.webkit.messageHandlers"),
        QWebEngineScript::MainWorld, [self](const QVariant& present) {
            // No answer (the page went or its process ended) is left to the other recoveries.
            if (!self || present.typeId() != QMetaType::Bool || present.toBool() || !self->showsOwnPage())
                return;
            if (self->m_bridgeReloadsSinceReady >= kMaxBridgeReloads) {
                AppLog::error(QStringLiteral("Web page ") + self->m_options.handlerName
                    + QStringLiteral(": still no message handlers after loading it again"));
                return;
            }
            ++self->m_bridgeReloadsSinceReady;
            // Given to the engine afresh: loading again alone brought the same page without them.
            self->scripts().remove(self->scripts().find(kShimScriptName).value(0));
            self->installShim();
            AppLog::error(QStringLiteral("Web page ") + self->m_options.handlerName
                + QStringLiteral(": loaded without its message handlers; loading it again"));
            self->load(self->m_pageUrl);
        });
}

bool BridgedWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (!isMainFrame)
        return false;
    if (url.adjusted(QUrl::RemoveFragment) == m_pageUrl)
        return true;
    if (type == NavigationTypeLinkClicked)
        ExternalLinks::open(url);
    return false;
}

QWebEnginePage* BridgedWebPage::createWindow(WebWindowType)
{
    return nullptr;
}

void BridgedWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&)
{
    // Pages report their own errors through "jsError"; console output is not logged.
}

#include "BridgedWebPage.moc"
