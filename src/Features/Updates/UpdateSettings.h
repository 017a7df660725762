#pragma once

#include "Core/Support/JsonText.h"
#include "Core/Support/Result.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// The stored update preferences and what the last check and download found: the setting row "updates.settings".
struct UpdateSettings
{
    static constexpr const char* kSettingKey = "updates.settings";

    bool autoCheck = true;
    bool autoDownload = true;
    std::optional<QString> skipped; // version key of the release the user skipped
    std::optional<QDateTime> lastCheck;
    std::optional<QString> lastResult;
    std::optional<QString> failedKey; // version key whose download failed last
    qint64 failedCount = 0; // failures of failedKey in a row
    std::optional<QString> lastRunVersion;

    bool operator==(const UpdateSettings&) const = default;

    // Absent optional fields have no key; lastCheck is seconds since 2001-01-01 UTC.
    QJsonObject toJson() const;
    // Missing or null keys read as their defaults; a key of the wrong JSON type refuses the whole row.
    static Result<UpdateSettings> fromJson(const QJsonValue& value);
};

template <> struct JsonCodec<UpdateSettings>
{
    static QJsonValue encode(const UpdateSettings& v) { return v.toJson(); }
    static Result<UpdateSettings> decode(const QJsonValue& v) { return UpdateSettings::fromJson(v); }
};
