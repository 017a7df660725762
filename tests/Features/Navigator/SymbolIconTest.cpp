/*
 * Renders symbol icons to images and reads the pixels back, so the expectations are stated as
 * colours, sizes and differences rather than as stored reference pictures. The first test runs a
 * list of names through one tint, the second compares the normal and disabled modes of a palette
 * icon, and the third compares direct painting with a requested pixmap. Each test builds its own
 * icons, so they share no state and can run in any order.
 */
#include "Features/Navigator/SymbolIcon.h"

#include <QImage>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

// Every system symbol the windows name has a bundled image of its own, drawn in the colour asked for.
TEST(SymbolIcon, EverySymbolTheViewsNameIsBundledAndDistinct)
{
    // A symbol added here must be listed once only: a repeated name would render the same pixels
    // twice and fail the distinctness check below.
    const char* names[] = { "arrow.clockwise", "arrow.down.circle", "arrow.down.circle.fill", "arrow.down.doc",
        "arrow.down.right.and.arrow.up.left", "arrow.left", "arrow.right", "arrow.up.left.and.arrow.down.right", "book",
        "book.pages", "books.vertical", "bubble.left.and.text.bubble.right", "characters", "checkmark",
        "checkmark.circle.fill", "checkmark.seal.fill", "chevron.backward", "chevron.forward", "circle", "clock", "doc",
        "ellipsis.circle", "exclamationmark.triangle", "exclamationmark.triangle.fill", "externaldrive", "gearshape",
        "highlighter", "info.circle", "list", "magnifyingglass", "minus", "minus.circle", "note.text", "plus",
        "plus.circle", "sidebar.left", "sparkles", "square.and.pencil", "star", "star.fill", "text.book.closed",
        "text.quote", "textformat", "textformat.size", "wifi.exclamationmark", "xmark", "xmark.circle",
        "xmark.circle.fill", "xmark.octagon.fill" };
    // Holds the images that earlier names produced. QImage compares by content, so two names that
    // render identical pixels are caught even though they are separate objects.
    QList<QImage> seen;
    for (const char* name : names) {
        const QImage image = SymbolIcon::icon(QLatin1String(name), Qt::red).pixmap(24, 24).toImage();
        // An assertion rather than an expectation, because the pixel checks below mean nothing
        // without an image; the whole test stops here.
        ASSERT_FALSE(image.isNull()) << name << " has no image";
        int ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Faint edge pixels are skipped, since smoothing leaves them partly transparent.
                // For the rest, rgb() leaves alpha out, so a pixel of alpha 200 still has to be
                // pure red.
                if (c.alpha() > 128) {
                    ++ink;
                    EXPECT_EQ(c.rgb(), QColor(Qt::red).rgb()) << name << " keeps a colour of its own";
                }
            }
        }
        EXPECT_GT(ink, 10) << name << " draws almost nothing";
        EXPECT_FALSE(seen.contains(image)) << name << " looks like another symbol";
        seen << image;
    }
    // An unknown name must give a null icon, not a placeholder.
    EXPECT_TRUE(SymbolIcon::icon(QStringLiteral("no.such.symbol"), Qt::red).isNull());
}

TEST(SymbolIcon, PaletteIconDimsTheDisabledState)
{
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::WindowText, Qt::black);
    // The disabled grey differs from the active black, so an icon that used one colour for both
    // modes would fail one of the two checks.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x99, 0x99, 0x99));
    const QIcon icon = SymbolIcon::paletteIcon(QStringLiteral("chevron.backward"), palette);
    // Returns the first fully opaque pixel in row order. Partly covered edge pixels are passed
    // over because their stored colour can be rounded.
    const auto inkColour = [](const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() == 255)
                    return image.pixelColor(x, y).rgb();
        return QColor(Qt::transparent).rgb();
    };
    EXPECT_EQ(inkColour(icon.pixmap(24, 24, QIcon::Normal).toImage()), QColor(Qt::black).rgb());
    EXPECT_EQ(inkColour(icon.pixmap(24, 24, QIcon::Disabled).toImage()), QColor(0x99, 0x99, 0x99).rgb());
}

// Buttons paint the icon rather than ask for a pixmap: the symbol is drawn at the painted size, in its tint.
TEST(SymbolIcon, PaintsAtTheSizeOfTheRect)
{
    const QIcon icon = SymbolIcon::icon(QStringLiteral("star.fill"), Qt::blue);
    // Two sizes are used so that a picture fixed at one size and merely placed in the rectangle
    // would not match both times.
    for (int side : { 18, 40 }) {
        QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        icon.paint(&painter, canvas.rect());
        // Painting has to be finished before the canvas is read and compared.
        painter.end();
        // QImage equality also depends on the pixel format, so the pixmap's image is converted to
        // the format of the canvas first.
        EXPECT_EQ(canvas, icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << side;
        // QIcon may hand back a pixmap smaller than the one asked for, so the size is checked
        // separately.
        EXPECT_EQ(icon.pixmap(side, side).size(), QSize(side, side)) << side;
        // The centre, (9, 9) for side 18 and (20, 20) for side 40, lies inside the filled star and
        // must carry the tint.
        EXPECT_EQ(canvas.pixelColor(side / 2, side / 2).rgb(), QColor(Qt::blue).rgb()) << side;
    }
}
