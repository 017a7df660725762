#pragma once

#include "Core/Support/JsonText.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// How scripture is presented. The typography and the user's presets are kept as the JSON objects they are
// stored as, so a row written by a newer build survives a round trip.
struct ReaderSettings
{
    QString appearance = QStringLiteral("system");
    QString lightTheme = QStringLiteral("light");
    QString darkTheme = QStringLiteral("dark");
    std::optional<QString> presetId = QStringLiteral("comfortable");
    QJsonObject layout = defaultLayout();
    QJsonArray customPresets;
    bool showDeuterocanon = true;
    // Top-level keys this build does not know, written back unchanged.
    QJsonObject extra;

    // The layout of the built-in preset "comfortable".
    static QJsonObject defaultLayout();

    QJsonObject toJson() const;
    // Fails when a key other than "presetId" is missing, has the wrong type or names an unknown value.
    static Result<ReaderSettings> fromJson(const QJsonValue& value);

    bool operator==(const ReaderSettings&) const = default;
};

template <> struct JsonCodec<ReaderSettings>
{
    static QJsonValue encode(const ReaderSettings& v) { return v.toJson(); }
    static Result<ReaderSettings> decode(const QJsonValue& v) { return ReaderSettings::fromJson(v); }
};
