#include "Features/Navigator/ChapterGridAccessible.h"

#include "Features/Navigator/ChapterGrid.h"

#include <QPointer>

namespace {

// One cell: a button that opens its chapter; its menu action opens the cell's context menu.
class ChapterCellAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    ChapterCellAccessible(ChapterGrid* grid, int chapter)
        : m_grid(grid)
        , m_chapter(chapter)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // A chapter that left the grid (another version, another book's cells) is no longer an element.
    bool isValid() const override { return m_grid && m_grid->cells().contains(m_chapter); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_grid ? m_grid->window()->windowHandle() : nullptr; }

    QAccessibleInterface* parent() const override
    {
        return m_grid ? QAccessible::queryAccessibleInterface(m_grid.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!m_grid)
            return {};
        if (t == QAccessible::Name)
            return m_grid->cellAccessibleName(m_chapter);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }

    QRect rect() const override
    {
        if (!m_grid)
            return {};
        const QRect cell = m_grid->cellRect(m_chapter);
        return QRect(m_grid->mapToGlobal(cell.topLeft()), cell.size());
    }

    QAccessible::Role role() const override { return QAccessible::Button; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!m_grid || !m_grid->isVisible())
            state.invisible = true;
        state.focusable = true;
        state.focused = m_grid && m_grid->focusedChapter() == m_chapter;
        return state;
    }

    QStringList actionNames() const override { return { pressAction(), showMenuAction() }; }

    void doAction(const QString& name) override
    {
        if (!m_grid)
            return;
        if (name == pressAction())
            m_grid->openChapter(m_chapter);
        else if (name == showMenuAction())
            m_grid->showMenu(m_chapter, rect().center());
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<ChapterGrid> m_grid;
    int m_chapter;
};

} // namespace

ChapterGridAccessible::ChapterGridAccessible(ChapterGrid* grid)
    : QAccessibleWidget(grid, QAccessible::Grouping)
{
}

ChapterGridAccessible::~ChapterGridAccessible()
{
    for (QAccessible::Id id : std::as_const(m_cells))
        QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* ChapterGridAccessible::factory(const QString&, QObject* object)
{
    if (auto* grid = qobject_cast<ChapterGrid*>(object))
        return new ChapterGridAccessible(grid);
    return nullptr;
}

ChapterGrid* ChapterGridAccessible::grid() const
{
    return static_cast<ChapterGrid*>(widget());
}

QAccessibleInterface* ChapterGridAccessible::cell(int chapter) const
{
    if (const auto found = m_cells.constFind(chapter); found != m_cells.constEnd())
        return QAccessible::accessibleInterface(*found);
    auto* made = new ChapterCellAccessible(grid(), chapter);
    m_cells.insert(chapter, QAccessible::registerAccessibleInterface(made));
    return made;
}

int ChapterGridAccessible::childCount() const
{
    return int(grid()->cells().size());
}

QAccessibleInterface* ChapterGridAccessible::child(int index) const
{
    const QList<int> cells = grid()->cells();
    if (index < 0 || index >= cells.size())
        return nullptr;
    return cell(cells[index]);
}

int ChapterGridAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child)
        return -1;
    const QList<int> cells = grid()->cells();
    for (int at = 0; at < cells.size(); ++at) {
        const auto found = m_cells.constFind(cells[at]);
        if (found != m_cells.constEnd() && QAccessible::accessibleInterface(*found) == child)
            return at;
    }
    return -1;
}

QAccessibleInterface* ChapterGridAccessible::childAt(int x, int y) const
{
    const std::optional<int> chapter = grid()->chapterAt(grid()->mapFromGlobal(QPoint(x, y)));
    return chapter ? cell(*chapter) : nullptr;
}

QAccessibleInterface* ChapterGridAccessible::focusChild() const
{
    const std::optional<int> chapter = grid()->focusedChapter();
    return chapter ? cell(*chapter) : nullptr;
}
