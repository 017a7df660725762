#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

// Draws a row of the annotations index: the marker (a note's symbol or a highlight's circle), then the range
// label, up to three lines of body and the date. Every row has one height, so the list lays out without
// measuring its rows.
class AnnotationsIndexDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit AnnotationsIndexDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QIcon m_note;
};
