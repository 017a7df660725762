/*
 * Turns update preferences into a JSON object and back. Reading starts from a default-constructed
 * value and overwrites only what the object holds, so the struct's initialisers decide what an
 * absent key means. An unusable value ends the read with an error and the partly filled settings
 * are dropped. Keys that aren't named here are ignored.
 */
#include "Features/Updates/UpdateSettings.h"

#include "Core/Support/JsonText.h"

#include <cmath>

namespace {

// Success with out untouched means the key was absent or null, so the caller's default stands.
Status readBool(const QJsonObject& object, const char* key, bool& out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isBool())
        return fail(QStringLiteral("updates.settings: %1 is not a Boolean.").arg(QLatin1String(key)));
    out = value.toBool();
    return {};
}

Status readText(const QJsonObject& object, const char* key, std::optional<QString>& out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        return fail(QStringLiteral("updates.settings: %1 is not a string.").arg(QLatin1String(key)));
    out = value.toString();
    return {};
}

} // namespace

QJsonObject UpdateSettings::toJson() const
{
    QJsonObject object { { QStringLiteral("autoCheck"), autoCheck }, { QStringLiteral("autoDownload"), autoDownload },
        { QStringLiteral("failedCount"), failedCount } };
    // An empty string that is set still gets its key; only an unset optional is left out.
    const auto put = [&](const char* key, const std::optional<QString>& value) {
        if (value)
            object.insert(QLatin1String(key), *value);
    };
    put("skipped", skipped);
    put("lastResult", lastResult);
    put("failedKey", failedKey);
    put("lastRunVersion", lastRunVersion);
    if (lastCheck)
        object.insert(QStringLiteral("lastCheck"), JsonText::dateToReferenceSeconds(*lastCheck));
    return object;
}

Result<UpdateSettings> UpdateSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return fail(QStringLiteral("updates.settings is not an object."));
    const QJsonObject object = value.toObject();
    UpdateSettings settings;
    // The braced list runs all six readers before the loop looks at the first status. With several
    // bad keys, the first in list order is the one reported.
    for (const Status& status : { readBool(object, "autoCheck", settings.autoCheck),
             readBool(object, "autoDownload", settings.autoDownload), readText(object, "skipped", settings.skipped),
             readText(object, "lastResult", settings.lastResult), readText(object, "failedKey", settings.failedKey),
             readText(object, "lastRunVersion", settings.lastRunVersion) }) {
        if (!status)
            return fail(status.error());
    }
    const QJsonValue count = object.value(QStringLiteral("failedCount"));
    if (!count.isUndefined() && !count.isNull()) {
        const double number = count.toDouble();
        // The limit lies below 2^53 (about 9.007e15), where a double holds integers exactly, so
        // the cast loses nothing: 3.0 gives 3, while 3.5 is refused. NaN differs from its own
        // floor and infinity exceeds the limit, so neither reaches the cast.
        if (!count.isDouble() || number != std::floor(number) || std::abs(number) > 9.0e15)
            return fail(QStringLiteral("updates.settings: failedCount is not an integer."));
        settings.failedCount = qint64(number);
    }
    const QJsonValue check = object.value(QStringLiteral("lastCheck"));
    if (!check.isUndefined() && !check.isNull()) {
        if (!check.isDouble() || !std::isfinite(check.toDouble()))
            return fail(QStringLiteral("updates.settings: lastCheck is not a number."));
        settings.lastCheck = JsonText::dateFromReferenceSeconds(check.toDouble());
    }
    return settings;
}
