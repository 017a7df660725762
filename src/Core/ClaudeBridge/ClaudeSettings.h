#pragma once

#include "Core/ClaudeBridge/AIProvider.h"
#include "Core/ClaudeBridge/AutoModel.h"
#include "Core/Support/JsonText.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The perspective the assistant answers from; each names an instruction file resources/claude/<raw value>.md.
enum class ClaudePreset { lcms, anglican, catholic, orthodox, baptist, pentecostal, neutral };

namespace ClaudePresets {
QList<ClaudePreset> all();
QString rawValue(ClaudePreset preset);
std::optional<ClaudePreset> fromRawValue(const QString& text);
// "Lutheran (LCMS)", "Anglican", …
QString title(ClaudePreset preset);
} // namespace ClaudePresets

// Every setting of the assistant, stored as the setting row "claude.settings".
struct ClaudeSettings
{
    ClaudePreset preset = ClaudePreset::lcms;
    QString userAdditions;
    QString model; // handed to the Claude Code tool; empty lets the tool choose
    QString cliPath;
    std::optional<AIProvider> provider; // absent means the automatic choice
    QString openRouterModel = QStringLiteral("auto");
    std::optional<AutoModelDecision> autoModel;
    bool claudeSwitchNoteDone = false;
    QStringList openRouterSavedModels; // in the order each was first chosen
    bool openRouterWebSearch = false;
    bool showCost = true;

    // Takes a typed or picked OpenRouter model id: blanks change nothing, an automatic id sets "auto", any
    // other id is used trimmed and remembered once.
    void chooseOpenRouterModel(const QString& modelId);

    QJsonObject toJson() const;
    // Every key may be missing and null counts as missing. preset, provider and autoModel fall back when they
    // hold something unusable; a wrong type anywhere else fails the whole decode.
    static Result<ClaudeSettings> fromJson(const QJsonValue& value);

    bool operator==(const ClaudeSettings&) const = default;
};

size_t qHash(const ClaudeSettings& settings, size_t seed = 0);

template <> struct JsonCodec<ClaudeSettings>
{
    static QJsonValue encode(const ClaudeSettings& v) { return v.toJson(); }
    static Result<ClaudeSettings> decode(const QJsonValue& v) { return ClaudeSettings::fromJson(v); }
};
