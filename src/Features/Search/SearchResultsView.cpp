#include "Features/Search/SearchResultsView.h"

#include "Features/Search/SearchResultDelegate.h"
#include "Features/Search/SearchResultsModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <optional>

SearchResultsView::SearchResultsView(SearchModel* search, ReaderController* reader, QWidget* parent)
    : PinnedHeaderListView(parent)
    , m_model(new SearchResultsModel(search, reader, this))
    , m_delegate(new SearchResultDelegate(this))
{
    setObjectName(QStringLiteral("searchResults"));
    setAccessibleName(QStringLiteral("Search results"));
    setFrameShape(QFrame::NoFrame);
    setItemDelegate(m_delegate);
    setModel(m_model);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    // Rows are measured a batch at a time, so several hundred hits do not stall the first paint.
    setLayoutMode(QListView::Batched);
    fitBatchToViewport();
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, m_delegate, &SearchResultDelegate::forgetHeights);
    connect(this, &QAbstractItemView::clicked, this, &SearchResultsView::activate);
    connect(this, &QAbstractItemView::activated, this, &SearchResultsView::activate);
}

void SearchResultsView::fitBatchToViewport()
{
    // Both section headers may stand among the first rows; one more row covers a part-shown last one.
    const int shortest = std::max(1, SearchResultDelegate::shortestHitHeight(font()));
    setBatchSize(std::max(1, viewport()->height() / shortest + 3));
}

void SearchResultsView::resizeEvent(QResizeEvent* event)
{
    fitBatchToViewport();
    PinnedHeaderListView::resizeEvent(event);
}

void SearchResultsView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        fitBatchToViewport();
    PinnedHeaderListView::changeEvent(event);
}

void SearchResultsView::activate(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // Copies: the handler may switch the tab, which ends this view and its model's lists.
    if (const ScriptureHit* hit = m_model->scriptureHit(index.row())) {
        const ScriptureHit copy = *hit;
        Q_EMIT scriptureHitClicked(copy);
    } else if (const NoteHit* note = m_model->noteHit(index.row())) {
        const NoteHit copy = *note;
        Q_EMIT noteHitClicked(copy);
    }
}

QRect SearchResultsView::pinnedRect(QString* section) const
{
    // The pinned header is that of the last section whose own header has scrolled above the top; the next
    // header pushes it up as it arrives. Headers are few, so they are simply looked up.
    const int height = SearchResultDelegate::headerHeight(font());
    int pinned = -1;
    std::optional<int> nextTop;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->rowKind(row) != SearchResultsModel::RowKind::header)
            continue;
        const QRect rect = visualRect(m_model->index(row));
        if (rect.isValid() && rect.top() < 0) {
            pinned = row;
            nextTop.reset();
        } else if (pinned >= 0 && !nextTop && rect.isValid()) {
            nextTop = rect.top();
        }
    }
    if (pinned < 0)
        return {};
    if (section)
        *section = m_model->index(pinned).data(SearchResultsModel::SectionRole).toString();
    return pinnedHeaderRect(height, nextTop);
}

void SearchResultsView::paintPinnedHeader(QPainter* painter, const QRect& rect, const QString& section) const
{
    SearchResultDelegate::paintHeader(painter, rect, section, palette(), font());
}

void SearchResultsView::mouseReleaseEvent(QMouseEvent* event)
{
    if (pinnedRect().contains(event->position().toPoint())) {
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}
