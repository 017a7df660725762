#pragma once

#include <QListView>

#include <optional>

class QPainter;

// A list whose current section's header stays pinned to the top while the section's rows scroll beneath it.
// Subclasses say where the pinned header stands and draw it; presses on it do not reach the rows below.
class PinnedHeaderListView : public QListView
{
    Q_OBJECT
public:
    using QListView::QListView;

    // The section whose header is pinned now; empty while every header stands in its own place.
    QString pinnedSection() const;

protected:
    // Where the pinned header is drawn and for which section; an empty rect when none is pinned.
    virtual QRect pinnedRect(QString* section = nullptr) const = 0;
    virtual void paintPinnedHeader(QPainter* painter, const QRect& rect, const QString& section) const = 0;
    // The pinned header's place: at the top, pushed up by the next header once that comes within its height.
    QRect pinnedHeaderRect(int height, std::optional<int> nextHeaderTop) const;

    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
};
