/*
 * Lays out, paints and handles input for a grid of numbered chapter cells that have no widgets of
 * their own. Painting, hit testing, the keyboard and the accessible children all take their cells
 * from cells(), read afresh from the reader, and their places from geometryFor(), so what is drawn
 * and what is clicked agree. The keyboard cell is held as an index into that list, not as a
 * chapter number, and is checked against the list before a chapter is taken from it. Opening and
 * favoriting go through ChapterGridModel to the reader and the annotation repository, and the
 * reader's signals bring the repaint.
 */
#include "Features/Navigator/ChapterGrid.h"

#include "Core/Annotations/AnnotationRecords.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Controls/AccessibleElement.h"
#include "Features/Navigator/ChapterGridAccessible.h"
#include "Features/Navigator/ChapterGridModel.h"
#include "Features/Reader/ReaderController.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

ChapterGrid::ChapterGrid(
    ReaderController* reader, const VersionBook& book, AnnotationsController* annotations, QWidget* parent)
    : QWidget(parent)
    , m_reader(reader)
    , m_book(book)
    , m_annotations(annotations)
{
    AccessibleElement::adopt<ChapterGrid, ChapterGridAccessible>(this);
    setObjectName(QStringLiteral("chapterGrid-") + book.bookId);
    setAccessibleName(book.nativeName + QStringLiteral(" chapters"));
    // The height comes from sizeHint(), which follows the width; Fixed keeps a layout from
    // stretching the grid beyond its rows.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab from the list; a click opens a chapter without taking focus.
    // A click focuses it too, so the arrow keys go on from the cell clicked.
    setFocusPolicy(Qt::StrongFocus);
    // Held without its verse, as in the handler below, so that the first comparison is between
    // chapters only.
    m_drawnChapter = m_reader->position();
    if (m_drawnChapter)
        m_drawnChapter->verse.reset();
    connect(m_reader, &ReaderController::positionChanged, this, [this] {
        // The cells mark the chapter being read; a new top verse within it, reported while scrolling, changes
        // nothing drawn.
        std::optional<ReadingPosition> chapter = m_reader->position();
        if (chapter)
            chapter->verse.reset();
        if (chapter == m_drawnChapter)
            return;
        m_drawnChapter = chapter;
        // Opening or leaving this book can change the number of cells and so the height; a repaint
        // alone would keep the old size.
        updateGeometry();
        update();
    });
    // The stored chapter numbers are a separate input to cells(), so a change in them lays the
    // grid out again even when the position stays the same.
    connect(m_reader, &ReaderController::chapterNumbersChanged, this, [this] {
        updateGeometry();
        update();
    });
}

// Worked out on each call and not cached: an index taken from an earlier list may be out of range
// in the next one.
QList<int> ChapterGrid::cells() const
{
    return ChapterGridModel::cells(m_reader->position(), m_book, m_reader->chapterNumbers());
}

// Fits as many cells of the minimum width as possible, then shares the remaining width among them.
// A width of 100 gives 104 / 34 = 3 columns of (100 - 8) / 3 = 30 pixels, 98 used, so the left
// margin is 1. Adding one spacing to the width accounts for the last column having no gap after
// it. Below 30 pixels there is still one column, 30 wide, with the margin held at 0.
ChapterGrid::Geometry ChapterGrid::geometryFor(int width) const
{
    Geometry g;
    g.columns = std::max(1, (width + kSpacing) / (kMinCellWidth + kSpacing));
    g.cellWidth = std::clamp((width - (g.columns - 1) * kSpacing) / g.columns, kMinCellWidth, kMaxCellWidth);
    const int used = g.columns * g.cellWidth + (g.columns - 1) * kSpacing;
    g.left = std::max(0, (width - used) / 2);
    return g;
}

int ChapterGrid::heightForWidth(int width) const
{
    const Geometry g = geometryFor(width);
    const auto count = int(cells().size());
    // Rounds up, so a part-filled last row counts: 50 cells in 6 columns make 55 / 6 = 9 rows, and
    // a height of 8 + 9 * 22 + 8 * 4 = 238.
    const int rows = (count + g.columns - 1) / g.columns;
    return 2 * kSpacing + rows * kCellHeight + std::max(0, rows - 1) * kSpacing;
}

