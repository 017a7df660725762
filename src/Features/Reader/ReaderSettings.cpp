/*
 * Holds the reader's settings as plain values and converts them to and from stored JSON, to the
 * page's script settings, and to and from presets. Two tables, one of sliders and one of switches,
 * drive the loops that encode and decode a layout; the slider table also drives rounding, clamping
 * and the use of built-in presets. Decoding starts from defaults, replaces what has the right
 * type, notes the rest by key and then clamps the layout. Keys it does not know are kept in extra
 * and written back by toJson. Applying a preset records its id, and clearPresetIfModified drops
 * that id once a compared value differs.
 */
#include "Features/Reader/ReaderSettings.h"

#include <QJsonArray>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

// Runs parallel to kLayoutSwitches: entry i here is the JSON key of field i there. A new switch
// must be added to both at the same position, or values would be stored under another switch's
// key.
const char* const kLayoutSwitchKeys[]
    = { "justify", "showVerseNumbers", "showHeadings", "showFootnotes", "redLetters", "showNoteMarkers" };

bool ReaderLayout::*const kLayoutSwitches[]
    = { &ReaderLayout::justify, &ReaderLayout::showVerseNumbers, &ReaderLayout::showHeadings,
          &ReaderLayout::showFootnotes, &ReaderLayout::redLetters, &ReaderLayout::showNoteMarkers };

// Keys that decode handles itself. Any other key is copied into extra, so a new setting belongs
// here as well, or it would be held twice.
const QStringList kKnownKeys = { QStringLiteral("appearance"), QStringLiteral("lightTheme"),
    QStringLiteral("darkTheme"), QStringLiteral("presetId"), QStringLiteral("layout"), QStringLiteral("customPresets"),
    QStringLiteral("showDeuterocanon") };

// Scales, rounds and scales back: 1.4501 with 2 decimals becomes 145.01, then 145, then 1.45.
// Halves round away from zero.
double roundTo(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// A null list means the caller does not want a report, which lets the same decoding serve both
// cases.
void note(QStringList* problems, const QString& text)
{
    if (problems)
        problems->append(text);
}

// Fills in only the five slider values. The font and switches stay at the layout's defaults, which
// does no harm because apply does not copy them from a built-in preset.
ReaderPreset makeBuiltIn(
    const char* id, const char* name, double size, double line, double para, double width, double margin)
{
    ReaderPreset preset;
    preset.id = QLatin1String(id);
    preset.name = QLatin1String(name);
    preset.layout.fontSize = size;
    preset.layout.lineHeight = line;
    preset.layout.paragraphSpacing = para;
    preset.layout.maxWidth = width;
    preset.layout.margin = margin;
    preset.builtIn = true;
    return preset;
}

// Stricter than the settings around it: one absent or mistyped key rejects the whole preset, where
// a faulty main layout only falls back field by field. Values out of range are accepted and
// clamped.
std::optional<ReaderPreset> decodePreset(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    if (!value.isObject() || !object.value(QLatin1String("id")).isString()
        || !object.value(QLatin1String("name")).isString() || !object.value(QLatin1String("builtIn")).isBool()
        || !object.value(QLatin1String("layout")).isObject()
        || !ReaderLayout::isComplete(object.value(QLatin1String("layout")).toObject()))
        return std::nullopt;
    ReaderPreset preset;
    preset.id = object.value(QLatin1String("id")).toString();
    preset.name = object.value(QLatin1String("name")).toString();
    preset.builtIn = object.value(QLatin1String("builtIn")).toBool();
    preset.layout = ReaderLayout::decode(object.value(QLatin1String("layout")).toObject(), nullptr, {}).clamped();
    return preset;
}

} // namespace

// One row for each numeric layout field, built on the first call and shared afterwards. A row ties
// the field to its JSON key, limits and decimals: lineHeight runs from 1.1 to 2.2 and is kept to 2
// decimals. A field added here is picked up by the loops over this list.
const QList<ReaderLayout::Slider>& ReaderLayout::sliders()
{
    static const QList<Slider> all = {
        { &ReaderLayout::fontSize, "fontSize", 12, 44, 1, 0 },
        { &ReaderLayout::lineHeight, "lineHeight", 1.1, 2.2, 0.05, 2 },
        { &ReaderLayout::paragraphSpacing, "paragraphSpacing", 0, 1.6, 0.05, 2 },
        { &ReaderLayout::maxWidth, "maxWidth", 24, 70, 1, 0 },
        { &ReaderLayout::margin, "margin", 8, 120, 2, 0 },
    };
    return all;
}

