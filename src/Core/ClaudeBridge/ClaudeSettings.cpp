/*
 * Converts the assistant's settings to a JSON object and back, looks presets up by stored name or
 * title, and hashes a settings value. One table serves all preset look-ups, so the names toJson()
 * writes are the ones fromJson() recognises. Decoding starts from a default-constructed value and
 * fills it key by key, returning early with an error naming the first key it can't accept. A
 * partly filled value therefore never reaches the caller.
 */
#include "Core/ClaudeBridge/ClaudeSettings.h"

#include <QHashFunctions>
#include <QJsonArray>

namespace {

struct PresetName
{
    ClaudePreset preset;
    const char* raw;
    const char* title;
};

// The order here is the order all() returns. A preset without an entry gets an empty raw name,
// which fromRawValue() can't turn back into it. Changing a raw name makes settings stored under
// the old one load with the default preset, without an error.
constexpr PresetName kPresets[] = {
    { ClaudePreset::lcms, "lcms", "Lutheran (LCMS)" },
    { ClaudePreset::anglican, "anglican", "Anglican" },
    { ClaudePreset::catholic, "catholic", "Roman Catholic" },
    { ClaudePreset::orthodox, "orthodox", "Eastern Orthodox" },
    { ClaudePreset::baptist, "baptist", "Baptist" },
    { ClaudePreset::pentecostal, "pentecostal", "Pentecostal / Charismatic" },
    { ClaudePreset::neutral, "neutral", "Neutral / Academic" },
};

Failure<Error> undecodable(const QString& key)
{
    return fail(Error { QStringLiteral("The assistant settings are unreadable: ") + key });
}

// Folds null into Undefined, which is also what an absent key yields, so callers need a single
// isUndefined() test: {"model": null} reads like {}.
QJsonValue present(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isNull() ? QJsonValue(QJsonValue::Undefined) : value;
}

} // namespace

QList<ClaudePreset> ClaudePresets::all()
{
    QList<ClaudePreset> presets;
    for (const auto& entry : kPresets)
        presets << entry.preset;
    return presets;
}

QString ClaudePresets::rawValue(ClaudePreset preset)
{
    for (const auto& entry : kPresets) {
        if (entry.preset == preset)
            return QLatin1String(entry.raw);
    }
    return QString();
}

std::optional<ClaudePreset> ClaudePresets::fromRawValue(const QString& text)
{
    for (const auto& entry : kPresets) {
        if (text == QLatin1String(entry.raw))
            return entry.preset;
    }
    return std::nullopt;
}

QString ClaudePresets::title(ClaudePreset preset)
{
    for (const auto& entry : kPresets) {
        if (entry.preset == preset)
            return QLatin1String(entry.title);
    }
    return QString();
}

// An automatic id returns before the saved list is touched, so "auto" never becomes a remembered
// model. With an empty list, " a/b " sets and remembers "a/b"; choosing it again only sets it. The
// match is exact, so ids that differ in letter case are remembered separately.
void ClaudeSettings::chooseOpenRouterModel(const QString& modelId)
{
    const QString trimmed = modelId.trimmed();
    if (trimmed.isEmpty())
        return;
    if (AutoModel::isAuto(trimmed)) {
        openRouterModel = QStringLiteral("auto");
        return;
    }
    openRouterModel = trimmed;
    if (!openRouterSavedModels.contains(trimmed))
        openRouterSavedModels.append(trimmed);
}

QJsonObject ClaudeSettings::toJson() const
{
    QJsonObject object {
        { QStringLiteral("preset"), ClaudePresets::rawValue(preset) },
        { QStringLiteral("userAdditions"), userAdditions },
        { QStringLiteral("model"), model },
        { QStringLiteral("cliPath"), cliPath },
        { QStringLiteral("openRouterModel"), openRouterModel },
        { QStringLiteral("claudeSwitchNoteDone"), claudeSwitchNoteDone },
        { QStringLiteral("openRouterSavedModels"), QJsonArray::fromStringList(openRouterSavedModels) },
        { QStringLiteral("openRouterWebSearch"), openRouterWebSearch },
        { QStringLiteral("showCost"), showCost },
    };
    // The two optional members are left out when unset instead of being written as null or a
    // placeholder.
    if (provider)
        object.insert(QStringLiteral("provider"), AIProviders::rawValue(*provider));
    if (autoModel)
        object.insert(QStringLiteral("autoModel"), JsonCodec<AutoModelDecision>::encode(*autoModel));
    return object;
}

Result<ClaudeSettings> ClaudeSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return undecodable(QStringLiteral("not an object"));
    const QJsonObject object = value.toObject();
    ClaudeSettings settings;

    // A value that is not a string becomes an empty string here, which matches no table entry, so
    // it takes the same path as an unknown name and leaves the default preset in place.
    if (auto preset = ClaudePresets::fromRawValue(present(object, "preset").toString()))
        settings.preset = *preset;

    // Each key is paired with the member it fills, so another text setting needs only one more
    // entry. The first entry spells out std::pair because the element type is deduced from it; the
    // bare braces after it convert to that type.
    for (const auto& [key, field] : { std::pair { "userAdditions", &settings.userAdditions },
             { "model", &settings.model }, { "cliPath", &settings.cliPath } }) {
        const QJsonValue text = present(object, key);
        if (text.isUndefined())
            continue;
        if (!text.isString())
            return undecodable(QLatin1String(key));
        *field = text.toString();
    }

    settings.provider = AIProviders::fromRawValue(present(object, "provider").toString());

    const QJsonValue model = present(object, "openRouterModel");
    if (!model.isUndefined() && !model.isString())
        return undecodable(QStringLiteral("openRouterModel"));
    // Normalises as chooseOpenRouterModel() does, so an id that counts as automatic is held as
    // "auto" whatever its stored spelling.
    settings.openRouterModel = AutoModel::isAuto(model.toString()) ? QStringLiteral("auto") : model.toString();

    const QJsonValue autoModel = present(object, "autoModel");
    if (!autoModel.isUndefined()) {
        // A decision that can't be decoded is dropped and the remaining keys are still read; the
        // other settings don't depend on it.
        auto decision = JsonCodec<AutoModelDecision>::decode(autoModel);
        if (decision)
            settings.autoModel = std::move(decision).value();
    }

    // Strict about type: a stored 1 or "true" fails the decode. A missing flag keeps its default,
    // so showCost stays true.
    for (const auto& [key, field] : { std::pair { "claudeSwitchNoteDone", &settings.claudeSwitchNoteDone },
             { "openRouterWebSearch", &settings.openRouterWebSearch }, { "showCost", &settings.showCost } }) {
        const QJsonValue flag = present(object, key);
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

// Equality compares every member, so each one is mixed in here too. An absent provider or
// automatic decision contributes -1, and each step passes its result on as the next seed.
size_t qHash(const ClaudeSettings& s, size_t seed)
{
    seed = qHashMulti(seed, int(s.preset), s.userAdditions, s.model, s.cliPath, s.provider ? int(*s.provider) : -1,
        s.openRouterModel);
    seed = s.autoModel ? qHash(*s.autoModel, seed) : qHash(-1, seed);
    return qHashMulti(seed, s.claudeSwitchNoteDone, s.openRouterSavedModels, s.openRouterWebSearch, s.showCost);
}
