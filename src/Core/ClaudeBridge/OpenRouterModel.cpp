/*
 * Builds a model's price text and a hash over the same fields that equality compares, so that
 * equal models hash alike.
 */
#include "Core/ClaudeBridge/OpenRouterModel.h"

#include "Core/Support/NumberText.h"

#include <QHashFunctions>

QString OpenRouterModel::priceLabel() const
{
    if (!promptPrice || !completionPrice)
        return QString();
    // One negative price is enough: -1 and 0 give "Variable pricing", whereas "Free" needs both to
    // be zero.
    if (*promptPrice < 0 || *completionPrice < 0)
        return QStringLiteral("Variable pricing");
    if (*promptPrice == 0 && *completionPrice == 0)
        return QStringLiteral("Free");
    return QStringLiteral("$") + NumberText::fixed(*promptPrice, 2) + QStringLiteral(" in / $")
        + NumberText::fixed(*completionPrice, 2) + QStringLiteral(" out per M tokens");
}

size_t qHash(const OpenRouterModel& model, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, model.id);
    seed = combine(seed, model.name);
    // An absent value hashes as -1; a clash with a real -1 is harmless because equality still
    // separates them.
    seed = combine(seed, model.contextLength.value_or(-1));
    seed = combine(seed, model.promptPrice.value_or(-0.5));
    seed = combine(seed, model.completionPrice.value_or(-0.5));
    seed = combine(seed, model.acceptsImages);
    return combine(seed, model.created.value_or(-0.5));
}