ReaderLayout ReaderLayout::rounded() const
{
    ReaderLayout out = *this;
    for (const Slider& slider : sliders())
        out.*slider.field = roundTo(out.*slider.field, slider.decimals);
    return out;
}

// Limits first and rounds afterwards. This cannot leave the range, because no limit in the table
// has more decimals than its slider keeps. A font size of 50 becomes 44, and a line height of
// 1.623 becomes 1.62.
ReaderLayout ReaderLayout::clamped() const
{
    ReaderLayout out = *this;
    for (const Slider& slider : sliders())
        out.*slider.field = std::clamp(out.*slider.field, slider.minimum, slider.maximum);
    return out.rounded();
}

// Writes the values as they are held, without clamping, under the same keys that decode reads.
QJsonObject ReaderLayout::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("fontFamily"), fontFamily);
    for (const Slider& slider : sliders())
        object.insert(QLatin1String(slider.key), this->*slider.field);
    for (size_t i = 0; i < std::size(kLayoutSwitches); ++i)
        object.insert(QLatin1String(kLayoutSwitchKeys[i]), this->*kLayoutSwitches[i]);
    return object;
}

// An absent or mistyped field keeps its default and adds its path, such as "layout.fontSize", to
// the problems. Ranges are not checked here, so callers that need them call clamped on the result.
ReaderLayout ReaderLayout::decode(const QJsonObject& object, QStringList* problems, const QString& where)
{
    ReaderLayout layout;
    const QJsonValue family = object.value(QLatin1String("fontFamily"));
    if (family.isString())
        layout.fontFamily = family.toString();
    else
        note(problems, where + QStringLiteral(".fontFamily"));
    for (const Slider& slider : sliders()) {
        const QJsonValue number = object.value(QLatin1String(slider.key));
        if (number.isDouble())
            layout.*slider.field = number.toDouble();
        else
            note(problems, where + QLatin1Char('.') + QLatin1String(slider.key));
    }
    for (size_t i = 0; i < std::size(kLayoutSwitches); ++i) {
        const QJsonValue value = object.value(QLatin1String(kLayoutSwitchKeys[i]));
        if (value.isBool())
            layout.*kLayoutSwitches[i] = value.toBool();
        else
            note(problems, where + QLatin1Char('.') + QLatin1String(kLayoutSwitchKeys[i]));
    }
    return layout;
}

// Decodes only to collect problems and discards the layout. Each key must be present with the
// right type, but a value out of range still counts as complete.
bool ReaderLayout::isComplete(const QJsonObject& object)
{
    QStringList problems;
    decode(object, &problems, {});
    return problems.isEmpty();
}

QJsonObject ReaderPreset::toJson() const
{
    return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("name"), name },
        { QStringLiteral("layout"), layout.toJson() }, { QStringLiteral("builtIn"), builtIn } };
}

// The numbers are font size, line height, paragraph spacing, width and margin. They must stay
// inside the slider limits, since apply copies them without clamping. The id is what presetId
// stores, so changing one would leave saved settings pointing at no preset.
const QList<ReaderPreset>& ReaderPreset::builtIns()
{
    static const QList<ReaderPreset> all = {
        makeBuiltIn("compact", "Compact", 15, 1.45, 0.45, 34, 16),
        makeBuiltIn("comfortable", "Comfortable", 18, 1.6, 0.6, 38, 32),
        makeBuiltIn("large", "Large", 21, 1.65, 0.6, 40, 40),
        makeBuiltIn("xlarge", "Extra Large", 25, 1.7, 0.7, 42, 48),
        makeBuiltIn("presentation", "Presentation", 34, 1.5, 0.8, 50, 64),
    };
    return all;
}

