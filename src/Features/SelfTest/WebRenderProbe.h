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
// turn the main thread's event loop, so the thread stays responsive while a page loads or a script runs. Main
// thread only; one load per probe.
class WebRenderProbe : public QObject
{
    Q_OBJECT
public:
    // webDirectory holds the pages (the installed one unless a test names another); an empty profile means the
    // shared one.
    WebRenderProbe(QString handlerName, QString webDirectory, QWebEngineProfile* profile = nullptr);
    ~WebRenderProbe() override;

    // Returns once the page posted "ready"; fails with "web resources missing" or "<page> did not become ready".
    Result<void, SelfTestError> load(const QString& page, int timeoutMs);
    // The script's completion value (invalid when it yields nothing); "web view not loaded" before a load.
    Result<QVariant, SelfTestError> evaluate(const QString& script);
    // Turns the event loop for the given time.
    void pause(int milliseconds);

    const QStringList& jsErrors() const { return m_jsErrors; }

private:
    void receive(const QJsonObject& message);

    QString m_handlerName;
    QString m_webDirectory;
    QWebEngineProfile* m_profile;
    QWebEngineView* m_webView = nullptr;
    BridgedWebPage* m_page = nullptr;
    // The readiness wait of the running load; null when none is pending.
    QPointer<QEventLoop> m_readyWait;
    bool m_ready = false;
    QStringList m_jsErrors;
};
