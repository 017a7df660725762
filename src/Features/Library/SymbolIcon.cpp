/*
 * Rasterises a bundled SVG symbol at the number of device pixels it will cover and recolours it by
 * compositing, and supplies tints that can be passed in for that. Nothing is cached here, so a
 * repeated request reads and renders the image again.
 */
#include "Features/Library/SymbolIcon.h"

#include "Core/Support/BundleResources.h"
#include "Features/Controls/SecondaryText.h"

#include <QImageReader>
#include <QPainter>
#include <QPalette>

#include <cmath>

QPixmap SymbolIcon::pixmap(const QString& name, int size, const QColor& tint, qreal devicePixelRatio)
{
    // Rounding up keeps the image from falling short of its logical size: 15 at a ratio of 1.25 is
    // 18.75, so 19 pixels.
    const int pixels = int(std::ceil(size * devicePixelRatio));
    QImageReader reader(BundleResources::path(QStringLiteral("icons/symbols/") + name + QStringLiteral(".svg")));
    reader.setScaledSize(QSize(pixels, pixels));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The images are black on transparent: keep their shape, take the tint's colour.
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    painter.end();
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QColor SymbolIcon::green()
{
    return QColor(0x28, 0xa7, 0x45);
}

QColor SymbolIcon::orange()
{
    return QColor(0xe8, 0x7b, 0x00);
}

QColor SymbolIcon::secondary(const QPalette& palette)
{
    return SecondaryText::color(palette, QPalette::WindowText);
}
