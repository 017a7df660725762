#pragma once

#include <QList>
#include <QString>

#include <optional>

// One model of the OpenRouter catalogue. Prices are US dollars per million tokens; a negative price stands
// for variable pricing.
struct OpenRouterModel
{
    QString id;
    QString name;
    std::optional<qint64> contextLength;
    std::optional<double> promptPrice;
    std::optional<double> completionPrice;
    bool acceptsImages = false;
    std::optional<double> created;

    // "" without both prices, "Variable pricing", "Free", or "$3.00 in / $15.00 out per M tokens" whatever
    // the locale.
    QString priceLabel() const;

    bool operator==(const OpenRouterModel&) const = default;
};

size_t qHash(const OpenRouterModel& model, size_t seed = 0);
