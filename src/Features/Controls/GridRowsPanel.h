#pragma once

#include <QWidget>

class QGridLayout;

// A panel laid out by a grid of labels whose every row is one element for assistive technology: a row of two
// labels ("⌘F", "Find") reads once as "⌘F, Find" instead of as two texts, a row of one label spanning the grid
// reads as a heading. Give it its grid with setLayout().
class GridRowsPanel : public QWidget
{
    Q_OBJECT
public:
    explicit GridRowsPanel(QWidget* parent = nullptr);

    QGridLayout* grid() const;
    // The texts of the labels of each row that holds any, in order, joined by ", ".
    QStringList rowTexts() const;
    // True when the row's only label spans every column.
    bool isHeading(int row) const;
    QRect rowRect(int row) const;

private:
    // The grid rows that hold labels, in order.
    QList<int> labelRows() const;
    friend class GridRowsPanelAccessible;
};
