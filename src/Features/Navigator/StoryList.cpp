/*
 * Draws a grouped list of a companion edition's stories and keeps the story at the reader's
 * position marked and in view. The reader's signals drive it: new stories rebuild the whole tree,
 * while a new position only flips a role on the existing rows and may scroll. Story fields are
 * copied into item data roles, and the delegate measures and paints from those roles alone. A
 * click goes the other way: the row's index is looked up in the reader's current stories and the
 * match is handed back to the reader to open.
 */
#include "Features/Navigator/StoryList.h"

#include "Features/Controls/SecondaryText.h"
#include "Features/Navigator/StoryListModel.h"
#include "Features/Reader/ReaderController.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace {

// Pixels used by both sizeHint and paint; the two must add up the same parts, or the passages line
// is cut off or leaves a gap.
constexpr int kPadding = 5;
constexpr int kLineSpacing = 1;

QFont captionFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

// A story row: the title on at most two lines, semibold while it is read, and one line of passages.
class StoryRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Measures the title in semibold whether or not the story is current, so a row keeps its
    // height when the mark moves and needs no new layout. With a line spacing of 16 and a caption
    // height of 14, a title that wraps to three lines measures 48, is capped at 32, and the row
    // becomes 10 + 32 + 1 + 14 = 57 high.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!index.parent().isValid())
            return QStyledItemDelegate::sizeHint(option, index);
        // The floor of 40 keeps the wrap width positive while the viewport is still narrower than
        // the margins taken off it.
        const int width = std::max(40, textWidth(option));
        QFont title = option.font;
        title.setWeight(QFont::DemiBold);
        const QFontMetrics metrics(title);
        const QRect bounds = metrics.boundingRect(
            QRect(0, 0, width, 2 * metrics.lineSpacing()), Qt::TextWordWrap, index.data().toString());
        const int titleHeight = std::min(bounds.height(), 2 * metrics.lineSpacing());
        return QSize(
            width, 2 * kPadding + titleHeight + kLineSpacing + QFontMetrics(captionFont(option.font)).height());
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Top-level items are section titles: the base delegate draws them from an adjusted copy
        // of the option, with the selected state removed so that they never look picked.
        if (!index.parent().isValid()) {
            QStyleOptionViewItem header = option;
            header.font.setWeight(QFont::DemiBold);
            header.font.setPointSizeF(option.font.pointSizeF() * 0.92);
            header.palette.setColor(QPalette::Text, SecondaryText::color(option.palette));
            header.state &= ~QStyle::State_Selected;
            QStyledItemDelegate::paint(painter, header, index);
            return;
        }
        painter->save();
        const bool current = index.data(StoryList::kCurrentRole).toBool();
        QColor background = option.palette.color(QPalette::Highlight);
        if (current) {
            background.setAlphaF(0.15);
            painter->fillRect(option.rect, background);
        } else if (option.state & QStyle::State_MouseOver) {
            background.setAlphaF(0.06);
            painter->fillRect(option.rect, background);
        }
        const QRect content = option.rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
        QFont title = option.font;
        title.setWeight(current ? QFont::DemiBold : QFont::Normal);
        const QFontMetrics metrics(title);
        // The same two-line cap as in sizeHint; text beyond it is clipped by the title rectangle,
        // and the passages line starts right below the height actually used, so a one-line title
        // leaves no hole.
        const int titleHeight = std::min(metrics
                                             .boundingRect(QRect(0, 0, content.width(), 2 * metrics.lineSpacing()),
                                                 Qt::TextWordWrap, index.data().toString())
                                             .height(),
            2 * metrics.lineSpacing());
        painter->setFont(title);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(QRect(content.left(), content.top(), content.width(), titleHeight),
            Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, index.data().toString());
        const QFont small = captionFont(option.font);
        const QFontMetrics smallMetrics(small);
        painter->setFont(small);
        painter->setPen(SecondaryText::color(option.palette));
        painter->drawText(
            QRect(content.left(), content.top() + titleHeight + kLineSpacing, content.width(), smallMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            smallMetrics.elidedText(index.data(StoryList::kSpansRole).toString(), Qt::ElideRight, content.width()));
        painter->restore();
    }

private:
    // Takes the width from the viewport, since the rectangle in a size request need not hold the
    // row's final width. The extra 4 makes the measured width slightly narrower than the painted
    // one: a 250 pixel viewport gives 236 here against 240 in paint, so a title is not measured as
    // fewer lines than it is drawn on.
    static int textWidth(const QStyleOptionViewItem& option)
    {
        if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
            return view->viewport()->width() - 2 * kPadding - 4;
        return option.rect.width() - 2 * kPadding;
    }
};

} // namespace

