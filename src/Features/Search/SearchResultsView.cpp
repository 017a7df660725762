#include "Features/Search/SearchResultsView.h"

#include "Features/Search/SearchResultDelegate.h"
#include "Features/Search/SearchResultsModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

SearchResultsView::SearchResultsView(SearchModel* search, ReaderController* reader, QWidget* parent)
    : QListView(parent)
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
    setBatchSize(40);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, m_delegate, &SearchResultDelegate::forgetHeights);
    connect(this, &QAbstractItemView::clicked, this, &SearchResultsView::activate);
    connect(this, &QAbstractItemView::activated, this, &SearchResultsView::activate);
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
    const QModelIndex top = indexAt(QPoint(1, 0));
    if (!top.isValid())
        return {};
    const QString title = top.data(SearchResultsModel::SectionRole).toString();
    const int header = m_model->headerRow(title);
    if (header < 0)
        return {};
    const int height = SearchResultDelegate::headerHeight(font());
    if (visualRect(m_model->index(header)).top() >= 0)
        return {};
    int y = 0;
    // The next section's header pushes the pinned one up as it arrives.
    for (int row = header + 1; row < m_model->rowCount(); ++row) {
        if (m_model->rowKind(row) == SearchResultsModel::RowKind::header) {
            const int next = visualRect(m_model->index(row)).top();
            if (next < height)
                y = next - height;
            break;
        }
    }
    if (section)
        *section = title;
    return QRect(0, y, viewport()->width(), height);
}

QString SearchResultsView::pinnedSection() const
{
    QString section;
    pinnedRect(&section);
    return section;
}

void SearchResultsView::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    QString section;
    const QRect pinned = pinnedRect(&section);
    if (pinned.isEmpty())
        return;
    QPainter painter(viewport());
    SearchResultDelegate::paintHeader(&painter, pinned, section, palette(), font());
}

void SearchResultsView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    // The pinned header stays put while the rows move, so the whole viewport is drawn again.
    viewport()->update();
}

void SearchResultsView::mousePressEvent(QMouseEvent* event)
{
    if (pinnedRect().contains(event->position().toPoint())) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void SearchResultsView::mouseReleaseEvent(QMouseEvent* event)
{
    if (pinnedRect().contains(event->position().toPoint())) {
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}
