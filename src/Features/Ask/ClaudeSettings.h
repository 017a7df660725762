#pragma once

#include "Core/Support/JsonText.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The assistant settings, stored as the setting row "claude.settings".
struct ClaudeSettings
{
    QString preset = QStringLiteral("lcms");
    QString userAdditions;
    QString model;
    QString cliPath;
    std::optional<QString> provider; // "claudeCode" or "openRouter"; absent means the automatic choice
    QString openRouterModel = QStringLiteral("auto");
    std::optional<QJsonObject> autoModel; // the last automatic model decision, kept as stored
    bool claudeSwitchNoteDone = false;
    QStringList openRouterSavedModels;
    bool openRouterWebSearch = false;
    bool showCost = true;

    QJsonObject toJson() const;
    // Every key may be missing; a wrong type fails the whole decode except for the keys that fall back
    // (preset, provider, autoModel).
    static Result<ClaudeSettings> fromJson(const QJsonValue& value);

    bool operator==(const ClaudeSettings&) const = default;
};

template <> struct JsonCodec<ClaudeSettings>
{
    static QJsonValue encode(const ClaudeSettings& v) { return v.toJson(); }
    static Result<ClaudeSettings> decode(const QJsonValue& v) { return ClaudeSettings::fromJson(v); }
};