QSize ChapterGrid::sizeHint() const
{
    // Before the first layout the width may be tiny, which would ask for a very tall grid; the
    // floor of 170 pixels keeps room for five columns.
    const int width = std::max(this->width(), 5 * (kMinCellWidth + kSpacing));
    return QSize(width, heightForWidth(width));
}

QSize ChapterGrid::minimumSizeHint() const
{
    return QSize(kMinCellWidth, heightForWidth(kMinCellWidth));
}

// Looks the chapter up by value, since the stored chapter numbers need not run from 1 without
// gaps.
QRect ChapterGrid::cellRect(int chapter) const
{
    const QList<int> all = cells();
    const auto at = all.indexOf(chapter);
    if (at < 0)
        return {};
    return cellRect(geometryFor(width()), int(at));
}

// Divides the point by the cell pitch to find a candidate, then tests the cell's own rectangle. At
// width 200 there are 6 columns of 30, so (36, 30) is column 1, row 1, index 7, whose cell starts
// at (34, 30). The point (31, 10) falls in the gap after the first cell and gives none.
std::optional<int> ChapterGrid::chapterAt(const QPoint& point) const
{
    const Geometry g = geometryFor(width());
    const int column = (point.x() - g.left) / (g.cellWidth + kSpacing);
    const int row = (point.y() - kSpacing) / (kCellHeight + kSpacing);
    // Integer division rounds toward zero, so a point just left of or above the cells would
    // otherwise count as column or row 0. A column past the last would run on into the next row's
    // index.
    if (point.x() < g.left || point.y() < kSpacing || column >= g.columns)
        return std::nullopt;
    const QList<int> all = cells();
    const int at = row * g.columns + column;
    if (at >= all.size())
        return std::nullopt;
    const int chapter = all[at];
    return cellRect(chapter).contains(point) ? std::optional(chapter) : std::nullopt;
}

QString ChapterGrid::cellAccessibleName(int chapter) const
{
    return ChapterGridModel::accessibleName(m_book.nativeName, chapter);
}

QRect ChapterGrid::cellRect(const Geometry& g, int at)
{
    const int row = at / g.columns;
    const int column = at % g.columns;
    return QRect(g.left + column * (g.cellWidth + kSpacing), kSpacing + row * (kCellHeight + kSpacing), g.cellWidth,
        kCellHeight);
}

// Both fills are translucent, so a cell must be drawn once on a clean background; drawn over
// another state, the two tints would add up.
void ChapterGrid::drawCell(QPainter& painter, const QRect& cell, int chapter, bool isCurrent) const
{
    QFont font = this->font();
    // The caption size of the platform's 11 points beside a 13-point body; the system font's digits are of
    // one width already.
    font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    font.setBold(isCurrent);
    QColor fill = isCurrent ? palette().color(QPalette::Highlight) : palette().color(QPalette::WindowText);
    fill.setAlphaF(isCurrent ? 0.25 : 0.08);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(cell), 4, 4);
    painter.fillPath(shape, fill);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(cell, Qt::AlignCenter, QString::number(chapter));
}