// A fixed appearance ignores the desktop's scheme; only the system mode leaves the switch and lets
// the scheme decide.
ReaderTheme ReaderSettings::theme(ColorScheme scheme) const
{
    switch (appearance) {
    case AppearanceMode::light:
        return lightTheme;
    case AppearanceMode::dark:
        return darkTheme;
    case AppearanceMode::system:
        break;
    }
    return scheme == ColorScheme::dark ? darkTheme : lightTheme;
}

// Uses the page script's own key names, which differ from the stored ones: lineHeight is saved as
// "lineHeight" but sent as "line". The theme is passed in already resolved, because the settings
// alone do not know the desktop's scheme.
QJsonObject ReaderSettings::jsSettings(ReaderTheme theme) const
{
    return QJsonObject {
        { QStringLiteral("theme"), ReaderAppearance::rawValue(theme) },
        { QStringLiteral("font"), layout.fontFamily },
        { QStringLiteral("size"), layout.fontSize },
        { QStringLiteral("line"), layout.lineHeight },
        { QStringLiteral("para"), layout.paragraphSpacing },
        { QStringLiteral("width"), layout.maxWidth },
        { QStringLiteral("margin"), layout.margin },
        { QStringLiteral("justify"), layout.justify },
        { QStringLiteral("verseNumbers"), layout.showVerseNumbers },
        { QStringLiteral("headings"), layout.showHeadings },
        { QStringLiteral("footnotes"), layout.showFootnotes },
        { QStringLiteral("redLetters"), layout.redLetters },
        { QStringLiteral("noteMarkers"), layout.showNoteMarkers },
    };
}

QList<ReaderPreset> ReaderSettings::allPresets() const
{
    // Built-in presets come first, so a search by id finds them before a custom preset with the
    // same id.
    return ReaderPreset::builtIns() + customPresets;
}

// An unknown id changes nothing. A custom preset replaces the whole layout, font and switches
// included, while a built-in one sets only the slider values and leaves the reader's font and
// switches alone.
void ReaderSettings::apply(const QString& id)
{
    const QList<ReaderPreset> presets = allPresets();
    const auto preset = std::find_if(presets.begin(), presets.end(), [&](const ReaderPreset& p) { return p.id == id; });
    if (preset == presets.end())
        return;
    presetId = id;
    if (!preset->builtIn) {
        layout = preset->layout;
        return;
    }
    for (const ReaderLayout::Slider& slider : ReaderLayout::sliders())
        layout.*slider.field = preset->layout.*slider.field;
}

// Saves the current layout under a trimmed name and returns the new id, or nullopt if the name is
// blank. It does not select the new preset; presetId stays as it was.
std::optional<QString> ReaderSettings::addCustomPreset(const QString& name)
{
    qsizetype first = 0;
    qsizetype last = name.size();
    // Only spaces and tabs are trimmed, and only at the ends: two spaces, "My set" and a tab give
    // "My set".
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (first < last && blank(name.at(first)))
        ++first;
    while (last > first && blank(name.at(last - 1)))
        --last;
    if (first == last)
        return std::nullopt;
    ReaderPreset preset;
    preset.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    preset.name = name.mid(first, last - first);
    preset.layout = layout;
    preset.builtIn = false;
    customPresets.append(preset);
    return preset.id;
}

void ReaderSettings::removeCustomPresets(const QString& id)
{
    // Removes each custom preset with this id. Built-in presets are kept in another list and
    // cannot be removed this way.
    customPresets.removeIf([&](const ReaderPreset& preset) { return preset.id == id; });
}

// With the comfortable preset, moving the font size from 18 to 19 forgets the preset, while moving
// paragraph spacing from 0.6 to 0.8 keeps it. Exact comparison works because apply copies the
// preset's values unchanged. An id that matches no preset is left alone.
void ReaderSettings::clearPresetIfModified()
{
    if (!presetId)
        return;
    const QList<ReaderPreset> presets = allPresets();
    const auto preset
        = std::find_if(presets.begin(), presets.end(), [&](const ReaderPreset& p) { return p.id == *presetId; });
    if (preset == presets.end())
        return;
    const ReaderLayout& kept = preset->layout;
    // Paragraph spacing, the font and the switches may change without leaving the preset.
    if (layout.fontSize != kept.fontSize || layout.lineHeight != kept.lineHeight || layout.maxWidth != kept.maxWidth
        || layout.margin != kept.margin)
        presetId.reset();
}

