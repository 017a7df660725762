/*
 * Builds icons that render a named symbol on demand through a custom icon engine, plus a plain dot
 * drawn straight into a pixmap. The engine holds the name and colours, and each requested size is
 * rendered once and then served from its own cache. Colours are fixed when the icon is made, so
 * after a palette change the caller has to ask for a new icon.
 */
#include "Features/Navigator/SymbolIcon.h"

#include "Core/Support/BundleResources.h"

#include <QApplication>
#include <QFileInfo>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <optional>

namespace {

constexpr int kSizes[] = { 16, 18, 24, 32, 48 };

// Draws the symbol when a size is first asked for, not every size up front: a window names dozens of symbols
// at start-up and shows each at one size.
class TintedSymbolEngine final : public QIconEngine
{
public:
    TintedSymbolEngine(QString name, QColor normal, std::optional<QColor> disabled)
        : m_name(std::move(name))
        , m_normal(std::move(normal))
        , m_disabled(std::move(disabled))
    {
    }

    // Asks for device pixels and shows them at logical size: a 20 by 16 rectangle at ratio 2
    // requests a side of 32, which appears as 16 by 16, shifted 2 to the right to sit centred.
    // Setting the ratio detaches this copy, so the cached pixmap is untouched.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap image = pixmap(rect.size() * ratio, mode, state);
        image.setDevicePixelRatio(ratio);
        const QSize shown = image.size() / ratio;
        painter->drawPixmap(
            QRect(rect.topLeft() + QPoint((rect.width() - shown.width()) / 2, (rect.height() - shown.height()) / 2),
                shown),
            image);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        if (side <= 0)
            return {};
        // Active and selected states look as the normal one; disabled is dimmed.
        const bool dimmed = mode == QIcon::Disabled;
        // The lowest bit holds the dimmed flag and the rest the side, so 16 gives 32 when normal
        // and 33 when disabled, and no two combinations collide.
        const quint64 key = quint64(side) << 1 | quint64(dimmed);
        if (const auto found = m_drawn.constFind(key); found != m_drawn.constEnd())
            return *found;
        QPixmap drawn;
        if (dimmed && m_disabled) {
            drawn = SymbolIcon::pixmap(m_name, side, *m_disabled);
        } else {
            drawn = SymbolIcon::pixmap(m_name, side, m_normal);
            // Without a disabled colour of its own, the normal picture is greyed by the
            // application's style, which needs a palette to work from.
            if (dimmed && !drawn.isNull()) {
                QStyleOption option;
                option.palette = QApplication::palette();
                drawn = QApplication::style()->generatedIconPixmap(QIcon::Disabled, drawn, &option);
            }
        }
        m_drawn.insert(key, drawn);
        return drawn;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int size : kSizes)
            sizes.append(QSize(size, size));
        return sizes;
    }

    QIconEngine* clone() const override { return new TintedSymbolEngine(*this); }
    QString key() const override { return QStringLiteral("TintedSymbolEngine"); }
    bool isNull() override { return false; }

private:
    QString m_name;
    QColor m_normal;
    std::optional<QColor> m_disabled;
    QHash<quint64, QPixmap> m_drawn;
};

// Checks for the image first, because the engine always reports itself as not null; callers can
// thus test the returned icon to learn whether the symbol exists. The QIcon takes ownership of the
// engine.
QIcon tinted(const QString& name, const QColor& normal, std::optional<QColor> disabled)
{
    if (!QFileInfo::exists(BundleResources::path(QStringLiteral("icons/symbols/") + name + QStringLiteral(".svg"))))
        return {};
    return QIcon(new TintedSymbolEngine(name, normal, std::move(disabled)));
}

} // namespace

QIcon SymbolIcon::icon(const QString& symbolName, const QColor& color)
{
    return tinted(symbolName, color, std::nullopt);
}

QIcon SymbolIcon::paletteIcon(const QString& symbolName, const QPalette& palette)
{
    return tinted(symbolName, palette.color(QPalette::Active, QPalette::WindowText),
        palette.color(QPalette::Disabled, QPalette::WindowText));
}

// The pixmap is 32 pixels wide at ratio 2, so drawing uses 16-unit coordinates: a diameter of 9
// gives an inset of 3.5 on each side.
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