// The returned reference is to a member that the next call may replace. The key holds what affects
// the drawing besides the cell list, which is compared separately.
const QPixmap& ChapterGrid::cellsPicture(const QList<int>& cells)
{
    const qreal ratio = devicePixelRatioF();
    const QString key = QStringLiteral("%1x%2@%3 %4 %5")
                            .arg(width())
                            .arg(height())
                            .arg(ratio)
                            .arg(palette().cacheKey())
                            .arg(font().key());
    if (key == m_pictureKey && cells == m_pictureCells)
        return m_picture;
    // Sized in device pixels: a 200 by 238 grid at ratio 2 needs 400 by 476. Setting the ratio on
    // the pixmap lets the drawing below keep using widget coordinates.
    m_picture = QPixmap(size() * ratio);
    m_picture.setDevicePixelRatio(ratio);
    m_picture.fill(Qt::transparent);
    QPainter painter(&m_picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const Geometry g = geometryFor(width());
    for (int at = 0; at < cells.size(); ++at)
        drawCell(painter, cellRect(g, at), cells[at], false);
    m_pictureKey = key;
    m_pictureCells = cells;
    return m_picture;
}

void ChapterGrid::paintEvent(QPaintEvent* event)
{
    const QList<int> all = cells();
    const Geometry g = geometryFor(width());
    const auto& position = m_reader->position();
    QRect current;
    int currentChapter = 0;
    for (int at = 0; at < all.size(); ++at) {
        if (ChapterGridModel::isCurrent(position, m_book.bookId, all[at])) {
            current = cellRect(g, at);
            currentChapter = all[at];
            break;
        }
    }
    const QPixmap& picture = cellsPicture(all);
    QPainter painter(this);
    // The picture holds the current chapter's cell in its plain state, so that cell is cut out
    // here and drawn afresh below; otherwise the highlight would lie on top of the plain tint and
    // number. With no current cell the rectangle is null and nothing is cut.
    painter.setClipRegion(event->region().subtracted(current));
    painter.drawPixmap(0, 0, picture);
    painter.setClipping(false);
    if (!current.isNull() && current.intersects(event->rect())) {
        painter.setRenderHint(QPainter::Antialiasing);
        drawCell(painter, current, currentChapter, true);
    }
    if (const std::optional<int> focused = focusedChapter()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // A 2-pixel pen reaches one pixel to each side of its line, so the inset keeps the ring
        // inside the cell.
        painter.drawRoundedRect(QRectF(cellRect(*focused)).adjusted(1, 1, -1, -1), 4, 4);
    }
}

// The index can outlast the list it was set for, for example when the reader turns to a version
// with fewer chapters, so it is checked on each call.
std::optional<int> ChapterGrid::focusedChapter() const
{
    const QList<int> all = cells();
    if (!hasFocus() || m_focusedAt < 0 || m_focusedAt >= all.size())
        return std::nullopt;
    return all[m_focusedAt];
}

// Out-of-range targets are clamped, so the arrow keys need no checks of their own: with 50 cells
// in 6 columns, Down from index 47 asks for 53 and lands on 49.
void ChapterGrid::focusCell(int at)
{
    const QList<int> all = cells();
    if (all.isEmpty())
        return;
    m_focusedAt = std::clamp(at, 0, int(all.size()) - 1);
    update();
    // Told on the next turn: a widget that takes focus is announced itself after its focus-in handler, and
    // that would leave a screen reader on the grid rather than on the cell.
    QMetaObject::invokeMethod(
        this,
        [this, at = m_focusedAt] {
            // Several moves may be queued in one turn; one that a later move has overtaken is
            // dropped, as is one made before focus left.
            if (!hasFocus() || at != m_focusedAt)
                return;
            QAccessibleEvent focus(this, QAccessible::Focus);
            // The child number must match the order of ChapterGridAccessible::child(), which also
            // indexes cells().
            focus.setChild(at);
            QAccessible::updateAccessibility(&focus);
        },
        Qt::QueuedConnection);
}

void ChapterGrid::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The keyboard starts on the chapter being read, else on the first cell.
    const QList<int> all = cells();
    int at = 0;
    for (int i = 0; i < all.size(); ++i) {
        if (ChapterGridModel::isCurrent(m_reader->position(), m_book.bookId, all[i]))
            at = i;
    }
    // A click goes on to put the keyboard on the cell clicked, and that is the cell to announce.
    if (event->reason() == Qt::MouseFocusReason && !all.isEmpty()) {
        // Set without an announcement. If the press then hits a gap between cells, the keyboard
        // stays here, on the chapter being read or the first cell.
        m_focusedAt = at;
        update();
        return;
    }
    focusCell(at);
}

void ChapterGrid::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // The ring is drawn only while the grid has focus, so it has to be painted away.
    update();
}