QJsonObject ReaderSettings::toJson() const
{
    // Starts from the unknown keys and then writes the known ones over them, so a known setting
    // wins if both hold the same key.
    QJsonObject object = extra;
    object.insert(QStringLiteral("appearance"), ReaderAppearance::rawValue(appearance));
    object.insert(QStringLiteral("lightTheme"), ReaderAppearance::rawValue(lightTheme));
    object.insert(QStringLiteral("darkTheme"), ReaderAppearance::rawValue(darkTheme));
    if (presetId)
        object.insert(QStringLiteral("presetId"), *presetId);
    else
        object.remove(QStringLiteral("presetId"));
    object.insert(QStringLiteral("layout"), layout.toJson());
    QJsonArray presets;
    for (const ReaderPreset& preset : customPresets)
        presets.append(preset.toJson());
    object.insert(QStringLiteral("customPresets"), presets);
    object.insert(QStringLiteral("showDeuterocanon"), showDeuterocanon);
    return object;
}

// Always returns usable settings. Faults are only noted in problems, and the fields concerned keep
// their defaults, so one bad value does not cost the reader the others.
ReaderSettings ReaderSettings::decode(const QJsonValue& value, QStringList* problems)
{
    ReaderSettings settings;
    if (!value.isObject()) {
        note(problems, QStringLiteral("not an object"));
        return settings;
    }
    const QJsonObject object = value.toObject();

    if (auto mode = ReaderAppearance::modeFromRawValue(object.value(QLatin1String("appearance")).toString()))
        settings.appearance = *mode;
    else
        note(problems, QStringLiteral("appearance"));
    for (const auto& [key, field] :
        { std::pair { "lightTheme", &settings.lightTheme }, { "darkTheme", &settings.darkTheme } }) {
        // The pairs tie each key to a pointer to its field, so both themes share this check and a
        // bad one does not affect the other.
        if (auto theme = ReaderAppearance::themeFromRawValue(object.value(QLatin1String(key)).toString()))
            *field = *theme;
        else
            note(problems, QLatin1String(key));
    }

    const QJsonValue presetId = object.value(QLatin1String("presetId"));
    if (presetId.isString())
        settings.presetId = presetId.toString();
    else if (presetId.isUndefined() || presetId.isNull())
        settings.presetId.reset();
    else
        note(problems, QStringLiteral("presetId"));

    const QJsonValue layout = object.value(QLatin1String("layout"));
    if (layout.isObject())
        settings.layout = ReaderLayout::decode(layout.toObject(), problems, QStringLiteral("layout"));
    else
        note(problems, QStringLiteral("layout"));
    // Stored values may lie outside the slider ranges, so they are limited before anything uses
    // them.
    settings.layout = settings.layout.clamped();

    const QJsonValue presets = object.value(QLatin1String("customPresets"));
    if (presets.isArray()) {
        const QJsonArray list = presets.toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            // A faulty preset is left out and noted by its place in the stored list, counted from
            // zero, as in "customPresets[2]"; the ones after it are still read.
            if (auto preset = decodePreset(list.at(i)))
                settings.customPresets.append(*preset);
            else
                note(problems, QStringLiteral("customPresets[%1]").arg(i));
        }
    } else {
        note(problems, QStringLiteral("customPresets"));
    }

    const QJsonValue deuterocanon = object.value(QLatin1String("showDeuterocanon"));
    if (deuterocanon.isBool())
        settings.showDeuterocanon = deuterocanon.toBool();
    else
        note(problems, QStringLiteral("showDeuterocanon"));

    // Keeps settings this code does not know, so that loading and saving does not erase them.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!kKnownKeys.contains(it.key()))
            settings.extra.insert(it.key(), it.value());
    }
    return settings;
}

// Fails only when the value is not an object at all. Faults inside the object are not reported to
// the caller; those fields take their defaults as in decode.
Result<ReaderSettings> ReaderSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return fail(QStringLiteral("The reader settings are not an object."));
    return decode(value);
}
