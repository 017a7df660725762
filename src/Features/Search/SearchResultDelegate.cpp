/*
 * Measures and paints the rows of the search results: section headers, and hits made of a
 * headline, an optional caption and a wrapped snippet. sizeHint() and paint() both get the snippet
 * from snippet(), which lays it out once per row id and width and keeps it, so a row is drawn with
 * the line breaks it was measured with. Their spacing sums have to agree: a change to the padding
 * or line gaps in one needs the same change in the other, and in shortestHitHeight().
 */
#include "Features/Search/SearchResultDelegate.h"

#include "Features/Controls/SecondaryText.h"
#include "Features/Controls/FocusRing.h"
#include "Features/Navigator/SymbolIcon.h"
#include "Features/Search/SearchResultsModel.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QTextLine>

namespace {

constexpr int kLineSpacing = 2;
constexpr int kIconSize = 14;

// The last row is given extra space at its bottom. sizeHint() adds it and paint() takes it off
// again, so fills, divider and focus ring stay out of it.
bool isLastRow(const QModelIndex& index)
{
    return index.row() == index.model()->rowCount() - 1;
}

} // namespace

SearchResultDelegate::SearchResultDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

// The base has to be sized in points, because pointSizeF() returns -1 for a font sized in pixels.
// A 10 pt base gives 9.2 pt here and 8.5 pt in captionFont().
QFont SearchResultDelegate::headerFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.92);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont SearchResultDelegate::headlineFont(const QFont& base)
{
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont SearchResultDelegate::captionFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

int SearchResultDelegate::headerHeight(const QFont& base)
{
    return QFontMetrics(headerFont(base)).height() + 2 * kRowPadding;
}

// A lower bound for a hit row: the sum from sizeHint() with a single snippet line, without the
// extra divider pixel or the space below the last row.
int SearchResultDelegate::shortestHitHeight(const QFont& base)
{
    // A laid-out line is never shorter than the font's ascent and descent.
    const QFontMetrics line(base);
    return 2 * kRowPadding + 3 * kLineSpacing + QFontMetrics(headlineFont(base)).height() + line.ascent()
        + line.descent();
}

// Leaves its own font and pen set on the painter, so a caller that goes on drawing has to save and
// restore around it, as paint() does.
void SearchResultDelegate::paintHeader(
    QPainter* painter, const QRect& rect, const QString& title, const QPalette& palette, const QFont& base)
{
    // The bar material: the window colour, a shade off the list's own background.
    painter->fillRect(rect, palette.color(QPalette::Window));
    QColor line = palette.color(QPalette::Mid);
    line.setAlphaF(0.5);
    // QRect::bottom() is top + height - 1, the last row of pixels inside the rectangle, so the
    // line doesn't spill into the next row.
    painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), line);
    painter->setFont(headerFont(base));
    painter->setPen(SecondaryText::color(palette));
    painter->drawText(
        rect.adjusted(kInset, kRowPadding, -kInset, -kRowPadding), Qt::AlignLeft | Qt::AlignVCenter, title);
}

// Joins the runs into one text and marks the matches as format ranges over it, then breaks it into
// at most maxLines lines. The caller owns the layout and has to keep it for drawing; the result
// holds just the height and whether text was cut off.
SearchResultDelegate::SnippetLayout SearchResultDelegate::layoutSnippet(QTextLayout& layout,
    const QList<SnippetRun>& runs, const QFont& font, const QColor& accent, qreal width, int maxLines)
{
    QString text;
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat match;
    match.setFontWeight(QFont::Bold);
    match.setForeground(accent);
    for (const SnippetRun& run : runs) {
        // The range starts at the length collected so far, so it has to be added before the run's
        // text. Runs "For ", "God" (a match) and " so" give a range at 4 with length 3.
        if (run.match)
            formats.append(QTextLayout::FormatRange { int(text.size()), int(run.text.size()), match });
        text += run.text;
    }
    layout.setText(text);
    layout.setFont(font);
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const qreal ellipsis = QFontMetricsF(font).horizontalAdvance(QChar(0x2026));

    SnippetLayout result;
    layout.beginLayout();
    for (int lines = 0; lines < maxLines; ++lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        const bool last = lines == maxLines - 1;
        // The line is first set to the full width to learn whether the rest of the text fits. If
        // it doesn't, it is broken again: with a width of 300 and an ellipsis of 12 it gets 288.
        // The minimum of 1 keeps the width positive in a very narrow view.
        line.setLineWidth(width);
        // The last line allowed makes room for the ellipsis only when text follows it.
        if (last && line.textStart() + line.textLength() < text.size()) {
            line.setLineWidth(std::max<qreal>(1, width - ellipsis));
            result.truncated = line.textStart() + line.textLength() < text.size();
        }
        line.setPosition(QPointF(0, result.height));
        result.height += line.height();
    }
    layout.endLayout();
    return result;
}

// The viewport's width is preferred because the option's rectangle needn't hold the real row width
// while sizes are being asked for.
int SearchResultDelegate::rowWidth(const QStyleOptionViewItem& option) const
{
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        return view->viewport()->width();
    return option.rect.width();
}

// The width is part of the key because it decides the line breaks, so a resized view gets new
// layouts. Entries are held by shared pointer since a QTextLayout can't be copied. The reference
// returned is valid as long as the cache keeps its entry.
const SearchResultDelegate::LaidOutSnippet& SearchResultDelegate::snippet(
    const QModelIndex& index, const QFont& font, const QColor& accent, int width) const
{
    const QString key = index.data(SearchResultsModel::IdRole).toString() + QLatin1Char('@') + QString::number(width);
    std::shared_ptr<LaidOutSnippet>& kept = m_snippets[key];
    if (!kept) {
        kept = std::make_shared<LaidOutSnippet>();
        kept->size
            = layoutSnippet(kept->layout, highlightedSnippet(index.data(SearchResultsModel::SnippetRole).toString()),
                font, accent, width, kSnippetLines);
    }
    return *kept;
}

