#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QPalette;

// The system symbols the library views show, drawn from the bundled SVG images named after them
// (resources/icons/symbols/<name>.svg) and tinted with one colour.
namespace SymbolIcon {
// A square image of `size` device-independent pixels; empty when the image is missing.
QPixmap pixmap(const QString& name, int size, const QColor& tint, qreal devicePixelRatio = 1.0);

// The tints the views use beside the palette's accent.
QColor green();
QColor orange();
// Text and symbols of lesser weight.
QColor secondary(const QPalette& palette);
} // namespace SymbolIcon
