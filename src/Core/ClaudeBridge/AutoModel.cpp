/*
 * Picks a model automatically by estimated cost and stores the decision as JSON. decide() is the
 * entry: candidates() narrows the list to the newest qualifying model of each family,
 * typicalCost() prices those, and the cheapest wins. The previous decision matters only for ties,
 * where it keeps the choice from switching. The decision also records the models that were
 * compared and their costs.
 */
#include "Core/ClaudeBridge/AutoModel.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace {

constexpr qint64 kMinimumContext = 64'000;
// Costs are sums of floating-point products, so equal prices may differ in the last digits; a
// smaller gap than this counts as a tie.
constexpr double kTieTolerance = 1e-12;

// Plain string order by Unicode code point (UTF-16 order differs above the surrogates).
bool codePointLess(const QString& a, const QString& b)
{
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

// The optional fields are tested before they are read, so a model with an unknown context length
// or price is out. A price of zero qualifies, a negative one does not, and a context of exactly
// the minimum is enough.
bool qualifies(const OpenRouterModel& model, AutoModel::Family family)
{
    return AutoModel::family(model.id) == family && model.acceptsImages && model.contextLength
        && *model.contextLength >= kMinimumContext && model.promptPrice && model.completionPrice
        && *model.promptPrice >= 0 && *model.completionPrice >= 0;
}

Result<QString> requiredString(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return fail(QStringLiteral("The automatic model decision lacks ") + QLatin1String(key) + QLatin1Char('.'));
    return value.toString();
}

Result<double> requiredNumber(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return fail(QStringLiteral("The automatic model decision lacks ") + QLatin1String(key) + QLatin1Char('.'));
    return value.toDouble();
}

} // namespace

size_t qHash(const AutoModelDecision::Candidate& candidate, size_t seed)
{
    return qHashMulti(seed, candidate.id, candidate.name, candidate.estimatedCost);
}

size_t qHash(const AutoModelDecision& decision, size_t seed)
{
    // The time is hashed as an instant, so the same moment expressed in two time zones gives the
    // same hash.
    seed = qHashMulti(seed, decision.modelId, decision.modelName, decision.decidedAt.toMSecsSinceEpoch());
    return qHashRange(decision.candidates.begin(), decision.candidates.end(), seed);
}

QJsonValue JsonCodec<AutoModelDecision>::encode(const AutoModelDecision& decision)
{
    QJsonArray candidates;
    for (const auto& candidate : decision.candidates) {
        candidates.append(QJsonObject { { QStringLiteral("id"), candidate.id },
            { QStringLiteral("name"), candidate.name }, { QStringLiteral("estimatedCost"), candidate.estimatedCost } });
    }
    return QJsonObject { { QStringLiteral("modelId"), decision.modelId },
        { QStringLiteral("modelName"), decision.modelName },
        { QStringLiteral("decidedAt"), JsonText::dateToReferenceSeconds(decision.decidedAt) },
        { QStringLiteral("candidates"), candidates } };
}

Result<AutoModelDecision> JsonCodec<AutoModelDecision>::decode(const QJsonValue& value)
{
    if (!value.isObject())
        return fail(QStringLiteral("The automatic model decision is not an object."));
    const QJsonObject object = value.toObject();
    AutoModelDecision decision;
    auto modelId = requiredString(object, "modelId");
    auto modelName = requiredString(object, "modelName");
    auto decidedAt = requiredNumber(object, "decidedAt");
    // All three fields are read first, then the earliest failure in this order is reported. The
    // results may be dereferenced only after this loop.
    for (const Error* error : { modelId ? nullptr : &modelId.error(), modelName ? nullptr : &modelName.error(),
             decidedAt ? nullptr : &decidedAt.error() }) {
        if (error)
            return fail(*error);
    }
    decision.modelId = *modelId;
    decision.modelName = *modelName;
    decision.decidedAt = JsonText::dateFromReferenceSeconds(*decidedAt);
    // The list must be present but may be empty; one incomplete entry rejects the whole decision.
    const QJsonValue candidates = object.value(QLatin1String("candidates"));
    if (!candidates.isArray())
        return fail(QStringLiteral("The automatic model decision lacks candidates."));
    for (const QJsonValue& item : candidates.toArray()) {
        if (!item.isObject())
            return fail(QStringLiteral("A candidate of the automatic model decision is not an object."));
        const QJsonObject candidate = item.toObject();
        auto id = requiredString(candidate, "id");
        auto name = requiredString(candidate, "name");
        auto cost = requiredNumber(candidate, "estimatedCost");
        if (!id || !name || !cost)
            return fail(QStringLiteral("A candidate of the automatic model decision is incomplete."));
        decision.candidates.append({ *id, *name, *cost });
    }
    return decision;
}

// Blank text counts as automatic, so an unset model id needs no special handling. The word itself
// is matched in lower case only.
bool AutoModel::isAuto(const QString& modelId)
{
    const QString trimmed = modelId.trimmed();
    return trimmed.isEmpty() || trimmed == QLatin1String("auto");
}

