/*
 * Draws the pinned header over the rows once the list has painted itself, and swallows presses on
 * it. Painting, hit testing and pinnedSection() each ask the subclass's pinnedRect() afresh, so no
 * pinned state is stored here.
 */
#include "Features/Search/PinnedHeaderListView.h"

#include <QMouseEvent>
#include <QPainter>

QString PinnedHeaderListView::pinnedSection() const
{
    QString section;
    pinnedRect(&section);
    return section;
}

QRect PinnedHeaderListView::pinnedHeaderRect(int height, std::optional<int> nextHeaderTop) const
{
    // With height 24 and the next header at 10, y is -14 and the pinned header ends exactly where
    // the next begins.
    const int y = nextHeaderTop && *nextHeaderTop < height ? *nextHeaderTop - height : 0;
    return QRect(0, y, viewport()->width(), height);
}

void PinnedHeaderListView::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    QString section;
    const QRect pinned = pinnedRect(&section);
    if (pinned.isEmpty())
        return;
    QPainter painter(viewport());
    paintPinnedHeader(&painter, pinned, section);
}

void PinnedHeaderListView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    // The pinned header stays put while the rows move, so the whole viewport is drawn again.
    viewport()->update();
}

void PinnedHeaderListView::mousePressEvent(QMouseEvent* event)
{
    // A null rect contains no point, so with nothing pinned the list gets the press.
    if (pinnedRect().contains(event->position().toPoint())) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}
