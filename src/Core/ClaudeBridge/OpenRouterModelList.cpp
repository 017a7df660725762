/*
 * Fetches the model catalogue and turns its JSON into a list sorted by name. The request's two
 * signal handlers gather the body in a shared buffer up to a bound and pass control to a common
 * finishing step, which acts once: it judges redirect, transport error, status and size in that
 * order, and only then has the body parsed. Parsing builds one model per element, leaving optional
 * fields empty where the data doesn't fit.
 */
#include "Core/ClaudeBridge/OpenRouterClient.h"
#include "Core/ClaudeBridge/OpenRouterResponse.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// QString::toDouble accepts blanks around the number, so the whole text is checked first.
const QRegularExpression& decimalPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(\A[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\z)"));
    return pattern;
}

// Accepts a JSON number or a decimal string: "0.000003" per token becomes 3.0 per million.
// Anything else gives no price, which is different from a price of 0.
std::optional<double> perMillion(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble() * 1'000'000.0;
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (!decimalPattern().match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double number = text.toDouble(&ok);
    // Text such as "1e999" passes the pattern but is too large for a double.
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number * 1'000'000.0;
}

// Drops the fraction, so 8192.7 gives 8192; a number written as a string isn't accepted.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = std::trunc(value.toDouble());
    // Outside this range the conversion would be undefined.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// Only a non-empty id is required; every other field has a fallback or stays absent.
std::optional<OpenRouterModel> modelFrom(const QJsonObject& object)
{
    const QJsonValue id = object.value(QLatin1String("id"));
    if (!id.isString() || id.toString().isEmpty())
        return std::nullopt;
    OpenRouterModel model;
    model.id = id.toString();
    const QJsonValue name = object.value(QLatin1String("name"));
    model.name = name.isString() ? name.toString() : model.id;
    model.contextLength = wholeNumber(object.value(QLatin1String("context_length")));
    const QJsonValue pricing = object.value(QLatin1String("pricing"));
    if (pricing.isObject()) {
        model.promptPrice = perMillion(pricing.toObject().value(QLatin1String("prompt")));
        model.completionPrice = perMillion(pricing.toObject().value(QLatin1String("completion")));
    }
    const QJsonValue architecture = object.value(QLatin1String("architecture"));
    if (architecture.isObject()) {
        const QJsonValue modalities = architecture.toObject().value(QLatin1String("input_modalities"));
        if (modalities.isArray()) {
            const QJsonArray list = modalities.toArray();
            // One entry that isn't a string voids the whole list: ["image", 3] gives false. An
            // empty list passes this test but contains no "image", so it gives false too.
            const bool allStrings
                = std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isString(); });
            model.acceptsImages = allStrings && list.contains(QJsonValue(QStringLiteral("image")));
        }
    }
    const QJsonValue created = object.value(QLatin1String("created"));
    if (created.isDouble())
        model.created = created.toDouble();
    return model;
}

} // namespace

using namespace OpenRouterResponse;

// For a refused address `done` runs before this call returns; otherwise it runs later, from the
// reply's signals, and not at all once the context is gone.
void OpenRouterClient::models(const QUrl& baseUrl, QObject* context, std::function<void(const ModelsResult&)> done)
{
    QPointer<QObject> receiver(context);
    if (!isAllowedAddress(baseUrl)) {
        done(fail(OpenRouterError::network(QStringLiteral("The OpenRouter address must use HTTPS."))));
        return;
    }
    QNetworkReply* reply = sharedNetwork()->get(urlRequest(baseUrl, QStringLiteral("models"), std::nullopt));
    // Limits what the reply holds unread, so a large body waits until readyRead has taken the
    // earlier part.
    reply->setReadBufferSize(kReadBufferBytes);
    // The body is gathered as it arrives and only up to what is used: an error body's head, a list's bound.
    auto body = std::make_shared<QByteArray>();
    // Each handler holds its own copy of `finish`; the shared pointer lets the copies see the same
    // flag.
    auto answered = std::make_shared<bool>(false);
    // `complete` tells whether the reply ended by itself or was cut off at the bound.
    auto finish = [reply, receiver, body, answered, done = std::move(done)](bool complete) {
        if (*answered)
            return;
        *answered = true;
        // Cut before anything else, so that neither later data nor the end of the transfer calls
        // the handlers again.
        reply->disconnect();
        reply->deleteLater();
        if (!complete && reply->isRunning())
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        // The reply has been cleaned up by now; only the result is dropped.
        if (!receiver)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = status.isValid() ? status.toInt() : 0;
        // After a cut at the bound the transfer was still running, so the status alone decides.
        const QNetworkReply::NetworkError error = complete ? reply->error() : QNetworkReply::NoError;
        if (isRedirect(code, error))
            return done(fail(OpenRouterError::redirected(code)));
        // Errors below ContentAccessDenied are the transport's (refused, reset, timed out, cut short); a
        // response with a status is judged by that status.
        if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
            return done(fail(OpenRouterError::network(reply->errorString())));
        if (code < 200 || code > 299)
            return done(fail(statusFailure("OpenRouter models", code, error, body->left(kErrorBodyLimit))));
        // The handlers gather up to one byte more than the limit, so a list of exactly the limit
        // passes and only a longer one is refused.
        if (body->size() > kModelListLimit)
            return done(fail(OpenRouterError::http(code, QStringLiteral("The model list is too large."))));
        done(parseModels(*body));
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, finish] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = status.isValid() ? status.toInt() : 0;
        // The status is known once body data arrives, so an error body can stop at its much
        // shorter use: its head.
        const qsizetype bound = (code >= 200 && code <= 299) ? kModelListLimit + 1 : kErrorBodyLimit;
        *body += reply->read(bound - body->size());
        if (body->size() >= bound)
            finish(false);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, finish] {
        // Takes what is still unread, with the list's bound whatever the status; an error body is
        // shortened in `finish`.
        const qsizetype bound = kModelListLimit + 1;
        *body += reply->read(bound - body->size());
        finish(true);
    });
}

// Broken JSON, a missing "data" array or an element that isn't an object gives an empty list, not
// a partial one. An object without a usable id is merely skipped.
QList<OpenRouterModel> OpenRouterClient::parseModels(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonValue data = document.object().value(QLatin1String("data"));
    if (!data.isArray())
        return {};
    const QJsonArray elements = data.toArray();
    QList<OpenRouterModel> models;
    models.reserve(elements.size());
    for (const QJsonValue& element : elements) {
        if (!element.isObject())
            return {};
        if (auto model = modelFrom(element.toObject()))
            models.append(std::move(*model));
    }
    QCollator collator; // the current locale
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that differ only in case compare as equal, and the stable sort keeps those in the
    // order the service sent.
    std::stable_sort(models.begin(), models.end(), [&collator](const OpenRouterModel& a, const OpenRouterModel& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return models;
}
