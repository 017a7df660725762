#pragma once

#include "Core/ClaudeBridge/OpenRouterModel.h"
#include "Core/Support/JsonText.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A choice of OpenRouter model made by the application, kept in the assistant settings.
struct AutoModelDecision
{
    struct Candidate
    {
        QString id;
        QString name;
        double estimatedCost = 0; // US dollars for one typical question
        bool operator==(const Candidate&) const = default;
    };

    QString modelId;
    QString modelName;
    QDateTime decidedAt;
    QList<Candidate> candidates; // in family order

    bool operator==(const AutoModelDecision&) const = default;
};

size_t qHash(const AutoModelDecision::Candidate& candidate, size_t seed = 0);
size_t qHash(const AutoModelDecision& decision, size_t seed = 0);

// Every key is written and every key is required; decidedAt is seconds since 2001-01-01 UTC.
template <> struct JsonCodec<AutoModelDecision>
{
    static QJsonValue encode(const AutoModelDecision& decision);
    static Result<AutoModelDecision> decode(const QJsonValue& value);
};

// The rules of the automatic model choice: the cheaper of the newest GPT mini and Claude Haiku models that
// take images and a long context. Pure functions.
namespace AutoModel {
enum class Family { gptMini, claudeHaiku };

// The OpenRouter id sent while no decision has been made, and its display name.
inline constexpr const char* kFallbackModelId = "openai/gpt-5-mini";
inline constexpr const char* kFallbackModelName = "GPT-5 Mini";

// An id that is blank, or exactly "auto" once trimmed, means the automatic choice.
bool isAuto(const QString& modelId);
std::optional<Family> family(const QString& modelId);
// At most one model per family, gptMini first.
QList<OpenRouterModel> candidates(const QList<OpenRouterModel>& models);
// Dollars for 8,000 prompt and 1,500 answer tokens; absent without both prices or with a negative one.
std::optional<double> typicalCost(const OpenRouterModel& model);
std::optional<AutoModelDecision> decide(
    const QList<OpenRouterModel>& models, const std::optional<AutoModelDecision>& current, const QDateTime& now);
} // namespace AutoModel
