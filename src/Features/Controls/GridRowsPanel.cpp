/*
 * Presents a grid of labels to assistive technology as a list with one element per row. The panel
 * works out rows, texts and rectangles from its layout at each call, and the accessible classes
 * only ask it, so changed labels need no update here. Row numbers passed between them count only
 * the grid rows that hold labels; labelRows() turns such a number into the grid's own row.
 */
#include "Features/Controls/GridRowsPanel.h"

#include "Features/Controls/AccessibleElement.h"
#include "Features/Controls/AccessiblePart.h"

#include <QAccessibleWidget>
#include <QGridLayout>
#include <QLabel>

namespace {

// Labels come in column order, each once; cells that are empty or hold something else are passed
// over. A label spanning several rows is found in each of those rows.
QList<QLabel*> labelsOf(const QGridLayout* grid, int row)
{
    QList<QLabel*> labels;
    if (!grid)
        return labels;
    for (int column = 0; column < grid->columnCount(); ++column) {
        QLayoutItem* item = grid->itemAtPosition(row, column);
        auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
        // A label spanning columns is found in each of them.
        if (label && !labels.contains(label))
            labels << label;
    }
    return labels;
}

// Holds only the panel and a row number and reads the rest when asked. The number is a position,
// so after rows are added or removed the same element speaks for whatever row now stands there.
class GridRowAccessible : public AccessiblePart<GridRowsPanel>
{
public:
    GridRowAccessible(GridRowsPanel* panel, int row)
        : AccessiblePart(panel)
        , m_row(row)
    {
    }

    // Turns false when the panel is gone or has fewer rows than before. The other answers check it
    // first, because at() must not be given an index past the end.
    bool isValid() const override { return owner() && m_row < owner()->rowTexts().size(); }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return {};
        return owner()->rowTexts().at(m_row);
    }
    QRect rect() const override { return isValid() ? onScreen(owner()->rowRect(m_row)) : QRect(); }
    QAccessible::Role role() const override
    {
        return isValid() && owner()->isHeading(m_row) ? QAccessible::Heading : QAccessible::ListItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        state.invisible = !ownerShown();
        return state;
    }

private:
    int m_row;
};

} // namespace

// One element per row; the labels themselves are not elements of their own.
class GridRowsPanelAccessible : public QAccessibleWidget
{
public:
    explicit GridRowsPanelAccessible(GridRowsPanel* panel)
        : QAccessibleWidget(panel, QAccessible::List)
    {
    }

    int childCount() const override { return int(panel()->labelRows().size()); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // The row element is made through the callback under its index as key, the same key
        // indexOfChild() looks up. The member is mutable because this method is const.
        return m_rows.part(index, [&] { return new GridRowAccessible(panel(), index); });
    }
    int indexOfChild(const QAccessibleInterface* child) const override { return m_rows.keyOf(child).value_or(-1); }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int at = 0; at < childCount(); ++at) {
            // Row rectangles are in the panel's coordinates, so the screen point is mapped into
            // them. A point in the gap between two rows finds no child.
            if (panel()->rowRect(at).contains(panel()->mapFromGlobal(QPoint(x, y))))
                return child(at);
        }
        return nullptr;
    }

private:
    GridRowsPanel* panel() const { return static_cast<GridRowsPanel*>(widget()); }
    mutable AccessibleParts m_rows;
};

GridRowsPanel::GridRowsPanel(QWidget* parent)
    : QWidget(parent)
{
    AccessibleElement::adopt<GridRowsPanel, GridRowsPanelAccessible>(this);
}

QGridLayout* GridRowsPanel::grid() const
{
    // Null while the panel has no layout or one of another kind; the panel then has no rows.
    return qobject_cast<QGridLayout*>(layout());
}

// With labels in grid rows 0 and 2 and only a spacer in row 1 this gives 0 and 2, so row 1 of the
// panel is row 2 of the grid.
QList<int> GridRowsPanel::labelRows() const
{
    QList<int> rows;
    if (const QGridLayout* g = grid()) {
        for (int row = 0; row < g->rowCount(); ++row) {
            if (!labelsOf(g, row).isEmpty())
                rows << row;
        }
    }
    return rows;
}

QStringList GridRowsPanel::rowTexts() const
{
    QStringList texts;
    for (int row : labelRows()) {
        QStringList parts;
        for (const QLabel* label : labelsOf(grid(), row))
            parts << label->text();
        texts << parts.join(QStringLiteral(", "));
    }
    return texts;
}

bool GridRowsPanel::isHeading(int row) const
{
    const QList<int> rows = labelRows();
    if (row < 0 || row >= rows.size())
        return false;
    const QList<QLabel*> labels = labelsOf(grid(), rows[row]);
    // In a grid of one column every label would span the whole width, so no row counts as a
    // heading there.
    if (labels.size() != 1 || grid()->columnCount() < 2)
        return false;
    int at = grid()->indexOf(labels.first());
    int gridRow = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid()->getItemPosition(at, &gridRow, &column, &rowSpan, &columnSpan);
    // In a grid of two columns a label spanning 2 makes a heading; a lone label in one cell spans
    // 1 and stays a list item.
    return columnSpan >= grid()->columnCount();
}

QRect GridRowsPanel::rowRect(int row) const
{
    const QList<int> rows = labelRows();
    if (row < 0 || row >= rows.size())
        return {};
    // Starts as a null rectangle, which united() ignores, so the result is bounded by the labels
    // alone.
    QRect rect;
    for (const QLabel* label : labelsOf(grid(), rows[row]))
        rect = rect.united(label->geometry());
    return rect;
}
