/*
 * Converts the assistant settings to and from their stored JSON object. Reading starts from a
 * struct of defaults and overwrites only what the object supplies, so a missing or null key keeps
 * its default. Keys differ in how strictly they are read: some values fall back quietly, while
 * others end the decode with an error naming the key.
 */
#include "Features/Ask/ClaudeSettings.h"

#include <QJsonArray>

namespace {

// The presets accepted on reading; a stored name outside this list gives way to the default.
const QStringList kPresets = { QStringLiteral("lcms"), QStringLiteral("anglican"), QStringLiteral("catholic"),
    QStringLiteral("orthodox"), QStringLiteral("baptist"), QStringLiteral("pentecostal"), QStringLiteral("neutral") };
const QStringList kProviders = { QStringLiteral("claudeCode"), QStringLiteral("openRouter") };

Failure<Error> undecodable(const QString& key)
{
    return fail(Error { QStringLiteral("The assistant settings are unreadable: ") + key });
}

// A JSON null counts as a missing key.
QJsonValue present(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isNull() ? QJsonValue(QJsonValue::Undefined) : value;
}

// A missing key arrives here as an empty string, so it counts as automatic too.
bool isAuto(const QString& model)
{
    return model.trimmed().isEmpty() || model == QLatin1String("auto");
}

} // namespace

QJsonObject ClaudeSettings::toJson() const
{
    QJsonObject object {
        { QStringLiteral("preset"), preset },
        { QStringLiteral("userAdditions"), userAdditions },
        { QStringLiteral("model"), model },
        { QStringLiteral("cliPath"), cliPath },
        { QStringLiteral("openRouterModel"), openRouterModel },
        { QStringLiteral("claudeSwitchNoteDone"), claudeSwitchNoteDone },
        { QStringLiteral("openRouterSavedModels"), QJsonArray::fromStringList(openRouterSavedModels) },
        { QStringLiteral("openRouterWebSearch"), openRouterWebSearch },
        { QStringLiteral("showCost"), showCost },
    };
    // Absent optionals are left out rather than written as null; fromJson() reads both forms as
    // absent.
    if (provider)
        object.insert(QStringLiteral("provider"), *provider);
    if (autoModel)
        object.insert(QStringLiteral("autoModel"), *autoModel);
    return object;
}

Result<ClaudeSettings> ClaudeSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return undecodable(QStringLiteral("not an object"));
    const QJsonObject object = value.toObject();
    ClaudeSettings settings;

    const QJsonValue preset = present(object, "preset");
    // toString() gives an empty string for a value of another type, which is not in the list, so a
    // number falls back just like an unknown name.
    if (kPresets.contains(preset.toString()))
        settings.preset = preset.toString();

    // Pairs each key with the field it fills, so the three share one rule: a null "cliPath" keeps
    // the default, while 5 fails with "cliPath" in the message.
    for (const auto& [key, field] : { std::pair { "userAdditions", &settings.userAdditions },
             { "model", &settings.model }, { "cliPath", &settings.cliPath } }) {
        const QJsonValue text = present(object, key);
        if (text.isUndefined())
            continue;
        if (!text.isString())
            return undecodable(QLatin1String(key));
        *field = text.toString();
    }

    const QJsonValue provider = present(object, "provider");
    // An unknown provider leaves the field empty, which means the automatic choice.
    if (kProviders.contains(provider.toString()))
        settings.provider = provider.toString();

    const QJsonValue model = present(object, "openRouterModel");
    if (!model.isUndefined() && !model.isString())
        return undecodable(QStringLiteral("openRouterModel"));
    // Blank text is normalised to "auto", so the field never comes out of a decode empty.
    settings.openRouterModel = isAuto(model.toString()) ? QStringLiteral("auto") : model.toString();

    const QJsonValue autoModel = present(object, "autoModel");
    if (autoModel.isObject())
        settings.autoModel = autoModel.toObject();

    for (const auto& [key, field] : { std::pair { "claudeSwitchNoteDone", &settings.claudeSwitchNoteDone },
             { "openRouterWebSearch", &settings.openRouterWebSearch }, { "showCost", &settings.showCost } }) {
        const QJsonValue flag = present(object, key);
        // Skipping matters most for showCost, whose default is true: reading a missing flag as
        // false would turn it off.
        if (flag.isUndefined())
            continue;
        if (!flag.isBool())
            return undecodable(QLatin1String(key));
        *field = flag.toBool();
    }

    const QJsonValue saved = present(object, "openRouterSavedModels");
    if (!saved.isUndefined()) {
        auto list = JsonCodec<QStringList>::decode(saved);
        if (!list)
            return undecodable(QStringLiteral("openRouterSavedModels"));
        settings.openRouterSavedModels = *list;
    }
    return settings;
}
