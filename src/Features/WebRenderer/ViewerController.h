#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class BridgedWebPage;
class QWebEngineProfile;
#include <QWebEngineView>

// Shows rendered Markdown (notes, Ask transcripts, Studies, licences, release notes) in viewer.html. Calls
// made before the page is ready wait and are replayed in order once it is; updates of one transcript
// exchange that wait are coalesced to the newest. After a reload or a render-process crash the page is
// loaded again and shows its last set-up, render and updates once it is ready. The web view is built on
// first access of webView(). Main thread only.
//
// Updates of an exchange go to the page one at a time: while the page works on one, newer ones wait and are
// merged, so a page that falls behind a fast stream catches up in one step instead of replaying each. A
// streamed answer may be sent as its new tail only (answerFrom > 0), which the page appends to what it shows.
class ViewerController : public QObject
{
    Q_OBJECT
public:
    // The data root's files (images of Ask sessions) are readable by the page; profile defaults to the shared one.
    explicit ViewerController(QObject* parent = nullptr);
    ViewerController(QString dataRoot, QWebEngineProfile* profile, QObject* parent = nullptr);
    ~ViewerController() override;

    QWebEngineView* webView();
    bool isReady() const { return m_ready; }
    bool hasWebView() const { return m_view != nullptr; }
    // Calls waiting for the page to be ready or, for updates, for the page to finish the one before.
    int pendingCallCount() const { return static_cast<int>(m_pending.size() + m_waitingUpdates.size()); }

    // theme: "light", "sepia", "paper", "dark", "midnight" or "contrast".
    void setup(const QString& theme, bool transparent);
    void renderMarkdown(const QString& markdown, const std::optional<QUrl>& baseUrl, const QString& placeholder);
    void renderTranscript(const QJsonArray& exchanges, const std::optional<QUrl>& baseUrl, bool scrollToEnd,
        const std::optional<QString>& placeholder);
    void updateExchange(const QJsonObject& exchange, bool scrollToEnd);
    // The exchange's "answer" holds its answer from the character answerFrom on; 0 sends it whole. A tail that
    // does not continue what the page shows is dropped there: a render sends the whole answer again.
    void updateExchange(const QJsonObject& exchange, bool scrollToEnd, qsizetype answerFrom);
    // The page's HTML for the Markdown; nothing at once when the page is not ready.
    void html(const QString& markdown, std::function<void(std::optional<QString>)> done);

    // The deepest folder holding both paths ("/" when they share nothing).
    static QString commonRoot(const QString& first, const QString& second);

    std::function<void(const QString& reference)> onNavigate;
    std::function<void(const QString& action, const QString& exchangeId)> onExchangeAction;
    std::function<void()> onReady;

    // The page, for the self-test and tests.
    BridgedWebPage* page() const { return m_page; }

private:
    struct Call
    {
        QString script;
        QString exchangeId; // set for updateExchange
    };
    struct Update
    {
        QJsonObject exchange; // without its "answer": merging tails into a JSON value would copy them each time
        QString answer; // the text from answerFrom on
        qsizetype answerFrom = 0;
        bool scrollToEnd = false;
    };

    void send(Call call);
    void sendNextUpdate();
    static QString updateScript(const Update& update);
    void handle(const QJsonObject& message);
    void reset();
    static QString call(const char* prefix, const QStringList& arguments);

    QString m_dataRoot;
    QWebEngineProfile* m_profile;
    QPointer<QWebEngineView> m_view;
    BridgedWebPage* m_page = nullptr;
    bool m_ready = false;
    std::vector<Call> m_pending;
    // What the page shows, to show it again after a reset.
    QString m_lastSetup;
    QString m_lastRender;
    std::vector<Call> m_updatesSinceRender;
    std::vector<Update> m_waitingUpdates;
    // The update the page is working on; a reset or render starts a new generation whose answers count.
    bool m_updateInFlight = false;
    quint64 m_generation = 0;
};
