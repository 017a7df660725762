#include "Features/Navigator/SymbolIcon.h"

#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace {

constexpr int kSizes[] = { 16, 18, 24, 32, 48 };

void addTinted(QIcon& icon, const QString& name, const QColor& color, QIcon::Mode mode)
{
    for (int size : kSizes) {
        const QPixmap pixmap = SymbolIcon::pixmap(name, size, color);
        if (!pixmap.isNull())
            icon.addPixmap(pixmap, mode);
    }
}

} // namespace

QIcon SymbolIcon::icon(const QString& symbolName, const QColor& color)
{
    QIcon icon;
    addTinted(icon, symbolName, color, QIcon::Normal);
    return icon;
}

QIcon SymbolIcon::paletteIcon(const QString& symbolName, const QPalette& palette)
{
    QIcon icon;
    addTinted(icon, symbolName, palette.color(QPalette::Active, QPalette::WindowText), QIcon::Normal);
    addTinted(icon, symbolName, palette.color(QPalette::Disabled, QPalette::WindowText), QIcon::Disabled);
    return icon;
}

QIcon SymbolIcon::dot(const QColor& color, int diameter)
{
    // A circle of the given size centred in a 16-point icon, so rows keep their text aligned.
    constexpr int kIcon = 16;
    QPixmap pixmap(kIcon * 2, kIcon * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const qreal inset = (kIcon - diameter) / 2.0;
    painter.drawEllipse(QRectF(inset, inset, diameter, diameter));
    return QIcon(pixmap);
}
