#include "Features/Controls/GridRowsPanel.h"

#include "Features/Controls/AccessibleElement.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>

namespace {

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

} // namespace

// One element per row; the labels themselves are not elements of their own.
class GridRowsPanelAccessible : public QAccessibleWidget
{
public:
    explicit GridRowsPanelAccessible(GridRowsPanel* panel)
        : QAccessibleWidget(panel, QAccessible::List)
    {
    }
    ~GridRowsPanelAccessible() override
    {
        for (QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(panel()->labelRows().size()); }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int at = 0; at < childCount(); ++at) {
            if (panel()->rowRect(at).contains(panel()->mapFromGlobal(QPoint(x, y))))
                return child(at);
        }
        return nullptr;
    }

private:
    GridRowsPanel* panel() const { return static_cast<GridRowsPanel*>(widget()); }
    mutable QHash<int, QAccessible::Id> m_rows;
};

namespace {

class GridRowAccessible : public QAccessibleInterface
{
public:
    GridRowAccessible(GridRowsPanel* panel, int row)
        : m_panel(panel)
        , m_row(row)
    {
    }

    bool isValid() const override { return m_panel && m_row < m_panel->rowTexts().size(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_panel ? m_panel->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_panel ? QAccessible::queryAccessibleInterface(m_panel.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return {};
        return m_panel->rowTexts().at(m_row);
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_panel->rowRect(m_row);
        return QRect(m_panel->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override
    {
        return isValid() && m_panel->isHeading(m_row) ? QAccessible::Heading : QAccessible::ListItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        state.invisible = !m_panel || !m_panel->isVisible();
        return state;
    }

private:
    QPointer<GridRowsPanel> m_panel;
    int m_row;
};

QAccessibleInterface* panelFactory(const QString&, QObject* object)
{
    if (auto* panel = qobject_cast<GridRowsPanel*>(object))
        return new GridRowsPanelAccessible(panel);
    return nullptr;
}

} // namespace

QAccessibleInterface* GridRowsPanelAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    if (const auto found = m_rows.constFind(index); found != m_rows.constEnd())
        return QAccessible::accessibleInterface(*found);
    auto* made = new GridRowAccessible(panel(), index);
    m_rows.insert(index, QAccessible::registerAccessibleInterface(made));
    return made;
}

GridRowsPanel::GridRowsPanel(QWidget* parent)
    : QWidget(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(panelFactory);
        return true;
    }();
    Q_UNUSED(installed);
    AccessibleElement::renew<GridRowsPanelAccessible>(this);
}

QGridLayout* GridRowsPanel::grid() const
{
    return qobject_cast<QGridLayout*>(layout());
}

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
    if (labels.size() != 1 || grid()->columnCount() < 2)
        return false;
    int at = grid()->indexOf(labels.first());
    int gridRow = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid()->getItemPosition(at, &gridRow, &column, &rowSpan, &columnSpan);
    return columnSpan >= grid()->columnCount();
}

QRect GridRowsPanel::rowRect(int row) const
{
    const QList<int> rows = labelRows();
    if (row < 0 || row >= rows.size())
        return {};
    QRect rect;
    for (const QLabel* label : labelsOf(grid(), rows[row]))
        rect = rect.united(label->geometry());
    return rect;
}
