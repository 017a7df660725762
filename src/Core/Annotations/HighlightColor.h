#pragma once

#include <QList>
#include <QString>

#include <optional>

// The five highlight colours; a colour is stored and coded as its raw value, the case name.
enum class HighlightColor { yellow, green, blue, pink, purple };

namespace HighlightColors {
// In the order menus and filters offer them.
const QList<HighlightColor>& all();
QString rawValue(HighlightColor color);
// Exactly one of the five raw values (case-sensitive); nothing for any other text.
std::optional<HighlightColor> fromRawValue(QStringView text);
} // namespace HighlightColors
