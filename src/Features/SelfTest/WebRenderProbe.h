#pragma once

#include "Features/SelfTest/SelfTestCheck.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

class BridgedWebPage;
class QEventLoop;
class QJsonObject;
class QWebEngineProfile;
class QWebEngineView;

// One of the application's pages loaded into a web view that never enters a window, for the self-test. Its waits
// turn the main thread's event loop, so the thread stays responsive while a page loads or a script runs, and each
// wait ends: at its time limit, or when the page's renderer stops. Main thread only; one load per probe.
class WebRenderProbe : public QObject
{
    Q_OBJECT
public:
    // webDirectory holds the pages (the installed one unless a test names another); an empty profile means the
    // shared one.
    WebRenderProbe(QString handlerName, QString webDirectory, QWebEngineProfile* profile = nullptr);
    ~WebRenderProbe() override;

    // Returns once the page posted "ready"; fails with "web resources missing", "<page> did not become ready" or
    // kRendererStopped.
    Result<void, SelfTestError> load(const QString& page, int timeoutMs);
    // The script's completion value (invalid when it yields nothing); "web view not loaded" before a load. A script
    // that throws fails with what it threw; one that gives no answer within the answer time-out fails with
    // answerTimeoutText() (unless its renderer is still working then: see waitWithin), and one whose renderer
    // stops with kRendererStopped. The script runs inside a block, so
    // its own let, const and class declarations end with it.
    Result<QVariant, SelfTestError> evaluate(const QString& script);
    // Turns the event loop for the given time.
    void pause(int milliseconds);
    // Returns once every message the page posted so far has arrived: messages come over the page's own channel,
    // which an evaluation's answer may overtake. Fails as evaluate() does.
    Result<void, SelfTestError> settle();

    const QStringList& jsErrors() const { return m_jsErrors; }

    static inline const QString kRendererStopped = QStringLiteral("the page's renderer stopped");
    // "the page did not answer within 10 s"
    static QString answerTimeoutText(int timeoutMs);
    // How long evaluate() waits for an answer; 10 s unless set.
    void setAnswerTimeout(int timeoutMs) { m_answerTimeoutMs = timeoutMs; }

    // Past its limit, a wait on a renderer that is still working goes on at most this many times the limit.
    static constexpr int kHardCapFactor = 6;
    static constexpr int kProgressCheckMs = 1000;

private:
    // Turns `wait` until something exits it or the page is judged hung; true for the latter.
    bool waitWithin(QEventLoop& wait, int limitMs);
    void receive(const QJsonObject& message);
    void rendererStopped();

    QString m_handlerName;
    QString m_webDirectory;
    QWebEngineProfile* m_profile;
    QWebEngineView* m_webView = nullptr;
    BridgedWebPage* m_page = nullptr;
    // The readiness wait of the running load; null when none is pending.
    QPointer<QEventLoop> m_readyWait;
    // The wait of the running evaluation; null when none is pending.
    QPointer<QEventLoop> m_answerWait;
    // The wait of the running settle(); null when none is pending.
    QPointer<QEventLoop> m_settleWait;
    int m_settleToken = 0;
    int m_settledToken = 0;
    bool m_ready = false;
    bool m_rendererStopped = false;
    int m_answerTimeoutMs = 10000;
    QStringList m_jsErrors;
};
