#pragma once

#include "Core/Canon/ReadingPosition.h"
#include "Core/Store/VersionBook.h"
#include "Core/Support/Result.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

class AnnotationsController;
class ReaderController;
struct Favorite;

// The chapters of one book as a grid of numbered cells in the sidebar: the chapter being read is emphasised, a
// click opens a chapter and the context menu adds it to the favorites. One painted widget, so a book of 150
// chapters costs no child widgets and only the cells in view are drawn.
class ChapterGrid : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinCellWidth = 30;
    static constexpr int kMaxCellWidth = 40;
    static constexpr int kCellHeight = 22;
    static constexpr int kSpacing = 4;

    ChapterGrid(ReaderController* reader, const VersionBook& book, AnnotationsController* annotations,
        QWidget* parent = nullptr);

    const VersionBook& book() const { return m_book; }
    QList<int> cells() const;
    // The cell's rectangle in the widget; empty for a chapter not shown.
    QRect cellRect(int chapter) const;
    std::optional<int> chapterAt(const QPoint& point) const;
    // "Psalms chapter 23"
    QString cellAccessibleName(int chapter) const;

    void openChapter(int chapter);
    // The cell's menu at a point on the screen.
    void showMenu(int chapter, const QPoint& globalPos);
    // The cell the keyboard is on while the grid has focus: the arrows move it, Return opens it, the menu key
    // shows its menu. Without focus it is none.
    std::optional<int> focusedChapter() const;
    // Adds the chapter's canonical chapter to the favorites unless it is one already; never removes one.
    void addToFavorites(int chapter);
    // The rule of "Add to Favorites" over a look-up and a toggle: the toggle runs only when the look-up
    // succeeded and found nothing. A failed look-up does nothing, as a toggle could then remove a favorite.
    static bool addFavoriteIfAbsent(
        const std::function<Result<std::optional<Favorite>>()>& lookup, const std::function<void()>& toggle);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Geometry
    {
        int columns = 1;
        int cellWidth = kMaxCellWidth;
        int left = 0;
    };
    Geometry geometryFor(int width) const;
    // The cell at `at` among the cells, for the geometry.
    static QRect cellRect(const Geometry& g, int at);
    void drawCell(QPainter& painter, const QRect& cell, int chapter, bool isCurrent) const;
    // Every cell drawn as not current, kept while the size, the cells, the palette and the font stay, so a new
    // chapter read costs one picture and the current cell.
    const QPixmap& cellsPicture(const QList<int>& cells);
    // Puts the keyboard on the cell at `at` and tells assistive technology which cell has focus.
    void focusCell(int at);

    ReaderController* m_reader;
    VersionBook m_book;
    // The version, book and chapter (no verse) the cells were last drawn for.
    std::optional<ReadingPosition> m_drawnChapter;
    AnnotationsController* m_annotations;
    int m_focusedAt = -1;
    QPixmap m_picture;
    QList<int> m_pictureCells;
    QString m_pictureKey;
};