// Sorts a model id into a family by its spelling, ignoring case; an id that fits neither is not
// considered for the automatic choice.
std::optional<AutoModel::Family> AutoModel::family(const QString& modelId)
{
    const QString id = modelId.toLower();
    // Runs before the family tests, because an id such as "openai/gpt-4o-mini:free" or
    // "anthropic/claude-3-haiku:beta" carries a family's name and must still be left out.
    for (const char* excluded : { ":", "search", "preview", "online", "audio", "realtime", "codex" }) {
        if (id.contains(QLatin1String(excluded)))
            return std::nullopt;
    }
    static const QString gptPrefix = QStringLiteral("openai/gpt-");
    static const QString miniSuffix = QStringLiteral("-mini");
    // The length test demands something between prefix and suffix. "openai/gpt-mini" passes both
    // text tests by sharing one hyphen, but its 15 characters are not more than 11 + 5.
    if (id.startsWith(gptPrefix) && id.endsWith(miniSuffix) && id.size() > gptPrefix.size() + miniSuffix.size())
        return Family::gptMini;
    if (id.startsWith(QLatin1String("anthropic/claude-haiku-")))
        return Family::claudeHaiku;
    // Catches ids with the version before the family word: "anthropic/claude-3-haiku" leaves
    // "3-haiku", which contains "-haiku".
    static const QString claudePrefix = QStringLiteral("anthropic/claude-");
    if (id.startsWith(claudePrefix) && id.mid(claudePrefix.size()).contains(QLatin1String("-haiku")))
        return Family::claudeHaiku;
    return std::nullopt;
}

// Returns at most one model per family, gptMini first. decide() relies on that order when costs
// tie and there is no earlier choice among them.
QList<OpenRouterModel> AutoModel::candidates(const QList<OpenRouterModel>& models)
{
    QList<OpenRouterModel> result;
    for (const Family family : { Family::gptMini, Family::claudeHaiku }) {
        // Points into the caller's list, which stays unchanged during the search; the winner is
        // copied into the result.
        const OpenRouterModel* newest = nullptr;
        for (const OpenRouterModel& model : models) {
            if (!qualifies(model, family))
                continue;
            if (!newest) {
                newest = &model;
                continue;
            }
            // A model without a creation time counts as 0 and loses to one with a later time. At
            // equal times the greater id wins, so the outcome does not hang on the order of the
            // list.
            const double created = model.created.value_or(0);
            const double best = newest->created.value_or(0);
            if (created > best || (created == best && codePointLess(newest->id, model.id)))
                newest = &model;
        }
        if (newest)
            result.append(*newest);
    }
    return result;
}

// Weights the prompt price by 8000 and the completion price by 1500, then divides by a million.
// Prices of 1 and 5 give (8000 + 7500) / 1,000,000 = 0.0155.
std::optional<double> AutoModel::typicalCost(const OpenRouterModel& model)
{
    if (!model.promptPrice || !model.completionPrice || *model.promptPrice < 0 || *model.completionPrice < 0)
        return std::nullopt;
    return (*model.promptPrice * 8000.0 + *model.completionPrice * 1500.0) / 1'000'000.0;
}

// Without a qualifying model there is no decision, even if current holds one; it is for the caller
// to choose what happens then.
std::optional<AutoModelDecision> AutoModel::decide(
    const QList<OpenRouterModel>& models, const std::optional<AutoModelDecision>& current, const QDateTime& now)
{
    QList<std::pair<OpenRouterModel, double>> weighed;
    for (const OpenRouterModel& model : candidates(models)) {
        if (const auto cost = typicalCost(model))
            weighed.append({ model, *cost });
    }
    if (weighed.isEmpty())
        return std::nullopt;
    double lowest = weighed.first().second;
    for (const auto& entry : weighed)
        lowest = std::min(lowest, entry.second);
    // Cannot stay null: the list is not empty, and the entry with the lowest cost always passes
    // the tie test.
    const std::pair<OpenRouterModel, double>* chosen = nullptr;
    for (const auto& entry : weighed) {
        if (std::fabs(entry.second - lowest) >= kTieTolerance)
            continue;
        if (!chosen)
            chosen = &entry;
        // The first tied entry is only provisional; if the current model is among the tied ones it
        // replaces that entry and ends the search. A current model that costs more gets no
        // preference.
        if (current && entry.first.id == current->modelId) {
            chosen = &entry;
            break;
        }
    }
    // The time is now even when the same model is kept, so the decision shows when it was last
    // confirmed.
    AutoModelDecision decision { chosen->first.id, chosen->first.name, now, {} };
    // Records the losing models too, in family order rather than by cost.
    for (const auto& [model, cost] : weighed)
        decision.candidates.append({ model.id, model.name, cost });
    return decision;
}
