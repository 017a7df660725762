#pragma once

#include "Core/Support/JsonText.h"
#include "Features/Reader/ReaderTheme.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The typography of the reader page.
struct ReaderLayout
{
    QString fontFamily = ReaderAppearance::rawValue(ReaderFont::newYork);
    double fontSize = 18; // points
    double lineHeight = 1.6; // multiple of the font size
    double paragraphSpacing = 0.6; // em
    double maxWidth = 38; // em
    double margin = 32; // CSS pixels
    bool justify = false;
    bool showVerseNumbers = true;
    bool showHeadings = true;
    bool showFootnotes = true;
    bool redLetters = true;
    bool showNoteMarkers = true;

    // One numeric field with the range and step of its slider.
    struct Slider
    {
        double ReaderLayout::*field;
        const char* key;
        double minimum;
        double maximum;
        double step;
        int decimals; // of the step
    };
    static const QList<Slider>& sliders();

    // Each number rounded to its step's decimals, so stepped values compare exactly with preset numbers.
    ReaderLayout rounded() const;
    // Each number brought into its slider's range, then rounded.
    ReaderLayout clamped() const;

    QJsonObject toJson() const;
    // Every key is read on its own: a missing or mistyped one keeps its default and is named in problems.
    static ReaderLayout decode(const QJsonObject& object, QStringList* problems, const QString& where);
    // True when every key is present with the right type.
    static bool isComplete(const QJsonObject& object);

    friend bool operator==(const ReaderLayout&, const ReaderLayout&) = default;
};

// A named layout: one of the built-ins or one the user saved.
struct ReaderPreset
{
    QString id;
    QString name;
    ReaderLayout layout;
    bool builtIn = false;

    QJsonObject toJson() const;

    static const QList<ReaderPreset>& builtIns();

    friend bool operator==(const ReaderPreset&, const ReaderPreset&) = default;
};

// How scripture is presented: one plain value, held by the ReaderSettingsStore.
struct ReaderSettings
{
    AppearanceMode appearance = AppearanceMode::system;
    ReaderTheme lightTheme = ReaderTheme::light;
    ReaderTheme darkTheme = ReaderTheme::dark;
    std::optional<QString> presetId = QStringLiteral("comfortable"); // absent: a custom layout
    ReaderLayout layout;
    QList<ReaderPreset> customPresets;
    bool showDeuterocanon = true;
    // Top-level keys this build does not know, written back unchanged.
    QJsonObject extra;

    // The theme in force for the platform's colour scheme.
    ReaderTheme theme(ColorScheme scheme) const;
    // The argument of the reader page's applySettings call.
    QJsonObject jsSettings(ReaderTheme theme) const;
    // The built-ins, then the custom presets in stored order.
    QList<ReaderPreset> allPresets() const;
    // Selects the first preset with the id: a built-in sets only the five numbers, a custom one the whole layout.
    void apply(const QString& presetId);
    // Appends a preset of the current layout under a new UUID, named with the name's surrounding spaces and tabs
    // removed; nothing for a name that is empty then. Gives the new id.
    std::optional<QString> addCustomPreset(const QString& name);
    // Removes every custom preset with the id; presetId and the layout stay.
    void removeCustomPresets(const QString& id);
    // Drops presetId once size, line height, width or margin differ from the preset's.
    void clearPresetIfModified();

    // The layout of "comfortable".
    static ReaderLayout defaultLayout() { return ReaderLayout(); }

    QJsonObject toJson() const;
    // Reads field by field: every readable field and every valid custom preset is kept, anything else keeps its
    // default and is named in problems. Unknown themes fall back to the default, numbers are clamped to their
    // sliders' ranges.
    static ReaderSettings decode(const QJsonValue& value, QStringList* problems = nullptr);
    // Fails only when the value is not an object.
    static Result<ReaderSettings> fromJson(const QJsonValue& value);

    friend bool operator==(const ReaderSettings&, const ReaderSettings&) = default;
};

template <> struct JsonCodec<ReaderSettings>
{
    static QJsonValue encode(const ReaderSettings& v) { return v.toJson(); }
    static Result<ReaderSettings> decode(const QJsonValue& v) { return ReaderSettings::fromJson(v); }
};