StoryList::StoryList(ReaderController* reader, QWidget* parent)
    : QTreeWidget(parent)
    , m_reader(reader)
{
    setObjectName(QStringLiteral("storyList"));
    setAccessibleName(QStringLiteral("Stories"));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(0);
    // Sections cannot be folded by the user, which is why rebuild has to expand them itself.
    setItemsExpandable(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformRowHeights(false);
    setMouseTracking(true);
    // Together with mouse tracking this delivers the hover state that paint tints rows by.
    viewport()->setAttribute(Qt::WA_Hover);
    setItemDelegate(new StoryRowDelegate(this));
    connect(m_reader, &ReaderController::storiesChanged, this, &StoryList::rebuild);
    // Marks on every change, but scrolls only when the chapter differs from the last one seen, so
    // moving within a story leaves the user's own scrolling alone. The chapter is recorded even
    // while the list is hidden; losing the position clears it, so coming back to the same chapter
    // counts as a change.
    connect(m_reader, &ReaderController::positionChanged, this, [this] {
        markCurrent();
        const auto& position = m_reader->position();
        const std::optional<qint64> chapter = position ? std::optional(position->chapter) : std::nullopt;
        if (chapter && chapter != m_shownChapter && isVisible())
            scrollToStory(*chapter, true);
        m_shownChapter = chapter;
    });
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { open(item); });
    connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { open(item); });
    rebuild();
}

// Deletes every item, so QTreeWidgetItem pointers obtained earlier are invalid afterwards. New
// rows carry no current mark and new sections start collapsed, hence the two calls at the end.
void StoryList::rebuild()
{
    clear();
    const QList<StoryGroup> groups = StoryListModel::groups(m_reader->stories());
    for (int g = 0; g < groups.size(); ++g) {
        auto* section = new QTreeWidgetItem(this, { StoryListModel::sectionTitle(groups[g]) });
        section->setData(0, kRowIdRole, StoryListModel::sectionId(g));
        section->setFlags(Qt::ItemIsEnabled);
        for (const CompanionRepository::SectionSummary& story : groups[g].stories) {
            auto* row = new QTreeWidgetItem(section, { story.title });
            row->setData(0, kRowIdRole, StoryListModel::rowId(story.idx));
            row->setData(0, kStoryIndexRole, story.idx);
            row->setData(0, kSpansRole, StoryListModel::spansText(story));
            row->setData(0, Qt::AccessibleTextRole, StoryListModel::accessibleName(story));
            row->setToolTip(0, story.title);
        }
    }
    expandAll();
    markCurrent();
}

void StoryList::markCurrent()
{
    const auto& position = m_reader->position();
    for (int g = 0; g < topLevelItemCount(); ++g) {
        QTreeWidgetItem* section = topLevelItem(g);
        for (int i = 0; i < section->childCount(); ++i) {
            QTreeWidgetItem* row = section->child(i);
            const bool current = position && position->chapter == row->data(0, kStoryIndexRole).toLongLong();
            // Writing the role only when it differs limits change signals and repaints to the rows
            // that gain or lose the mark.
            if (row->data(0, kCurrentRole).toBool() != current)
                row->setData(0, kCurrentRole, current);
        }
    }
}

QTreeWidgetItem* StoryList::item(const QString& id) const
{
    for (int g = 0; g < topLevelItemCount(); ++g) {
        QTreeWidgetItem* section = topLevelItem(g);
        if (section->data(0, kRowIdRole).toString() == id)
            return section;
        for (int i = 0; i < section->childCount(); ++i) {
            if (section->child(i)->data(0, kRowIdRole).toString() == id)
                return section->child(i);
        }
    }
    return nullptr;
}

// The first showing jumps to the current story without animation; later showings keep the scroll
// position. The flag is set even when there is no position yet, in which case the first one to
// arrive while the list is visible is scrolled to by the positionChanged handler.
void StoryList::showEvent(QShowEvent* event)
{
    QTreeWidget::showEvent(event);
    if (m_scrolledOnce)
        return;
    m_scrolledOnce = true;
    if (const auto& position = m_reader->position()) {
        m_shownChapter = position->chapter;
        scrollToStory(position->chapter, false);
    }
}

bool StoryList::viewportEvent(QEvent* event)
{
    // Row heights follow how the titles wrap at the list's width, but the tree keeps the heights it measured
    // first (before the sidebar had its width), so a change of width has to measure them again.
    if (event->type() == QEvent::Resize && viewport()->width() != m_laidOutWidth) {
        m_laidOutWidth = viewport()->width();
        scheduleDelayedItemsLayout();
    }
    return QTreeWidget::viewportEvent(event);
}

// Lets scrollToItem work out the centred position, then reads it off the scroll bar. For an
// animated move from 100 to 340, the bar jumps to 340, is put back to 100 and glides forward over
// 200 ms. A story without a row leaves the view where it is.
void StoryList::scrollToStory(qint64 idx, bool animated)
{
    QTreeWidgetItem* row = item(StoryListModel::rowId(int(idx)));
    if (!row)
        return;
    QScrollBar* bar = verticalScrollBar();
    const int before = bar->value();
    scrollToItem(row, QAbstractItemView::PositionAtCenter);
    if (!animated)
        return;
    const int after = bar->value();
    if (after == before)
        return;
    bar->setValue(before);
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(200);
    animation->setStartValue(before);
    animation->setEndValue(after);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Ignores null items and section titles, which have no parent. An index that matches none of the
// reader's stories opens nothing.
void StoryList::open(QTreeWidgetItem* item)
{
    if (!item || !item->parent())
        return;
    const qint64 idx = item->data(0, kStoryIndexRole).toLongLong();
    for (const CompanionRepository::SectionSummary& story : m_reader->stories()) {
        if (story.idx == idx) {
            m_reader->open(StoryListModel::target(story), std::nullopt, false, true);
            return;
        }
    }
}
