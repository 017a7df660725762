#pragma once

#include "Core/ClaudeBridge/AssistantStream.h"
#include "Core/ClaudeBridge/OpenRouterError.h"
#include "Core/ClaudeBridge/OpenRouterModel.h"
#include "Core/Support/Result.h"

#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class OpenRouterRun;
class QNetworkAccessManager;

// Puts one chat question to the OpenRouter chat-completion API and delivers the answer as an AssistantStream, the
// same events as the Claude Code runner's. Lives on the thread that uses it (the main thread in the application);
// the transfer itself runs inside Qt Network. Only HTTPS addresses are used, and plain HTTP on loopback addresses,
// which tests serve.
class OpenRouterClient : public QObject
{
    Q_OBJECT
public:
    struct Message
    {
        struct Part
        {
            enum class Kind { text, image, file };
            Kind kind = Kind::text;
            QString text;
            QString name; // file only
            QString dataURL; // image and file

            static Part textPart(const QString& text) { return { Kind::text, text, {}, {} }; }
            static Part image(const QString& dataURL) { return { Kind::image, {}, {}, dataURL }; }
            static Part file(const QString& name, const QString& dataURL) { return { Kind::file, {}, name, dataURL }; }
            bool operator==(const Part&) const = default;
        };

        QString role;
        QList<Part> parts;
        bool operator==(const Message&) const = default;
    };

    struct Request
    {
        QString apiKey;
        QString model;
        QList<Message> messages;
        bool webSearch = false;
    };

    static constexpr int kTimeoutMs = 120'000;
    static constexpr int kChatTimeoutMs = 300'000;

    // The service's API address, ending in a slash.
    static QUrl baseURL();

    explicit OpenRouterClient(QObject* parent = nullptr);
    OpenRouterClient(const QUrl& baseUrl, QObject* parent = nullptr);
    ~OpenRouterClient() override;

    // Sends at once (nothing for an empty key or model, which end the stream with missingKey or missingModel).
    std::unique_ptr<AssistantStream> run(const Request& request);
    // Stops the latest run; its stream ends with cancelled.
    void cancel();

    const QUrl& baseUrl() const { return m_baseUrl; }
    // A GET request for the path under the base address, with the title and User-Agent headers, a bearer token
    // when a key is given (even an empty one) and the 120-second transfer time-out.
    static QNetworkRequest urlRequest(const QUrl& baseUrl, const QString& path, const std::optional<QString>& apiKey);
    QNetworkRequest urlRequest(const QString& path, const std::optional<QString>& apiKey) const
    {
        return urlRequest(m_baseUrl, path, apiKey);
    }
    static QJsonObject body(const Request& request);
    // The message a failed response's body gives: its JSON error message, else its first 300 bytes trimmed.
    static QString errorMessage(const QByteArray& body);
    // HTTPS, or HTTP to a loopback address.
    static bool isAllowedAddress(const QUrl& url);
    static QByteArray userAgent();

    using ModelsResult = Result<QList<OpenRouterModel>, OpenRouterError>;
    // The service's model list, sorted by name; asks without a key. `done` runs on this thread when the answer
    // is in, unless `context` is gone by then.
    static void models(const QUrl& baseUrl, QObject* context, std::function<void(const ModelsResult&)> done);
    // The models of a models response body, sorted stably by name (case-insensitive, the current locale).
    // Never fails: a body of the wrong shape gives an empty list, an element without a usable id is skipped.
    static QList<OpenRouterModel> parseModels(const QByteArray& body);

    // The process's shared network access for this thread.
    static QNetworkAccessManager* sharedNetwork();

    // Tests shorten the wait for data of a chat answer.
    void setChatTimeoutMs(int ms) { m_chatTimeoutMs = ms; }

private:
    QUrl m_baseUrl;
    QPointer<OpenRouterRun> m_latest;
    int m_chatTimeoutMs = kChatTimeoutMs;
};
