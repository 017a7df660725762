/*
 * Presents the painted chapter grid to assistive technology as a group of buttons. The group turns
 * an index, a screen point or the keyboard focus into a chapter by asking the grid, then gets that
 * chapter's element from m_cells. Elements are keyed by chapter and not by index, and they ask the
 * grid for their name, place and state on each call, so they hold no layout that could grow stale.
 * Actions on an element call the same grid methods as the mouse and the keyboard.
 */
#include "Features/Navigator/ChapterGridAccessible.h"

#include "Features/Controls/AccessiblePart.h"
#include "Features/Navigator/ChapterGrid.h"
#include "Features/Navigator/SidebarView.h"

namespace {

// One cell: a button that opens its chapter; its menu action opens the cell's context menu.
class ChapterCellAccessible : public AccessiblePart<ChapterGrid>, public QAccessibleActionInterface
{
public:
    ChapterCellAccessible(ChapterGrid* grid, int chapter)
        : AccessiblePart(grid)
        , m_chapter(chapter)
    {
    }

    // Qt finds the action interface through this cast; without it the cell's actions would not be
    // offered.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // A chapter that left the grid (another version, another book's cells) is no longer an element.
    bool isValid() const override { return owner() && owner()->cells().contains(m_chapter); }

    QString text(QAccessible::Text t) const override
    {
        if (owner() && t == QAccessible::Name)
            return owner()->cellAccessibleName(m_chapter);
        return {};
    }

    QRect rect() const override { return owner() ? onScreen(owner()->cellRect(m_chapter)) : QRect(); }

    QAccessible::Role role() const override { return QAccessible::Button; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!ownerShown())
            state.invisible = true;
        state.focusable = true;
        // Without keyboard focus focusedChapter() is empty, and an empty optional equals no
        // chapter.
        state.focused = owner() && owner()->focusedChapter() == m_chapter;
        return state;
    }

    QStringList actionNames() const override { return { pressAction(), showMenuAction() }; }

    // The owner is checked first because a client may still hold the element after the grid has
    // gone.
    void doAction(const QString& name) override
    {
        if (!owner())
            return;
        if (name == pressAction())
            owner()->openChapter(m_chapter);
        else if (name == showMenuAction())
            owner()->showMenu(m_chapter, rect().center());
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    int m_chapter;
};

} // namespace

ChapterGridAccessible::ChapterGridAccessible(ChapterGrid* grid)
    : QAccessibleWidget(grid, QAccessible::Grouping)
{
}

ChapterGrid* ChapterGridAccessible::grid() const
{
    // The cast holds because the constructor accepts nothing but a ChapterGrid.
    return static_cast<ChapterGrid*>(widget());
}

QAccessibleInterface* ChapterGridAccessible::cell(int chapter) const
{
    return m_cells.part(chapter, [&] { return new ChapterCellAccessible(grid(), chapter); });
}

// Climbs from the grid's parent widget to the nearest SidebarView, passing over the widgets
// between them; outside a sidebar the ordinary widget parent is used.
QAccessibleInterface* ChapterGridAccessible::parent() const
{
    for (QWidget* above = grid()->parentWidget(); above; above = above->parentWidget()) {
        if (qobject_cast<SidebarView*>(above))
            return QAccessible::queryAccessibleInterface(above);
    }
    return QAccessibleWidget::parent();
}

int ChapterGridAccessible::childCount() const
{
    return int(grid()->cells().size());
}

// Indexes follow the order of cells(), on which the focus event sent by ChapterGrid::focusCell()
// relies.
QAccessibleInterface* ChapterGridAccessible::child(int index) const
{
    const QList<int> cells = grid()->cells();
    if (index < 0 || index >= cells.size())
        return nullptr;
    return cell(cells[index]);
}

// Gives -1 both for an element that m_cells does not know and for one whose chapter is no longer
// in the grid.
int ChapterGridAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const std::optional<int> chapter = m_cells.keyOf(child);
    return chapter ? int(grid()->cells().indexOf(*chapter)) : -1;
}

QAccessibleInterface* ChapterGridAccessible::childAt(int x, int y) const
{
    // The point arrives in screen coordinates and chapterAt() wants the widget's; a point in a gap
    // gives no child.
    const std::optional<int> chapter = grid()->chapterAt(grid()->mapFromGlobal(QPoint(x, y)));
    return chapter ? cell(*chapter) : nullptr;
}

QAccessibleInterface* ChapterGridAccessible::focusChild() const
{
    const std::optional<int> chapter = grid()->focusedChapter();
    return chapter ? cell(*chapter) : nullptr;
}
