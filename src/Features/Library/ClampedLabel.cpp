/*
 * Breaks plain text into a limited number of lines and paints them. linesFor is the one place
 * where lines are made: painting, heightForWidth and the check in setText all go through it, so
 * the height asked for matches what is drawn. Nothing is cached, so a new font or width takes
 * effect at the next call.
 */
#include "Features/Library/ClampedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

ClampedLabel::ClampedLabel(int maxLines, QWidget* parent)
    : QWidget(parent)
    , m_maxLines(std::max(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    // A new text of as many lines keeps the size: the layout around it need not run again.
    const qsizetype linesBefore = width() > 0 ? linesFor(width()).size() : -1;
    // The old lines had to be counted before this assignment; -1 stands for a label that has no
    // width yet.
    m_text = text;
    setAccessibleName(text);
    if (linesBefore < 0 || linesFor(width()).size() != linesBefore)
        updateGeometry();
    update();
}

void ClampedLabel::setColor(const std::optional<QColor>& colour)
{
    m_colour = colour;
    update();
}

void ClampedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QStringList ClampedLabel::linesFor(int width) const
{
    if (m_text.isEmpty() || width <= 0)
        return {};
    const QFontMetrics metrics = fontMetrics();
    // A line break in the text would otherwise be drawn as a box.
    QString text = m_text;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // A single line needs no wrapping, so the text layout is skipped.
    if (m_maxLines == 1)
        return { metrics.elidedText(text, Qt::ElideRight, width) };

    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With three lines allowed, this holds once two are stored: the third takes the rest of
        // the text from its start, not just what the wrap gave it, so the elision shows that more
        // follows.
        if (lines.size() == m_maxLines - 1) {
            // The last line takes all that is left, cut to fit.
            lines << metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        // The space at which a line wrapped would otherwise shift centred or right-aligned text.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int ClampedLabel::heightForWidth(int width) const
{
    // An empty text has no lines but still takes the height of one, so the layout does not
    // collapse around it.
    const int lines = std::max<int>(1, int(linesFor(width).size()));
    return lines * fontMetrics().lineSpacing();
}

QSize ClampedLabel::sizeHint() const
{
    // The preferred width is that of the whole text unwrapped; a narrower place is handled through
    // heightForWidth.
    const int width = fontMetrics().horizontalAdvance(m_text) + 1;
    return QSize(width, fontMetrics().lineSpacing());
}

QSize ClampedLabel::minimumSizeHint() const
{
    // A width of 0 lets a layout squeeze the label below its text, which then wraps or is cut.
    return QSize(0, fontMetrics().lineSpacing());
}

void ClampedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Without a colour of its own the label reads the palette at each paint, so it follows a
    // palette change.
    painter.setPen(m_colour.value_or(palette().color(foregroundRole())));
    const QFontMetrics metrics = fontMetrics();
    int y = 0;
    for (const QString& line : linesFor(width())) {
        painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), int(m_alignment | Qt::AlignVCenter), line);
        y += metrics.lineSpacing();
    }
}

void ClampedLabel::changeEvent(QEvent* event)
{
    // The font decides both the line height and where lines break, so the size must be asked for
    // again.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}
