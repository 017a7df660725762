#include "Features/Reader/ReaderSettings.h"

#include <QStringList>

namespace {

const QStringList kAppearances = { QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark") };
const QStringList kThemes = { QStringLiteral("light"), QStringLiteral("sepia"), QStringLiteral("paper"),
    QStringLiteral("dark"), QStringLiteral("midnight"), QStringLiteral("contrast") };
const QStringList kLayoutNumbers = { QStringLiteral("fontSize"), QStringLiteral("lineHeight"),
    QStringLiteral("paragraphSpacing"), QStringLiteral("maxWidth"), QStringLiteral("margin") };
const QStringList kLayoutSwitches
    = { QStringLiteral("justify"), QStringLiteral("showVerseNumbers"), QStringLiteral("showHeadings"),
          QStringLiteral("showFootnotes"), QStringLiteral("redLetters"), QStringLiteral("showNoteMarkers") };
const QStringList kKnownKeys = { QStringLiteral("appearance"), QStringLiteral("lightTheme"),
    QStringLiteral("darkTheme"), QStringLiteral("presetId"), QStringLiteral("layout"), QStringLiteral("customPresets"),
    QStringLiteral("showDeuterocanon") };

Failure<Error> unreadable(const QString& what)
{
    return fail(Error { QStringLiteral("The reader settings are unreadable: ") + what });
}

bool isLayout(const QJsonValue& value)
{
    if (!value.isObject())
        return false;
    const QJsonObject layout = value.toObject();
    if (!layout.value(QLatin1String("fontFamily")).isString())
        return false;
    for (const QString& key : kLayoutNumbers) {
        if (!layout.value(key).isDouble())
            return false;
    }
    for (const QString& key : kLayoutSwitches) {
        if (!layout.value(key).isBool())
            return false;
    }
    return true;
}

bool isPreset(const QJsonValue& value)
{
    const QJsonObject preset = value.toObject();
    return value.isObject() && preset.value(QLatin1String("id")).isString()
        && preset.value(QLatin1String("name")).isString() && isLayout(preset.value(QLatin1String("layout")))
        && preset.value(QLatin1String("builtIn")).isBool();
}

} // namespace

QJsonObject ReaderSettings::defaultLayout()
{
    return QJsonObject {
        { QStringLiteral("fontFamily"), QStringLiteral("ui-serif, \"New York\", Georgia, serif") },
        { QStringLiteral("fontSize"), 18.0 },
        { QStringLiteral("lineHeight"), 1.6 },
        { QStringLiteral("paragraphSpacing"), 0.6 },
        { QStringLiteral("maxWidth"), 38.0 },
        { QStringLiteral("margin"), 32.0 },
        { QStringLiteral("justify"), false },
        { QStringLiteral("showVerseNumbers"), true },
        { QStringLiteral("showHeadings"), true },
        { QStringLiteral("showFootnotes"), true },
        { QStringLiteral("redLetters"), true },
        { QStringLiteral("showNoteMarkers"), true },
    };
}

QJsonObject ReaderSettings::toJson() const
{
    QJsonObject object = extra;
    object.insert(QStringLiteral("appearance"), appearance);
    object.insert(QStringLiteral("lightTheme"), lightTheme);
    object.insert(QStringLiteral("darkTheme"), darkTheme);
    if (presetId)
        object.insert(QStringLiteral("presetId"), *presetId);
    else
        object.remove(QStringLiteral("presetId"));
    object.insert(QStringLiteral("layout"), layout);
    object.insert(QStringLiteral("customPresets"), customPresets);
    object.insert(QStringLiteral("showDeuterocanon"), showDeuterocanon);
    return object;
}

Result<ReaderSettings> ReaderSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return unreadable(QStringLiteral("not an object"));
    const QJsonObject object = value.toObject();
    ReaderSettings settings;
    const QJsonValue appearance = object.value(QLatin1String("appearance"));
    if (!kAppearances.contains(appearance.toString()))
        return unreadable(QStringLiteral("appearance"));
    settings.appearance = appearance.toString();
    for (const auto& [key, field] :
        { std::pair { "lightTheme", &settings.lightTheme }, { "darkTheme", &settings.darkTheme } }) {
        const QJsonValue theme = object.value(QLatin1String(key));
        if (!kThemes.contains(theme.toString()))
            return unreadable(QLatin1String(key));
        *field = theme.toString();
    }
    const QJsonValue presetId = object.value(QLatin1String("presetId"));
    if (presetId.isString())
        settings.presetId = presetId.toString();
    else if (presetId.isUndefined() || presetId.isNull())
        settings.presetId.reset();
    else
        return unreadable(QStringLiteral("presetId"));
    if (!isLayout(object.value(QLatin1String("layout"))))
        return unreadable(QStringLiteral("layout"));
    settings.layout = object.value(QLatin1String("layout")).toObject();
    const QJsonValue presets = object.value(QLatin1String("customPresets"));
    if (!presets.isArray())
        return unreadable(QStringLiteral("customPresets"));
    for (const QJsonValue& preset : presets.toArray()) {
        if (!isPreset(preset))
            return unreadable(QStringLiteral("customPresets"));
    }
    settings.customPresets = presets.toArray();
    const QJsonValue deuterocanon = object.value(QLatin1String("showDeuterocanon"));
    if (!deuterocanon.isBool())
        return unreadable(QStringLiteral("showDeuterocanon"));
    settings.showDeuterocanon = deuterocanon.toBool();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!kKnownKeys.contains(it.key()))
            settings.extra.insert(it.key(), it.value());
    }
    return settings;
}
