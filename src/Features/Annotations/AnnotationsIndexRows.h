#pragma once

#include "Features/Annotations/AnnotationsIndexModel.h"

#include <QAbstractListModel>

// The rows of the annotations index: the loaded items, narrowed and ordered by the filters. Both orders are
// worked out once per load, so a keystroke walks one of them and tests each item; a row's shown texts are
// prepared when it is first drawn and kept until the next load. The rows of recent filters are kept until the
// next load too: a character taken back finds its rows again, and a text that contains an earlier one tests
// only that one's rows, as no other item can contain it.
class AnnotationsIndexRows : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        BodyRole = Qt::UserRole + 1, // the body's first three lines, empty for none
        DateRole, // the date as the row shows it
        IsNoteRole,
        SwatchRole, // a highlight's circle colour
    };

    explicit AnnotationsIndexRows(QObject* parent = nullptr);

    void setItems(QList<AnnotationsIndexModel::Item> items);
    void setFilters(const AnnotationsIndexModel::Filters& filters);
    const QList<AnnotationsIndexModel::Item>& items() const { return m_items; }
    // The item shown in a row.
    const AnnotationsIndexModel::Item& item(int row) const { return m_items[m_rows[row]]; }
    QList<AnnotationsIndexModel::Item> shown() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    struct Texts
    {
        bool ready = false;
        QString body;
        QString date;
    };
    struct Found
    {
        AnnotationsIndexModel::Filters filters;
        QString lowerText;
        QList<qsizetype> rows;
    };
    static constexpr qsizetype kFoundLimit = 16;

    const Texts& texts(qsizetype position) const;
    void refilter();

    QList<AnnotationsIndexModel::Item> m_items;
    QList<qsizetype> m_canonical;
    QList<qsizetype> m_newest;
    mutable QList<Texts> m_texts;
    AnnotationsIndexModel::Filters m_filters;
    QList<qsizetype> m_rows; // positions in m_items
    QList<Found> m_found; // the latest last
};
