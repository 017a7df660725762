#pragma once

#include "Features/Library/SymbolIcon.h"

#include <QColor>
#include <QIcon>
#include <QString>

class QPalette;

// Icons of the system symbols the views name ("star.fill", "clock", "chevron.backward", ...), drawn from the
// bundled SVG images named after them and tinted, so each symbol looks the same on every desktop and two
// symbols never share a picture.
namespace SymbolIcon {
// The symbol in one colour, at the sizes views ask for; empty when no image has that name.
QIcon icon(const QString& symbolName, const QColor& color);
// The symbol tinted for `palette`: its window text, dimmed as the palette dims disabled text.
QIcon paletteIcon(const QString& symbolName, const QPalette& palette);
// A filled circle, the mark of a highlight.
QIcon dot(const QColor& color, int diameter = 9);
} // namespace SymbolIcon
