#pragma once

#include "Core/Studies/StudiesList.h"

#include "Features/Search/PinnedHeaderListView.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <optional>

// The Studies browser's list: its sections flattened into header and Study rows. Holds the sections it was given
// and changes only when given others, never while painting.
class StudiesListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        IsHeaderRole = Qt::UserRole + 1,
        SectionRole, // the label of the row's section
        TitleRole,
        QuestionRole,
        TagsRole, // "#a #b", empty without tags
        StudyIdRole,
        SelectedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setSections(const QList<StudiesList::Section>& sections);
    const QList<StudiesList::Section>& sections() const { return m_sections; }
    void setSelectedId(const std::optional<QString>& id);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The Study row of a list row; null for a header.
    const StudiesList::Row* studyRow(int row) const;
    bool isHeader(int row) const;

private:
    struct Entry
    {
        int section;
        int row; // -1 for the header
        // "#a #b": worked out once per list, when the row is first drawn, rather than on every paint.
        mutable std::optional<QString> tags;
    };

    QList<StudiesList::Section> m_sections;
    QList<Entry> m_entries;
    std::optional<QString> m_selectedId;
};

// Draws section headers (caption, semibold, secondary, on the bar colour) and Study rows: the title of at most two
// lines, the question of at most two lines in the secondary colour, and the tags in the accent colour, the
// selected Study on a light accent ground. All of it plain text.
class StudiesListDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static int headerHeight(const QFont& base);
    static void paintHeader(
        QPainter* painter, const QRect& rect, const QString& label, const QPalette& palette, const QFont& base);
};

// The list with its current section's header pinned to the top while its rows scroll beneath, rows laid out in
// batches as they come into view. Emits the Study of a clicked row; a right click asks for its menu.
class StudiesListView : public PinnedHeaderListView
{
    Q_OBJECT
public:
    explicit StudiesListView(QWidget* parent = nullptr);

    StudiesListModel* listModel() const { return m_model; }

Q_SIGNALS:
    void studyClicked(const QString& studyId);
    void studyMenuRequested(const QString& studyId, const QPoint& globalPosition);

protected:
    QRect pinnedRect(QString* section = nullptr) const override;
    void paintPinnedHeader(QPainter* painter, const QRect& rect, const QString& section) const override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    StudiesListModel* m_model;
};
