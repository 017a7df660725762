#pragma once

#include "Core/Annotations/AnnotationRecords.h"
#include "Core/Canon/ReadingPosition.h"
#include "Core/Store/VersionBook.h"
#include "Features/Navigator/SidebarModel.h"

#include <QHash>
#include <QIcon>
#include <QSet>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <functional>

#include <optional>

class AnnotationsController;
class ChapterGrid;
class QComboBox;
class QDialog;
class QLineEdit;
class QMenu;
class QStackedWidget;
class ReaderController;
class StoryList;

// The list of places under the sidebar's picker; a drag among the favorites asks for a reorder instead of
// moving rows itself, since the favorites show the stored order once it has been written.
class SidebarPlaceList : public QTreeWidget
{
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;

    // The size the list's delegate would measure for a one-line row of this text, font and icon; measured once
    // per text and kept until the font or style changes, so laying the list out lays out no text.
    QSize rowSize(const QString& text, const QFont& font, const QString& iconKey, const QIcon& icon);

Q_SIGNALS:
    // The favorites' rows `sources` dropped before the row `destination` (counted before the move).
    void favoritesMoveRequested(const QList<int>& sources, int destination);

protected:
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::optional<int> favoriteDestination(QDropEvent* event) const;

    QHash<QString, QSize> m_rowSizes;
};

// The sidebar of a main window: a version picker over the places (favorites, recent places, the book's highlights
// and notes, and every book by testament with its chapter grid), or a companion edition's stories, or the
// empty-library panel. Everything shown comes from the reader and the annotations controller and is rebuilt
// from them whenever they change, the rows that show the same as before kept as they are; the only state of its
// own is which books are open and the favorite being renamed. Writes go to the annotation store, whose change
// notification brings the new lists back.
class SidebarView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 200;
    static constexpr int kIdealWidth = 250;
    static constexpr int kMaximumWidth = 400;

    enum class RowType { section, favorite, recent, highlight, note, book, grid };
    static constexpr int kTypeRole = Qt::UserRole + 1;
    static constexpr int kIdRole = Qt::UserRole + 2;
    static constexpr int kIndexRole = Qt::UserRole + 3;

    SidebarView(ReaderController* reader, AnnotationsController* annotations, QWidget* parent = nullptr);

    QComboBox* picker() const { return m_picker; }
    SidebarPlaceList* places() const { return m_places; }
    StoryList* stories() const { return m_stories; }
    QWidget* emptyState() const { return m_empty; }
    // The content shown now: the places, the stories or the empty panel.
    QWidget* content() const;

    const QSet<QString>& expanded() const { return m_expanded; }
    // The top-level section items by title, and the rows of one section.
    QTreeWidgetItem* section(const QString& title) const;
    QTreeWidgetItem* bookItem(const QString& bookId) const;
    // The open books' chapter grids, in the order of the list.
    QList<ChapterGrid*> grids() const;

    // What a row does on a click, and its context menu (null for rows without one); the menu is the caller's.
    void activate(QTreeWidgetItem* item);
    QMenu* contextMenu(QTreeWidgetItem* item, QWidget* parent);
    void toggleBook(const QString& bookId);
    void moveFavorites(const QList<int>& sources, int destination);

    // The rename alert's state.
    const std::optional<Favorite>& renaming() const { return m_renaming; }
    const QString& newLabel() const { return m_newLabel; }
    void setNewLabel(const QString& label);
    void beginRename(const Favorite& favorite);
    void saveRename();
    void cancelRename();
    QDialog* renameAlert() const { return m_renameAlert; }

    // Builds the sections again from the controllers now; changes arrive batched on the next turn of the loop.
    void rebuild();
    // The batched rebuild now, when changes wait for one.
    void rebuildIfPending();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A row as shown; a section whose rows equal those shown is left in the list as it is.
    struct RowLook
    {
        RowType type = RowType::section;
        QString text;
        QVariant id;
        int index = -1;
        QString icon; // a key of m_icons; empty for none
        QString toolTip;
        bool emphasised = false;
        std::optional<VersionBook> grid; // an open book's chapter grid

        bool operator==(const RowLook&) const = default;
    };
    struct SectionLook
    {
        QString title;
        QList<RowLook> rows;

        bool operator==(const SectionLook&) const = default;
    };

    void rebuildSoon();
    void rebuildPicker();
    void rebuildPlaces();
    void positionChanged();
    void followPosition();
    void sizeGrids();
    // Each open book's grid with the tree row that holds it, in the order of the list.
    void forEachGrid(const std::function<void(QTreeWidgetItem*, ChapterGrid*)>& visit) const;
    // Puts the grids in the Tab order where they stand: right after the list that holds them.
    void orderGridsForTab();
    QList<SectionLook> placeSections() const;
    enum class Shown { same, rowsChanged, rowsMoved };
    // Brings the list to the sections given, changing only what differs from what it shows; says whether rows
    // changed in place or were added, removed or moved.
    Shown showSections(const QList<SectionLook>& sections);
    // Brings a section's rows from those shown to those given; says whether rows were added or removed.
    bool updateRows(QTreeWidgetItem* section, const QList<RowLook>& shown, const QList<RowLook>& rows);
    // Sets the row's fields to `look`'s; given the look it showed before, only the fields that differ.
    void fillRow(QTreeWidgetItem* item, const RowLook* shown, const RowLook& look);
    QTreeWidgetItem* makeSection(const SectionLook& look, std::vector<std::pair<QTreeWidgetItem*, VersionBook>>& grids);
    QTreeWidgetItem* addSection(const QString& title);
    QTreeWidgetItem* addRow(QTreeWidgetItem* section, const RowLook& look);
    const QIcon& icon(const QString& key);
    // Forgets what is shown, so the next rebuild makes every row afresh (colours and fonts are taken when made).
    void forgetShown();
    void showRenameAlert();
    void closeRenameAlert();

    ReaderController* m_reader;
    AnnotationsController* m_annotations;
    QComboBox* m_picker = nullptr;
    QStackedWidget* m_stack = nullptr;
    SidebarPlaceList* m_places = nullptr;
    StoryList* m_stories = nullptr;
    QWidget* m_empty = nullptr;
    QTimer m_rebuildTimer;
    bool m_rebuilding = false;
    bool m_shownOnce = false;
    // The sections in the list and the picker's rows, as last built.
    QList<SectionLook> m_shown;
    QList<SidebarModel::PickerRow> m_shownPicker;
    QHash<QString, QIcon> m_icons;

    QSet<QString> m_expanded;
    std::optional<QString> m_positionBook;
    // The version, book and chapter the sections were last built for: a new verse alone changes nothing shown.
    std::optional<ReadingPosition> m_shownPlace;
    // Set when the position entered another book: the next rebuild brings that book's row into view.
    bool m_revealBook = false;
    // Set when the list was first shown before there was a position (a window shows before its reader starts):
    // the rebuild that brings the first position centres its book, as a first showing with a position does.
    bool m_centreFirstPosition = false;
    std::optional<Favorite> m_renaming;
    QString m_newLabel;
    QDialog* m_renameAlert = nullptr;
    QLineEdit* m_renameField = nullptr;
};
