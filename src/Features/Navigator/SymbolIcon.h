#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The few symbols the navigation and search views show, named as the design names them ("star.fill",
// "clock", "note.text", ...). The icon theme's picture is used when the theme has one; otherwise a glyph of
// the system font stands in, so every row keeps its mark on a bare desktop too.
namespace SymbolIcon {
QIcon icon(const QString& symbolName, const QColor& color);
// A filled circle, the mark of a highlight.
QIcon dot(const QColor& color, int diameter = 9);
} // namespace SymbolIcon
