/*
 * Paints one list row and reports its size, both from the same fonts and pixel constants. The size
 * adds up one label line, three body lines and one date line, while painting moves a text
 * rectangle down by the height each part took. A change to a gap, a font or the line count
 * therefore has to reach both methods. The row's contents come from the index through the
 * AnnotationsIndexRows roles, and the icon made at construction is the one thing kept between
 * calls.
 */
#include "Features/Annotations/AnnotationsIndexDelegate.h"

#include "Features/Annotations/AnnotationsIndexRows.h"

#include "Features/Navigator/SymbolIcon.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

namespace {

constexpr int kPadding = 6;
// The marker's column: the 16 px icon or the 12 px circle fits inside it, and the text starts to
// its right.
constexpr int kMarkerWidth = 22;
constexpr int kLineGap = 2;
constexpr int kBodyLines = 3;

QIcon noteIcon()
{
    return SymbolIcon::icon(QStringLiteral("note.text"), QColor(0x80, 0x80, 0x80));
}

QFont headline(const QFont& base)
{
    QFont font = base;
    font.setBold(true);
    return font;
}

// The base font must be sized in points, since pointSizeF() gives -1 for one sized in pixels.
QFont caption(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.8);
    return font;
}

QColor faded(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

// Lays the body out in at most three lines of the width, the last one elided when its paragraph goes on, and
// says how high the lines are.
int drawBody(QPainter* painter, const QString& body, const QFont& font, const QRect& rect)
{
    // The caller sets the painter's font and pen first: the layout carries its own font, but the
    // elided line is drawn with the painter's.
    const QFontMetrics metrics(font);
    QTextLayout layout(body, font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    QList<QTextLine> lines;
    qreal y = 0;
    // createLine() continues where the line before it ended, so each line needs its width set
    // before the next is created. It turns invalid once the text is used up, which leaves short
    // bodies with fewer lines.
    while (lines.size() < kBodyLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        line.setPosition(QPointF(0, y));
        y += metrics.lineSpacing();
        lines.append(line);
    }
    layout.endLayout();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QTextLine& line = lines[i];
        // For a last line starting at 80 with 40 characters of a 300-character body, 120 < 300, so
        // it is drawn again from character 80 and elided. Cutting at the line separator first
        // means a paragraph that ends on this line gets no ellipsis.
        if (i == kBodyLines - 1 && line.textStart() + line.textLength() < body.size()) {
            QString rest = body.mid(line.textStart());
            const qsizetype lineEnd = rest.indexOf(QChar::LineSeparator);
            if (lineEnd >= 0)
                rest.truncate(lineEnd);
            painter->drawText(QPointF(rect.left(), rect.top() + line.y() + metrics.ascent()),
                metrics.elidedText(rest, Qt::ElideRight, rect.width()));
        } else {
            line.draw(painter, rect.topLeft());
        }
    }
    return int(y);
}

} // namespace

AnnotationsIndexDelegate::AnnotationsIndexDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
    , m_note(noteIcon())
{
}

QSize AnnotationsIndexDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Depends on the font alone, so the index is not needed. Room for three body lines is kept
    // even when the body is shorter.
    const int height = kPadding + QFontMetrics(headline(option.font)).height() + kLineGap
        + kBodyLines * QFontMetrics(option.font).lineSpacing() + kLineGap + QFontMetrics(caption(option.font)).height()
        + kPadding;
    return QSize(200, height);
}

void AnnotationsIndexDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // With text and icon emptied after initStyleOption() filled them in, the style draws the row's
    // background and selection but not the label, which is drawn below.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    // The view hands over a painter it goes on using, so pen, brush, font and render hint are put
    // back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect content = option.rect.adjusted(kPadding + 2, kPadding, -kPadding, -kPadding);
    if (index.data(AnnotationsIndexRows::IsNoteRole).toBool()) {
        m_note.paint(painter, QRect(content.left(), content.top(), 16, 16));
    } else {
        painter->setPen(Qt::NoPen);
        painter->setBrush(index.data(AnnotationsIndexRows::SwatchRole).value<QColor>());
        painter->drawEllipse(QRectF(content.left() + 2, content.top() + 3, 12, 12));
    }

    const bool selected = option.state & QStyle::State_Selected;
    const QColor ink = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // In a row 200 px wide the content is 186 px and the text 164 px.
    QRect text = content.adjusted(kMarkerWidth, 0, 0, 0);
    const QFont labelFont = headline(option.font);
    painter->setFont(labelFont);
    painter->setPen(ink);
    const QFontMetrics labelMetrics(labelFont);
    painter->drawText(text.left(), text.top() + labelMetrics.ascent(),
        labelMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
    text.setTop(text.top() + labelMetrics.height() + kLineGap);

    const QString body = index.data(AnnotationsIndexRows::BodyRole).toString();
    if (!body.isEmpty()) {
        painter->setFont(option.font);
        painter->setPen(faded(ink, 170));
        // Moves on by the lines really drawn, so the date follows a short body closely, and with
        // no body it sits right under the label.
        text.setTop(text.top() + drawBody(painter, body, option.font, text) + kLineGap);
    }

    const QFont dateFont = caption(option.font);
    painter->setFont(dateFont);
    painter->setPen(faded(ink, 120));
    painter->drawText(text.left(), text.top() + QFontMetrics(dateFont).ascent(),
        index.data(AnnotationsIndexRows::DateRole).toString());
    painter->restore();
}