QSize SearchResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int width = rowWidth(option);
    const int extra = isLastRow(index) ? kBottomSpace : 0;
    const auto kind = SearchResultsModel::RowKind(index.data(SearchResultsModel::RowKindRole).toInt());
    if (kind == SearchResultsModel::RowKind::header)
        return QSize(width, headerHeight(option.font) + extra);
    const LaidOutSnippet& laidOut
        = snippet(index, option.font, option.palette.color(QPalette::Highlight), width - 2 * kInset);
    // Adds up what paint() uses: padding and a line gap at top and bottom, the headline, a gap,
    // the snippet rounded up to whole pixels, and one pixel for the divider. A headline of 17 and
    // a snippet of 47.2 give 4 + 17 + 2 + 48 + 1 = 72 plus twice the padding.
    const int headline = QFontMetrics(headlineFont(option.font)).height();
    const int height
        = 2 * kRowPadding + 2 * kLineSpacing + headline + kLineSpacing + int(std::ceil(laidOut.size.height)) + 1;
    return QSize(width, height + extra);
}

void SearchResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const int extra = isLastRow(index) ? kBottomSpace : 0;
    const QRect rect = option.rect.adjusted(0, 0, 0, -extra);
    const auto kind = SearchResultsModel::RowKind(index.data(SearchResultsModel::RowKindRole).toInt());
    if (kind == SearchResultsModel::RowKind::header) {
        paintHeader(painter, rect, index.data().toString(), option.palette, option.font);
        painter->restore();
        return;
    }
    const QColor accent = option.palette.color(QPalette::Highlight);
    // Filled before any text, so that the tint lies beneath it.
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = accent;
        hover.setAlphaF(0.1);
        painter->fillRect(rect, hover);
    }
    const QRect content = rect.adjusted(kInset, kRowPadding + kLineSpacing, -kInset, -kRowPadding - kLineSpacing);

    // The headline.
    const QFont headline = headlineFont(option.font);
    const QFontMetrics headlineMetrics(headline);
    // The left edge of the title. A note's symbol moves it 14 + 6 = 20 pixels to the right; a
    // verse hit's title starts at the inset.
    int x = content.left();
    const QRect headlineRect(x, content.top(), content.width(), headlineMetrics.height());
    if (kind == SearchResultsModel::RowKind::note) {
        const QIcon icon = SymbolIcon::icon(
            index.data(SearchResultsModel::SymbolRole).toString(), SecondaryText::color(option.palette));
        const int top = headlineRect.top() + (headlineRect.height() - kIconSize) / 2;
        icon.paint(painter, QRect(x, top, kIconSize, kIconSize));
        x += kIconSize + 6;
    }
    painter->setFont(headline);
    painter->setPen(option.palette.color(QPalette::Text));
    // Measured on the painter's own device, whose resolution may differ from the screen's.
    const QFontMetrics drawn = painter->fontMetrics();
    const QString title = index.data().toString();
    // The title takes its natural width plus two pixels of slack, but no more than what is left of
    // the row; beyond that it is elided. The caption follows 6 pixels after it, in whatever room
    // remains, which may be none.
    const int titleWidth = std::min(drawn.horizontalAdvance(title) + 2, content.right() - x);
    painter->drawText(QRect(x, headlineRect.top(), titleWidth, headlineRect.height()), Qt::AlignLeft | Qt::AlignVCenter,
        drawn.elidedText(title, Qt::ElideRight, titleWidth));
    const QString caption = index.data(SearchResultsModel::CaptionRole).toString();
    if (!caption.isEmpty()) {
        const QFont small = captionFont(option.font);
        painter->setFont(small);
        painter->setPen(SecondaryText::color(option.palette));
        const int left = x + titleWidth + 6;
        painter->drawText(QRect(left, headlineRect.top(), std::max(0, content.right() - left), headlineRect.height()),
            Qt::AlignLeft | Qt::AlignVCenter, caption);
    }

    // The snippet, at most three lines.
    const LaidOutSnippet& laidOut = snippet(index, option.font, accent, content.width());
    painter->setPen(option.palette.color(QPalette::Text));
    const QPointF origin(content.left(), headlineRect.bottom() + 1 + kLineSpacing);
    laidOut.layout.draw(painter, origin);
    if (laidOut.size.truncated && laidOut.layout.lineCount() > 0) {
        // The ellipsis isn't part of the laid-out text, so it is drawn by hand right after the
        // last line, in the room layoutSnippet() left for it. drawText() with a point expects the
        // baseline, hence the line's ascent is added to its top.
        const QTextLine last = laidOut.layout.lineAt(laidOut.layout.lineCount() - 1);
        painter->setFont(option.font);
        painter->drawText(QPointF(origin.x() + last.naturalTextWidth(), origin.y() + last.y() + last.ascent()),
            QString(QChar(0x2026)));
    }

    // The divider under the row, inset from the leading edge.
    QColor divider = option.palette.color(QPalette::Mid);
    divider.setAlphaF(0.4);
    painter->fillRect(QRect(rect.left() + kInset, rect.bottom(), rect.width() - kInset, 1), divider);
    if (option.state & QStyle::State_HasFocus)
        FocusRing::paint(painter, rect, option.palette);
    painter->restore();
}
