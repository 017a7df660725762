#include "Features/SelfTest/WebRenderProbe.h"

#include "Core/WebRenderer/WebBridge.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/WebProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <optional>

#include <unistd.h>

namespace {

// The key under which a script's exception comes back: the engine hands back a thrown script as if it had
// yielded nothing, which would let a failing call pass as a silent one.
const QString kThrown = QStringLiteral("verdanthProbeThrew");
// The message settle() posts through the page's channel and waits for.
const QString kSettled = QStringLiteral("verdanthProbeSettled");

// The completion value of a try statement is that of its block, so the script's own value comes back unchanged.
// The line breaks keep a trailing line comment in the script from swallowing the braces.
QString guarded(const QString& script)
{
    return QStringLiteral("try {\n") + script + QStringLiteral("\n} catch (e) { ({ ") + kThrown
        + QStringLiteral(": String(e) }) }");
}

// The CPU time a process has used so far, all its threads together; none when it cannot be read.
std::optional<qint64> processCpuMs(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The command name, in parentheses, may hold blanks: the fields are counted from its end.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    // utime and stime, the 14th and 15th fields, counting the state as the 3rd.
    if (fields.size() < 13)
        return std::nullopt;
    bool userOk = false;
    bool systemOk = false;
    const qint64 ticks = fields[11].toLongLong(&userOk) + fields[12].toLongLong(&systemOk);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!userOk || !systemOk || perSecond <= 0)
        return std::nullopt;
    return ticks * 1000 / perSecond;
}

} // namespace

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

QString WebRenderProbe::answerTimeoutText(int timeoutMs)
{
    return QStringLiteral("the page did not answer within ") + QString::number(timeoutMs / 1000.0)
        + QStringLiteral(" s");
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
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, &WebRenderProbe::rendererStopped);
    m_webView->setPage(m_page);
    // Laid out as a window of that size would be, though it is never shown.
    m_webView->resize(900, 700);

    QEventLoop wait;
    m_readyWait = &wait;
    m_page->start();
    const bool timedOut = waitWithin(wait, timeoutMs);
    m_readyWait.clear();
    if (m_rendererStopped)
        return fail(SelfTestFailure { kRendererStopped });
    if (timedOut || !m_ready)
        return fail(SelfTestFailure { page + QStringLiteral(" did not become ready") });
    return {};
}

Result<QVariant, SelfTestError> WebRenderProbe::evaluate(const QString& script)
{
    if (!m_page)
        return fail(SelfTestFailure { QStringLiteral("web view not loaded") });
    // The page reloads itself after its renderer stopped; what this probe set up there is gone.
    if (m_rendererStopped)
        return fail(SelfTestFailure { kRendererStopped });
    QEventLoop wait;
    m_answerWait = &wait;
    QPointer<QEventLoop> guard(&wait);
    auto value = std::make_shared<QVariant>();
    m_page->runJavaScript(guarded(script), [guard, value](const QVariant& result) {
        *value = result;
        if (guard)
            guard->exit(0);
    });
    const bool timedOut = waitWithin(wait, m_answerTimeoutMs);
    m_answerWait.clear();
    if (m_rendererStopped)
        return fail(SelfTestFailure { kRendererStopped });
    if (timedOut)
        return fail(SelfTestFailure { answerTimeoutText(m_answerTimeoutMs) });
    if (value->typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value->toMap();
        if (map.size() == 1 && map.contains(kThrown))
            return fail(Error { QStringLiteral("the page's script failed: ") + map.value(kThrown).toString() });
    }
    return *value;
}

bool WebRenderProbe::waitWithin(QEventLoop& wait, int limitMs)
{
    // A page is judged hung only when its renderer stops working, not when a busy machine slows it: past the limit
    // the wait goes on while the renderer keeps using CPU time, until it has used the limit's worth since the wait
    // began (a script that loops), or has stood idle for as long as the limit (a page that hangs; a renderer that
    // only waits a moment for the starved browser side is not idle that long), or the hard cap is reached.
    qint64 trackedPid = 0;
    qint64 firstCpu = 0;
    qint64 lastCpu = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 lastProgressAt = 0;
    const auto working = [&]() -> bool {
        const qint64 pid = m_page ? m_page->renderProcessPid() : 0;
        const std::optional<qint64> cpu = processCpuMs(pid);
        if (!cpu)
            return false;
        if (pid != trackedPid) {
            // A renderer that only now started (the page's first) has just begun its work; a second one means
            // the first ended, which the renderer's own signal reports.
            const bool first = trackedPid == 0;
            trackedPid = pid;
            firstCpu = lastCpu = *cpu;
            lastProgressAt = clock.elapsed();
            return first;
        }
        if (*cpu > lastCpu)
            lastProgressAt = clock.elapsed();
        lastCpu = *cpu;
        return *cpu - firstCpu < limitMs && clock.elapsed() - lastProgressAt < limitMs;
    };
    (void)working();
    QTimer check;
    check.setSingleShot(true);
    connect(&check, &QTimer::timeout, &wait, [&] {
        if (!working() || clock.elapsed() >= qint64(limitMs) * kHardCapFactor) {
            // An answer that came in just before the verdict may still wait in the queue behind this timer.
            QCoreApplication::processEvents();
            if (wait.isRunning())
                wait.exit(1);
            return;
        }
        check.start(std::min(limitMs, kProgressCheckMs));
    });
    check.start(limitMs);
    return wait.exec() == 1;
}

void WebRenderProbe::pause(int milliseconds)
{
    QEventLoop wait;
    QTimer::singleShot(milliseconds, &wait, &QEventLoop::quit);
    wait.exec();
}

Result<void, SelfTestError> WebRenderProbe::settle()
{
    const int token = ++m_settleToken;
    QEventLoop wait;
    m_settleWait = &wait;
    auto posted = evaluate(QStringLiteral("window.webkit.messageHandlers[")
        + WebBridge::literal(QJsonValue(m_handlerName)) + QStringLiteral("].postMessage({ type: '") + kSettled
        + QStringLiteral("', token: ") + QString::number(token) + QStringLiteral(" }); 0"));
    if (!posted) {
        m_settleWait.clear();
        return fail(posted.error());
    }
    bool timedOut = false;
    if (m_settledToken != token && !m_rendererStopped)
        timedOut = waitWithin(wait, m_answerTimeoutMs);
    m_settleWait.clear();
    if (m_rendererStopped)
        return fail(SelfTestFailure { kRendererStopped });
    if (timedOut)
        return fail(SelfTestFailure { answerTimeoutText(m_answerTimeoutMs) });
    return {};
}

void WebRenderProbe::rendererStopped()
{
    m_rendererStopped = true;
    if (m_readyWait)
        m_readyWait->exit(2);
    if (m_answerWait)
        m_answerWait->exit(2);
    if (m_settleWait)
        m_settleWait->exit(2);
}

void WebRenderProbe::receive(const QJsonObject& message)
{
    const QString type = message.value(QLatin1String("type")).toString();
    const QString text = message.value(QLatin1String("message")).toString();
    if (type == QLatin1String("ready")) {
        // Only the first "ready" ends the wait; a later one (the page reloading after its renderer stopped
        // among them) finds nothing pending.
        if (m_readyWait && !m_rendererStopped) {
            m_ready = true;
            m_readyWait->exit(0);
        }
        m_readyWait.clear();
    } else if (type == QLatin1String("jsError")) {
        m_jsErrors << text;
    } else if (type == kSettled) {
        m_settledToken = message.value(QLatin1String("token")).toInt();
        if (m_settledToken == m_settleToken && m_settleWait)
            m_settleWait->exit(0);
    }
}
