#include "Features/Navigator/SymbolIcon.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace {

struct Symbol
{
    QString themeName;
    QString glyph;
};

const QHash<QString, Symbol>& symbols()
{
    static const QHash<QString, Symbol> table {
        { QStringLiteral("star.fill"), { QStringLiteral("starred"), QStringLiteral("\u2605") } },
        { QStringLiteral("star"), { QStringLiteral("non-starred"), QStringLiteral("\u2606") } },
        { QStringLiteral("clock"), { QStringLiteral("document-open-recent"), QStringLiteral("\u25F7") } },
        { QStringLiteral("note.text"), { QStringLiteral("accessories-text-editor"), QStringLiteral("\u270E") } },
        { QStringLiteral("text.book.closed"), { QStringLiteral("accessories-dictionary"), QStringLiteral("\u25A4") } },
        { QStringLiteral("book.pages"), { QStringLiteral("x-office-document"), QStringLiteral("\u2637") } },
        { QStringLiteral("books.vertical"), { QStringLiteral("folder-documents"), QStringLiteral("\u2016") } },
        { QStringLiteral("magnifyingglass"), { QStringLiteral("edit-find"), QStringLiteral("\u2315") } },
        { QStringLiteral("exclamationmark.triangle"), { QStringLiteral("dialog-warning"), QStringLiteral("\u26A0") } },
    };
    return table;
}

QPixmap glyphPixmap(const QString& glyph, const QColor& color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font;
    font.setPixelSize(int(size * 0.85));
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
    return pixmap;
}

} // namespace

QIcon SymbolIcon::icon(const QString& symbolName, const QColor& color)
{
    const auto found = symbols().constFind(symbolName);
    if (found == symbols().constEnd())
        return {};
    if (QIcon::hasThemeIcon(found->themeName))
        return QIcon::fromTheme(found->themeName);
    QIcon icon;
    for (int size : { 16, 32, 48 })
        icon.addPixmap(glyphPixmap(found->glyph, color, size));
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
