#include "Core/ClaudeBridge/OpenRouterClient.h"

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
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number * 1'000'000.0;
}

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

void OpenRouterClient::models(const QUrl& baseUrl, QObject* context, std::function<void(const ModelsResult&)> done)
{
    QPointer<QObject> receiver(context);
    if (!isAllowedAddress(baseUrl)) {
        done(fail(OpenRouterError::network(QStringLiteral("The OpenRouter address must use HTTPS."))));
        return;
    }
    QNetworkReply* reply = sharedNetwork()->get(urlRequest(baseUrl, QStringLiteral("models"), std::nullopt));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, receiver, done = std::move(done)] {
        reply->deleteLater();
        if (!receiver)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Errors below ContentAccessDenied are the transport's (refused, reset, timed out, cut short); a
        // response with a status is judged by that status.
        if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
            return done(fail(OpenRouterError::network(reply->errorString())));
        const QByteArray body = reply->readAll();
        const int code = status.isValid() ? status.toInt() : 0;
        if (code < 200 || code > 299)
            return done(fail(OpenRouterError::forStatus(code, errorMessage(body))));
        done(parseModels(body));
    });
}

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
    std::stable_sort(models.begin(), models.end(), [&collator](const OpenRouterModel& a, const OpenRouterModel& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return models;
}
