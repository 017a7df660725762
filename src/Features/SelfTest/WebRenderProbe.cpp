#include "Features/SelfTest/WebRenderProbe.h"

#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/WebProfile.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>
#include <QWebEngineView>

WebRenderProbe::WebRenderProbe(QString handlerName, QString webDirectory, QWebEngineProfile* profile)
    : m_handlerName(std::move(handlerName))
    , m_webDirectory(std::move(webDirectory))
    , m_profile(profile)
{
}

WebRenderProbe::~WebRenderProbe()
{
    delete m_webView;
}

Result<void, SelfTestError> WebRenderProbe::load(const QString& page, int timeoutMs)
{
    if (m_webDirectory.isEmpty() || !QFileInfo(m_webDirectory).isDir())
        return fail(SelfTestFailure { QStringLiteral("web resources missing") });
    BridgedWebPage::Options options;
    options.handlerName = m_handlerName;
    options.pageFile = QDir(m_webDirectory).filePath(page);
    options.readableFolders = { m_webDirectory };
    m_webView = new QWebEngineView();
    m_page = new BridgedWebPage(m_profile ? m_profile : WebProfile::shared(), options, m_webView);
    connect(m_page, &BridgedWebPage::messageReceived, this, &WebRenderProbe::receive);
    m_webView->setPage(m_page);
    // Laid out as a window of that size would be, though it is never shown.
    m_webView->resize(900, 700);

    QEventLoop wait;
    m_readyWait = &wait;
    QTimer::singleShot(timeoutMs, &wait, [&wait] { wait.exit(1); });
    m_page->start();
    const bool timedOut = wait.exec() != 0;
    m_readyWait.clear();
    if (timedOut || !m_ready)
        return fail(SelfTestFailure { page + QStringLiteral(" did not become ready") });
    return {};
}

Result<QVariant, SelfTestError> WebRenderProbe::evaluate(const QString& script)
{
    if (!m_page)
        return fail(SelfTestFailure { QStringLiteral("web view not loaded") });
    QEventLoop wait;
    QPointer<QEventLoop> guard(&wait);
    auto value = std::make_shared<QVariant>();
    m_page->runJavaScript(script, [guard, value](const QVariant& result) {
        *value = result;
        if (guard)
            guard->quit();
    });
    wait.exec();
    return *value;
}

void WebRenderProbe::pause(int milliseconds)
{
    QEventLoop wait;
    QTimer::singleShot(milliseconds, &wait, &QEventLoop::quit);
    wait.exec();
}

void WebRenderProbe::receive(const QJsonObject& message)
{
    const QString type = message.value(QLatin1String("type")).toString();
    const QString text = message.value(QLatin1String("message")).toString();
    if (type == QLatin1String("ready")) {
        // Only the first "ready" ends the wait; a later one finds nothing pending.
        if (m_readyWait) {
            m_ready = true;
            m_readyWait->exit(0);
        }
        m_readyWait.clear();
    } else if (type == QLatin1String("jsError")) {
        m_jsErrors << text;
    }
}
