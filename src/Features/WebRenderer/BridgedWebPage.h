#pragma once

#include <QJsonObject>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>

class QWebChannel;
class WebRequestPolicy;

// One of the application's own pages (reader or viewer) in the engine. It gives the page
// window.webkit.messageHandlers.<name>.postMessage(obj), so page code is written as for a WebKit host, and
// passes on only messages that are objects with a string "type" and come while the page shows its own
// address. It never navigates away from that address: outside links (http, https, mailto), also those
// meant for a new window, open in the user's programs. After a reload or a render-process crash it loads
// the page again and says so with pageReset(); so too when a load left the page without its message handlers.
// Main thread only.
class BridgedWebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    struct Options
    {
        QString handlerName; // "reader" or "viewer"
        QString pageFile; // absolute path of the page's HTML file
        QStringList readableFolders; // folders the page may read files from (its own folder first)
        bool allowAssets = false;
        bool allowMapTiles = false;
    };

    BridgedWebPage(QWebEngineProfile* profile, Options options, QObject* parent = nullptr);
    ~BridgedWebPage() override;

    // Starts loading the page; nothing when the page file does not exist.
    void start();
    QUrl pageUrl() const { return m_pageUrl; }
    bool showsOwnPage() const;

    // Called by the page's message endpoint; public for it, not for other callers.
    void receive(const QString& handlerName, const QJsonValue& body);

Q_SIGNALS:
    void messageReceived(const QJsonObject& message);
    void pageReset();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(
        JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber, const QString& sourceID) override;

private:
    void installShim();
    void recover(RenderProcessTerminationStatus status);
    void checkBridge(bool loaded);

    Options m_options;
    QUrl m_pageUrl;
    QWebChannel* m_channel = nullptr;
    WebRequestPolicy* m_policy = nullptr;
    bool m_started = false;
    bool m_loadedOnce = false;
    int m_crashesSinceReady = 0;
    int m_bridgeReloadsSinceReady = 0;
};