// Left and Right step through the list, so they cross row ends; Up and Down step by the column
// count at the present width. Keys not used here go to the base class, which leaves them for the
// parent widget.
void ChapterGrid::keyPressEvent(QKeyEvent* event)
{
    const std::optional<int> chapter = focusedChapter();
    if (!chapter)
        return QWidget::keyPressEvent(event);
    const int columns = geometryFor(width()).columns;
    switch (event->key()) {
    case Qt::Key_Left:
        focusCell(m_focusedAt - 1);
        break;
    case Qt::Key_Right:
        focusCell(m_focusedAt + 1);
        break;
    case Qt::Key_Up:
        focusCell(m_focusedAt - columns);
        break;
    case Qt::Key_Down:
        focusCell(m_focusedAt + columns);
        break;
    case Qt::Key_Home:
        focusCell(0);
        break;
    case Qt::Key_End:
        focusCell(int(cells().size()) - 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        openChapter(*chapter);
        break;
    case Qt::Key_Menu:
        showMenu(*chapter, mapToGlobal(cellRect(*chapter).center()));
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void ChapterGrid::mousePressEvent(QMouseEvent* event)
{
    // The press has given the grid focus already; the keyboard goes to the cell pressed.
    if (hasFocus()) {
        // The button is not looked at, so a right-click moves the keyboard to its cell as well.
        if (const std::optional<int> chapter = chapterAt(event->position().toPoint()))
            focusCell(int(cells().indexOf(*chapter)));
    }
    // Kept here: passed on, the list would make the grid's row current and scroll it wholly into view, moving
    // another cell under the pointer before a right-click's menu opens.
    event->accept();
}

void ChapterGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    if (const std::optional<int> chapter = chapterAt(event->position().toPoint()))
        openChapter(*chapter);
}

void ChapterGrid::contextMenuEvent(QContextMenuEvent* event)
{
    if (const std::optional<int> chapter = chapterAt(event->pos()))
        showMenu(*chapter, event->globalPos());
}

void ChapterGrid::showMenu(int chapter, const QPoint& globalPos)
{
    // Not exec(): the sidebar may rebuild, and delete this grid, while a menu is open.
    auto* menu = new QMenu(this);
    // The menu frees itself on closing, and as a child it also goes with the grid if that is
    // deleted first.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Add to Favorites"), this, [this, chapter] { addToFavorites(chapter); });
    menu->popup(globalPos);
}

bool ChapterGrid::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Passing the cell's rectangle makes the tip vanish once the pointer leaves that cell, so
        // the next cell can show its own.
        if (const std::optional<int> chapter = chapterAt(help->pos()))
            QToolTip::showText(help->globalPos(), cellAccessibleName(*chapter), this, cellRect(*chapter));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void ChapterGrid::openChapter(int chapter)
{
    // There is no target when nothing is being read and no version is installed; the click then
    // does nothing.
    const std::optional<ReadingPosition> target
        = ChapterGridModel::target(m_reader->position(), m_reader->versions(), m_book.bookId, chapter);
    if (target)
        m_reader->open(*target, std::nullopt, false, true);
}

// True means that the toggle ran, not that its write succeeded.
bool ChapterGrid::addFavoriteIfAbsent(
    const std::function<Result<std::optional<Favorite>>()>& lookup, const std::function<void()>& toggle)
{
    const Result<std::optional<Favorite>> existing = lookup();
    if (!existing || existing->has_value())
        return false;
    toggle();
    return true;
}

void ChapterGrid::addToFavorites(int chapter)
{
    // Look-up and toggle must use the same canonical reference; with the native chapter number, a
    // version with other numbering could miss a favorite already stored.
    const ChapterRef ref = ChapterGridModel::favoriteRef(m_reader->versification(), m_book.bookId, chapter);
    const AnnotationRepository& repo = m_annotations->repo();
    // A failed write is ignored: the favorites list shows what was stored once the controller reloads.
    addFavoriteIfAbsent([&] { return repo.favorite(ref); }, [&] { (void)repo.toggleFavorite(ref); });
}
