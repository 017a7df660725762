/*
 * Shows the navigation sidebar: a version picker above a stack that holds the place list, the
 * story list or an empty panel, as SidebarModel::content decides. Signals from the reader and
 * annotations controllers start a zero-length single-shot timer, so a burst of changes ends in one
 * rebuild. A rebuild describes the wanted sections as plain values, compares them with m_shown,
 * the values last put in the tree, and touches only items that differ. m_shown and the tree's
 * top-level items must therefore change together, index for index. Clicks, drops and menu commands
 * go to the controllers, the repository or m_expanded, and the rows follow at a later rebuild.
 */
#include "Features/Navigator/SidebarView.h"

#include "Core/Canon/Canon.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Controls/AccessibleElement.h"
#include "Features/Controls/ComboBoxAccessible.h"
#include "Features/Controls/SecondaryText.h"
#include "Features/Navigator/ChapterGrid.h"
#include "Features/Navigator/ElidingComboBox.h"
#include "Features/Navigator/SidebarAccessible.h"
#include "Features/Navigator/SidebarModel.h"
#include "Features/Navigator/StoryList.h"
#include "Features/Navigator/SymbolIcon.h"
#include "Features/Reader/ReaderController.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// One tree level in pixels. A chapter grid sits two levels below the section headings, which is
// why sizeGrids subtracts this twice.
constexpr int kIndentation = 12;

// The cast is unchecked and an item without the role reads as 0, so every place that makes a row
// must set kTypeRole.
SidebarView::RowType rowType(const QTreeWidgetItem* item)
{
    return SidebarView::RowType(item->data(0, SidebarView::kTypeRole).toInt());
}

QWidget* makeEmptyState(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("noVersions"));
    auto* column = new QVBoxLayout(panel);
    // The spare height is shared 1 to 2 with the stretch at the end, so the content stands above
    // the middle: of 300 spare pixels, 100 go above it and 200 below.
    column->addStretch(1);
    auto* image = new QLabel(panel);
    image->setPixmap(
        SymbolIcon::icon(QStringLiteral("books.vertical"), panel->palette().color(QPalette::PlaceholderText))
            .pixmap(36, 36));
    image->setAlignment(Qt::AlignCenter);
    column->addWidget(image);
    auto* title = new QLabel(QStringLiteral("No Versions"), panel);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* text = new QLabel(QStringLiteral("Use File \u25B8 Import EPUB\u2026 or drop an EPUB on the window."), panel);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(text);
    column->addStretch(2);
    return panel;
}

} // namespace

// MARK: The place list

std::optional<int> SidebarPlaceList::favoriteDestination(QDropEvent* event) const
{
    // The result is a gap between favorites, not a row: with three favorites it runs from 0,
    // before the first, to 3, after the last. No value means that nothing can be dropped at this
    // point.
    const QPoint point = event->position().toPoint();
    QTreeWidgetItem* target = itemAt(point);
    if (!target)
        return std::nullopt;
    const auto type = rowType(target);
    // The Favorites heading counts as the gap before the first favorite; the other headings take
    // no drop.
    if (type == SidebarView::RowType::section)
        return target->text(0) == QStringLiteral("Favorites") ? std::optional(0) : std::nullopt;
    if (type != SidebarView::RowType::favorite)
        return std::nullopt;
    const int row = target->data(0, SidebarView::kIndexRole).toInt();
    const QRect rect = visualItemRect(target);
    // The lower half of a row means the gap after it. For row 1 at y 20 with height 20 the centre
    // is 29, so y 29 gives 1 and y 30 gives 2.
    return point.y() > rect.center().y() ? row + 1 : row;
}

QSize SidebarPlaceList::rowSize(const QString& text, const QFont& font, const QString& iconKey, const QIcon& icon)
{
    // What the tree's delegate does for a row without a size of its own.
    QStyleOptionViewItem option;
    // Each combination of font, icon key and text is measured through the style once and then
    // answered from m_rowSizes. The icon itself is not part of the cache key, so one iconKey must
    // always stand for icons of the same size.
    initViewItemOption(&option);
    option.rect.setWidth(-1);
    // Attributes set on the given font win and the rest come from the list: a font with only its
    // weight set keeps the list's family and size.
    option.font = font.resolve(option.font);
    // The separator keeps the parts apart; without it icon key "a" with text "bc" and icon key
    // "ab" with text "c" would share one entry.
    const QString key = option.font.key() + QLatin1Char('\x1f') + iconKey + QLatin1Char('\x1f') + text;
    if (const auto found = m_rowSizes.constFind(key); found != m_rowSizes.constEnd())
        return *found;
    // The option still carries the metrics of the list's own font, which would measure a bold or
    // smaller text wrongly.
    option.fontMetrics = QFontMetrics(option.font);
    if (!icon.isNull()) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.icon = icon;
        const QSize actual = icon.actualSize(option.decorationSize, QIcon::Normal, QIcon::Off);
        // The space for the icon only ever shrinks: a 16 by 16 decoration with an icon of 16 by 12
        // becomes 16 by 12.
        option.decorationSize = QSize(std::min(option.decorationSize.width(), actual.width()),
            std::min(option.decorationSize.height(), actual.height()));
    }
    if (!text.isEmpty()) {
        option.features |= QStyleOptionViewItem::HasDisplay;
        option.text = text;
    }
    const QSize size = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
    m_rowSizes.insert(key, size);
    return size;
}

void SidebarPlaceList::changeEvent(QEvent* event)
{
    // A style change can alter the sizes while the cache keys stay the same, so old entries must
    // go before rows are measured again.
    QTreeWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_rowSizes.clear();
}

void SidebarPlaceList::dragMoveEvent(QDragMoveEvent* event)
{
    // The base class goes first for its drop indicator and scrolling at the edges; its verdict on
    // the event is then replaced by the one below.
    QTreeWidget::dragMoveEvent(event);
    QTreeWidgetItem* source = currentItem();
    // The dragged row is taken to be the current one. The source test keeps out drags from other
    // widgets, which could arrive while a favorite happens to be current.
    const bool fromFavorites = event->source() == this && source && rowType(source) == SidebarView::RowType::favorite;
    if (fromFavorites && favoriteDestination(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void SidebarPlaceList::dropEvent(QDropEvent* event)
{
    // The source row and the destination are both read from the rows as they stand, before
    // anything reacts to the drop.
    QTreeWidgetItem* source = currentItem();
    const std::optional<int> destination = favoriteDestination(event);
    // Nothing moves here: the favorites come back in their stored order after the write.
    event->setDropAction(Qt::IgnoreAction);
    // The base class is not called, and since the action is no longer a move, the view that
    // started the drag does not remove the dragged row when the drag ends.
    event->accept();
    if (event->source() != this || !source || rowType(source) != SidebarView::RowType::favorite || !destination)
        return;
    // Both numbers count the favorites before the move: dragging the first of three below the last
    // emits source 0 and destination 3.
    Q_EMIT favoritesMoveRequested({ source->data(0, SidebarView::kIndexRole).toInt() }, *destination);
}

// MARK: The sidebar

SidebarView::SidebarView(ReaderController* reader, AnnotationsController* annotations, QWidget* parent)
    : QWidget(parent)
    , m_reader(reader)
    , m_annotations(annotations)
{
    setObjectName(QStringLiteral("sidebar"));
    AccessibleElement::adopt<SidebarView, SidebarAccessible>(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_picker = new ElidingComboBox(this);
    m_picker->setObjectName(QStringLiteral("versionPicker"));
    // Read by its version id; the title is what the box shows.
    ComboBoxAccessible::setName(m_picker, QStringLiteral("Bible version"));
    ComboBoxAccessible::setValueRole(m_picker, Qt::UserRole);
    // The width asked for comes from a fixed number of characters, not from the longest title, so
    // a long version title cannot force the sidebar wider.
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_picker->setMinimumContentsLength(8);
    auto* pickerRow = new QVBoxLayout;
    pickerRow->setContentsMargins(10, 8, 10, 8);
    pickerRow->addWidget(m_picker);
    column->addLayout(pickerRow);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);

    m_stack = new QStackedWidget(this);
    m_places = new SidebarPlaceList(m_stack);
    m_places->setObjectName(QStringLiteral("places"));
    m_places->setHeaderHidden(true);
    // One column exactly as wide as the list, so a chapter grid lays its cells out in what can be seen.
    m_places->header()->setSectionResizeMode(QHeaderView::Stretch);
    m_places->setIndentation(kIndentation);
    // Sections cannot be folded: no control beside them.
    m_places->setRootIsDecorated(false);
    m_places->setFrameShape(QFrame::NoFrame);
    m_places->setExpandsOnDoubleClick(false);
    m_places->setAnimated(false);
    // Chapter grid rows are much taller than text rows, so the tree must not assume one height for
    // all.
    m_places->setUniformRowHeights(false);
    m_places->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_places->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_places->setSelectionMode(QAbstractItemView::SingleSelection);
    m_places->setDragEnabled(true);
    m_places->setAcceptDrops(true);
    m_places->setDragDropMode(QAbstractItemView::InternalMove);
    m_places->setDropIndicatorShown(true);
    m_places->setContextMenuPolicy(Qt::CustomContextMenu);
    // The viewport is watched rather than the list, because its width is what remains for the rows
    // beside a scroll bar. Its resize leads to sizeGrids.
    m_places->viewport()->installEventFilter(this);
    m_stories = new StoryList(m_reader, m_stack);
    m_empty = makeEmptyState(m_stack);
    m_stack->addWidget(m_places);
    m_stack->addWidget(m_stories);
    m_stack->addWidget(m_empty);
    column->addWidget(m_stack, 1);

    // With interval 0 the timer fires once the event loop is reached again, so signals sent in a
    // row while a controller updates itself share one rebuild.
    m_rebuildTimer.setSingleShot(true);
    m_rebuildTimer.setInterval(0);
    connect(&m_rebuildTimer, &QTimer::timeout, this, &SidebarView::rebuild);

    // activated comes from the user's choice alone, so setting the current index in rebuildPicker
    // cannot switch the version.
    connect(m_picker, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const QString id = m_picker->itemData(index).toString();
        // A picker row without a version id is not a version to switch to.
        if (!id.isEmpty())
            m_reader->switchVersion(id);
    });
    connect(m_places, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { activate(item); });
    // toggleBook flips the state, so it may run only when the tree and m_expanded disagree: for a
    // book already recorded as open it would close it again. Rows expanded by a rebuild are left
    // out through m_rebuilding. The collapse handler below makes the opposite test.
    connect(m_places, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (!m_rebuilding && rowType(item) == RowType::book && !m_expanded.contains(item->data(0, kIdRole).toString()))
            toggleBook(item->data(0, kIdRole).toString());
    });
    connect(m_places, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (!m_rebuilding && rowType(item) == RowType::book && m_expanded.contains(item->data(0, kIdRole).toString()))
            toggleBook(item->data(0, kIdRole).toString());
    });
    connect(m_places, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        QTreeWidgetItem* item = m_places->itemAt(point);
        if (!item)
            return;
        QMenu* menu = contextMenu(item, this);
        if (!menu)
            return;
        // The menu is a child of the sidebar and would otherwise stay in memory until the sidebar
        // goes, one more for each right click.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_places->viewport()->mapToGlobal(point));
    });
    connect(m_places, &SidebarPlaceList::favoritesMoveRequested, this, &SidebarView::moveFavorites);

    connect(m_reader, &ReaderController::versionsChanged, this, &SidebarView::rebuildSoon);
    connect(m_reader, &ReaderController::booksChanged, this, &SidebarView::rebuildSoon);
    connect(m_reader, &ReaderController::visibleBooksChanged, this, &SidebarView::rebuildSoon);
    connect(m_reader, &ReaderController::recentChanged, this, &SidebarView::rebuildSoon);
    // Position changes take their own slot, which drops those within one chapter and updates the
    // open books before asking for a rebuild.
    connect(m_reader, &ReaderController::positionChanged, this, &SidebarView::positionChanged);
    connect(m_annotations, &AnnotationsController::favoritesChanged, this, &SidebarView::rebuildSoon);
    connect(m_annotations, &AnnotationsController::bookHighlightsChanged, this, &SidebarView::rebuildSoon);
    connect(m_annotations, &AnnotationsController::bookNotesChanged, this, &SidebarView::rebuildSoon);

    // Recorded so that followPosition does not take the starting book for a change. The book is
    // not opened here; showEvent does that.
    if (const auto& position = m_reader->position())
        m_positionBook = position->bookId;
    // Called directly and not through the timer, so content() and the rows are right as soon as
    // the constructor returns.
    rebuild();
}

QWidget* SidebarView::content() const
{
    return m_stack->currentWidget();
}

// For callers that need the rows up to date at once. Does nothing when no change is waiting;
// otherwise rebuild stops the timer, so the work is not done twice.
void SidebarView::rebuildIfPending()
{
    if (m_rebuildTimer.isActive())
        rebuild();
}

void SidebarView::rebuildSoon()
{
    m_rebuildTimer.start();
}

namespace {

// Clears the last field so that positions within one chapter compare equal: chapter 3 with 5 in
// that field and chapter 3 with 16 give the same value.
std::optional<ReadingPosition> chapterOf(const std::optional<ReadingPosition>& position)
{
    if (!position)
        return std::nullopt;
    return ReadingPosition { position->versionId, position->bookId, position->chapter, std::nullopt };
}

} // namespace

void SidebarView::positionChanged()
{
    // The reader reports the top verse many times a second while scrolling; nothing here depends on it.
    if (chapterOf(m_reader->position()) == m_shownPlace)
        return;
    // Must come before the rebuild, which reads m_expanded to decide which books show a grid.
    // m_shownPlace changes only in rebuild, so further signals may get here before the timer
    // fires; followPosition then returns early and the timer merely restarts.
    followPosition();
    rebuildSoon();
}

void SidebarView::followPosition()
{
    // Acts only when the book changes, including to or from no position at all. A book the user
    // closed thus stays closed while the chapters within it change.
    const auto& position = m_reader->position();
    const std::optional<QString> book = position ? std::optional(position->bookId) : std::nullopt;
    if (book == m_positionBook)
        return;
    // The model gets both the old and the new book, so m_positionBook may be replaced only after
    // this call.
    m_expanded = SidebarModel::followPosition(m_expanded, m_positionBook, book);
    m_positionBook = book;
    // A request that rebuildPlaces fulfils later, when the book's row exists. Without a position
    // there is nothing to reveal.
    m_revealBook = book.has_value();
}

void SidebarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    // Set before the rebuild below, because rebuildPlaces holds back any reveal until the sidebar
    // has been shown once.
    m_shownOnce = true;
    const auto& position = m_reader->position();
    // The reader has no position yet. The flag makes the first reveal put the book in the middle,
    // as is done below when the position is known.
    if (!position) {
        m_centreFirstPosition = true;
        return;
    }
    m_expanded.insert(position->bookId);
    m_positionBook = position->bookId;
    // Rebuilt at once, because bookItem and the scroll need the row with its chapters already in
    // the list.
    rebuild();
    if (QTreeWidgetItem* book = bookItem(position->bookId))
        m_places->scrollToItem(book, QAbstractItemView::PositionAtCenter);
}

void SidebarView::rebuild()
{
    // A direct call also settles a rebuild that was waiting.
    m_rebuildTimer.stop();
    // Expanding rows below makes the tree emit itemExpanded; the flag keeps those signals from
    // being taken for the user's and toggling books.
    m_rebuilding = true;
    // Remembered for positionChanged, which skips everything while the chapter stays the same.
    m_shownPlace = chapterOf(m_reader->position());
    rebuildPicker();
    switch (SidebarModel::content(m_reader->versions(), m_reader->position())) {
    // The place list keeps its items and m_shown while it is hidden, so a later return compares
    // against what the tree still holds.
    case SidebarModel::Content::stories:
        m_stack->setCurrentWidget(m_stories);
        break;
    case SidebarModel::Content::places:
        // Brought forward and sized first: the scroll kept or given below needs the list's own height, which a
        // list that was behind the empty panel (a window's sidebar before its reader starts) lacks till later.
        if (m_stack->currentWidget() != m_places) {
            m_stack->setCurrentWidget(m_places);
            m_stack->layout()->setGeometry(m_stack->contentsRect());
        }
        rebuildPlaces();
        break;
    case SidebarModel::Content::empty:
        // With nothing to show, the rows and their chapter grids are dropped, and the next list
        // starts from an empty tree.
        forgetShown();
        m_stack->setCurrentWidget(m_empty);
        break;
    }
    // Cleared only after rebuildPlaces has read it, so the centring applies to the first rebuild
    // with a position and later reveals scroll no more than needed.
    if (m_reader->position())
        m_centreFirstPosition = false;
    m_rebuilding = false;
}

void SidebarView::rebuildPicker()
{
    const auto& position = m_reader->position();
    const QList<SidebarModel::PickerRow> rows = SidebarModel::pickerRows(m_reader->versions(), position);
    // Clearing, filling and selecting would each report index changes that no user made.
    const QSignalBlocker blocker(m_picker);
    // Refilled only when the rows differ; a change of version alone just moves the current index.
    if (rows != m_shownPicker) {
        m_picker->clear();
        for (const SidebarModel::PickerRow& row : rows)
            m_picker->addItem(row.text, row.value);
        m_shownPicker = rows;
    }
    // findData gives -1 when no row carries the id, and the first row is then chosen.
    const int current = std::max(0, m_picker->findData(position ? position->versionId : QString()));
    if (m_picker->currentIndex() != current)
        m_picker->setCurrentIndex(current);
}

// Icons are made once per key and have their colour drawn in, so the cache must be emptied when
// the palette changes. A key such as "dot:yellow" passes "yellow" to the model for its colour; an
// unknown key stores a null icon. The returned reference points into m_icons and should not be
// held across another call.
const QIcon& SidebarView::icon(const QString& key)
{
    auto found = m_icons.find(key);
    if (found != m_icons.end())
        return *found;
    const QColor iconColor = palette().color(QPalette::Highlight);
    QIcon made;
    if (key == QLatin1String("star"))
        made = SymbolIcon::icon(QStringLiteral("star.fill"), QColor(0xFF, 0xCC, 0x00));
    else if (key == QLatin1String("clock"))
        made = SymbolIcon::icon(QStringLiteral("clock"), iconColor);
    else if (key == QLatin1String("note"))
        made = SymbolIcon::icon(QStringLiteral("note.text"), iconColor);
    else if (key.startsWith(QLatin1String("dot:")))
        made = SymbolIcon::dot(SidebarModel::color(key.mid(4)));
    return *m_icons.insert(key, made);
}

void SidebarView::forgetShown()
{
    // Cleared together with the tree: entries left in m_shown would make showSections reach for
    // items that are gone. Clearing the tree also takes the chapter grids with it.
    m_shown.clear();
    m_places->clear();
    m_icons.clear();
}

QTreeWidgetItem* SidebarView::addSection(const QString& title)
{
    // Built apart from the tree, which takes each section with its rows at once.
    auto* item = new QTreeWidgetItem({ title });
    // The caller owns the item until it is inserted in the tree.
    item->setData(0, kTypeRole, int(RowType::section));
    // Headings can be neither selected nor dragged, and the Favorites heading alone takes drops,
    // matching favoriteDestination.
    item->setFlags(
        Qt::ItemIsEnabled | (title == QStringLiteral("Favorites") ? Qt::ItemIsDropEnabled : Qt::NoItemFlags));
    // Derived from the list's font, so a heading follows its size: 13 points become 11.7.
    QFont font = m_places->font();
    font.setWeight(QFont::DemiBold);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    item->setFont(0, font);
    item->setForeground(0, SecondaryText::color(palette(), QPalette::WindowText));
    // With a size of its own the row is not measured again by the delegate; that is why font
    // changes must rebuild the rows.
    item->setSizeHint(0, m_places->rowSize(title, font, QString(), QIcon()));
    return item;
}

QTreeWidgetItem* SidebarView::addRow(QTreeWidgetItem* section, const RowLook& look)
{
    // Appended as the section's last row. If the section is already in the tree, the row appears
    // at once and is filled in place.
    auto* item = new QTreeWidgetItem(section);
    fillRow(item, nullptr, look);
    // A closed book has no child items, because its grid is made only on opening; without this
    // policy it would show no sign that it can be opened.
    if (look.type == RowType::book)
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

void SidebarView::fillRow(QTreeWidgetItem* item, const RowLook* shown, const RowLook& look)
{
    // An item in the tree tells the view of each field set to a new value, so only those that differ are set.
    item->setText(0, look.text);
    item->setData(0, kTypeRole, int(look.type));
    item->setData(0, kIdRole, look.id);
    item->setData(0, kIndexRole, look.index);
    // One branch is a temporary, so the result is a copy that this reference keeps alive, not a
    // reference into m_icons.
    const QIcon& rowIcon = look.icon.isEmpty() ? QIcon() : icon(look.icon);
    if (!shown || shown->icon != look.icon)
        item->setIcon(0, rowIcon);
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    // Favorites alone can be selected and dragged; other rows only react to clicks.
    if (look.type == RowType::favorite)
        flags |= Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (item->flags() != flags)
        item->setFlags(flags);
    item->setData(0, Qt::AccessibleTextRole, look.text);
    // The list's own font, with only the weight set for the position's book.
    QFont font;
    if (look.emphasised)
        font.setWeight(QFont::DemiBold);
    // A new item needs a font only when emphasised. For an existing one the test works both ways,
    // so a book that loses the position gets the plain font back.
    if (shown ? shown->emphasised != look.emphasised : look.emphasised)
        item->setFont(0, font);
    if (shown ? shown->toolTip != look.toolTip : !look.toolTip.isEmpty())
        item->setToolTip(0, look.toolTip);
    item->setSizeHint(0, m_places->rowSize(look.text, font, look.icon, rowIcon));
}

bool SidebarView::updateRows(QTreeWidgetItem* section, const QList<RowLook>& shown, const QList<RowLook>& rows)
{
    // Rows are matched by place, not by id: going from A, B, C to A, C turns row 1 from B into C
    // and deletes row 2. The result is true only when the number of rows changed. Neither list may
    // hold an open book, since grid rows are not handled here; showSections sees to that.
    bool added = false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i >= shown.size()) {
            addRow(section, rows[i]);
            added = true;
        } else if (shown[i] != rows[i]) {
            fillRow(section->child(int(i)), &shown[i], rows[i]);
        }
    }
    // From the end backwards, so the indexes still to be visited stay valid. takeChild hands the
    // item over, and the delete frees it.
    for (qsizetype i = shown.size() - 1; i >= rows.size(); --i)
        delete section->takeChild(int(i));
    return added || shown.size() > rows.size();
}

QList<SidebarView::SectionLook> SidebarView::placeSections() const
{
    // Describes the list without touching the tree. The order in which sections are added here is
    // the order shown, and showSections relies on it staying the same between calls. An empty list
    // adds no section, so its heading disappears too.
    QList<SectionLook> sections;
    const auto& position = m_reader->position();

    const QList<Favorite>& favorites = m_annotations->favorites();
    if (!favorites.isEmpty()) {
        SectionLook& section = sections.emplace_back(SectionLook { QStringLiteral("Favorites"), {} });
        // The index goes into the row and is what activate later uses to find the entry in the
        // controller's list.
        for (int i = 0; i < favorites.size(); ++i)
            section.rows.append({ RowType::favorite, favorites[i].displayTitle(), favorites[i].id, i,
                QStringLiteral("star"), {}, false, std::nullopt });
    }
    // activate looks the index up in the whole list, so the shortened one must be its leading
    // part. The same holds for highlights and notes below.
    const QList<ReadingPosition> recent = SidebarModel::firstOf(m_reader->recent(), SidebarModel::kRecentLimit);
    if (!recent.isEmpty()) {
        SectionLook& section = sections.emplace_back(SectionLook { QStringLiteral("Recent"), {} });
        for (int i = 0; i < recent.size(); ++i)
            section.rows.append({ RowType::recent, m_reader->displayName(recent[i]), QVariant(), i,
                QStringLiteral("clock"), {}, false, std::nullopt });
    }
    const QString bookName = SidebarModel::bookName(m_reader->books(), position);
    const QList<Highlight> highlights
        = SidebarModel::firstOf(m_annotations->bookHighlights(), SidebarModel::kHighlightLimit);
    if (!highlights.isEmpty()) {
        SectionLook& section = sections.emplace_back(SectionLook { SidebarModel::highlightsTitle(bookName), {} });
        for (int i = 0; i < highlights.size(); ++i) {
            section.rows.append({ RowType::highlight, highlights[i].range().label(Canon::shared(), {}),
                highlights[i].id, i, QStringLiteral("dot:") + highlights[i].color, {}, false, std::nullopt });
        }
    }
    const QList<VerseNote> notes = SidebarModel::firstOf(m_annotations->bookNotes(), SidebarModel::kNoteLimit);
    if (!notes.isEmpty()) {
        SectionLook& section = sections.emplace_back(SectionLook { SidebarModel::notesTitle(bookName), {} });
        for (int i = 0; i < notes.size(); ++i) {
            // Plain text: the note's source is shown as typed, never as markup.
            section.rows.append(
                { RowType::note, notes[i].range().label(Canon::shared(), {}), notes[i].id, i, QStringLiteral("note"),
                    Qt::convertFromPlainText(SidebarModel::noteTooltip(notes[i].markdown), Qt::WhiteSpacePre), false,
                    std::nullopt });
        }
    }
    // Books carry index -1 because they are found by id. The book is put in the grid field only
    // while it is open, so opening or closing it makes the row, and with it the section, compare
    // as different.
    for (const SidebarModel::BookSection& testament :
        SidebarModel::bookSections(m_reader->visibleBooks(), Canon::shared())) {
        SectionLook& section = sections.emplace_back(SectionLook { testament.title, {} });
        for (const VersionBook& book : testament.books) {
            section.rows.append(
                { RowType::book, book.nativeName, book.bookId, -1, {}, {}, position && position->bookId == book.bookId,
                    m_expanded.contains(book.bookId) ? std::optional(book) : std::nullopt });
        }
    }
    return sections;
}

// Returns a section outside the tree, owned by the caller. Item widgets need an item that is in a
// tree, so grid rows are only noted in grids, with their books, for showSections to fit out after
// insertion.
QTreeWidgetItem* SidebarView::makeSection(
    const SectionLook& look, std::vector<std::pair<QTreeWidgetItem*, VersionBook>>& grids)
{
    // Rows are filled in before they join the tree: an item in the tree tells the view of every field set.
    QTreeWidgetItem* section = addSection(look.title);
    for (const RowLook& rowLook : look.rows) {
        QTreeWidgetItem* row = addRow(section, rowLook);
        if (!rowLook.grid)
            continue;
        auto* gridRow = new QTreeWidgetItem(row);
        gridRow->setData(0, kTypeRole, int(RowType::grid));
        gridRow->setData(0, kIdRole, rowLook.grid->bookId);
        gridRow->setFlags(Qt::ItemIsEnabled);
        grids.emplace_back(gridRow, *rowLook.grid);
    }
    return section;
}

namespace {

// True when the section has at least one open book; false for a section without rows.
template <typename Section> bool hasGrid(const Section& section)
{
    return std::any_of(section.rows.begin(), section.rows.end(), [](const auto& row) { return row.grid.has_value(); });
}

} // namespace

SidebarView::Shown SidebarView::showSections(const QList<SectionLook>& sections)
{
    // The result only rises, from same over rowsChanged to rowsMoved, and rowsMoved makes
    // rebuildPlaces lay out the tree and restore the scroll position.
    Shown shown = Shown::same;
    // A section keeps its item when only its rows' texts, marks or count change; one with a chapter grid is made
    // again. Sections keep their relative order, so once those not kept are gone, each new one goes in at its
    // place.
    const auto kept = [&](const SectionLook& old) {
        return std::any_of(sections.begin(), sections.end(), [&](const SectionLook& section) {
            return section == old || (section.title == old.title && !hasGrid(section) && !hasGrid(old));
        });
    };
    // First pass, backwards so that a removal leaves the lower indexes alone. Opening a book gives
    // its section a grid it did not have, so the old section fails the test, goes here and is made
    // anew below.
    for (qsizetype s = m_shown.size() - 1; s >= 0; --s) {
        if (!kept(m_shown[s])) {
            delete m_places->takeTopLevelItem(int(s));
            m_shown.removeAt(s);
            shown = Shown::rowsMoved;
        }
    }
    // The grids go in once every row is there: with an item widget in the tree, each row added after it costs
    // the tree a pass over its widgets.
    std::vector<std::pair<QTreeWidgetItem*, VersionBook>> grids;
    // Second pass: everything before s already matches the wanted list, in the tree and in
    // m_shown. If Recent stands alone and Favorites is wanted before it, the titles differ at 0,
    // Favorites goes in there, and Recent is matched at 1.
    for (qsizetype s = 0; s < sections.size(); ++s) {
        if (s < m_shown.size() && m_shown[s].title == sections[s].title) {
            if (m_shown[s] == sections[s])
                continue;
            // Needs the old rows for comparison, so m_shown is replaced only afterwards.
            if (updateRows(m_places->topLevelItem(int(s)), m_shown[s].rows, sections[s].rows))
                shown = Shown::rowsMoved;
            else if (shown == Shown::same)
                shown = Shown::rowsChanged;
            m_shown[s] = sections[s];
            continue;
        }
        QTreeWidgetItem* section = makeSection(sections[s], grids);
        m_places->insertTopLevelItem(int(s), section);
        m_shown.insert(s, sections[s]);
        shown = Shown::rowsMoved;
        // Sections always stand open; a book's row is open while it has a grid.
        section->setExpanded(true);
        // Being open is a state the view keeps, so it can be set only now that the items are in
        // the tree.
        for (int i = 0; i < section->childCount(); ++i) {
            QTreeWidgetItem* row = section->child(i);
            if (row->childCount() > 0)
                row->setExpanded(true);
        }
    }
    // The tree takes ownership of each grid and deletes it along with its row.
    for (const auto& [gridRow, book] : grids) {
        auto* grid = new ChapterGrid(m_reader, book, m_annotations);
        m_places->setItemWidget(gridRow, 0, grid);
        // The list makes a focused item widget's row current and scrolls to it; after a click on a cell that
        // would move another cell under the pointer. The sidebar brings the grid into view on keyboard focus
        // alone.
        grid->removeEventFilter(m_places);
        // Brings the grid's focus events to eventFilter, which does the scrolling in the list's
        // place.
        grid->installEventFilter(this);
    }
    // Grids from earlier rebuilds keep their size, but the tab chain is laid again through all of
    // them, as a new one may stand in between.
    if (!grids.empty()) {
        sizeGrids();
        orderGridsForTab();
    }
    return shown;
}

void SidebarView::rebuildPlaces()
{
    // Read before any row changes, since removing rows can already lower the value.
    const int scroll = m_places->verticalScrollBar()->value();
    const auto& position = m_reader->position();
    if (showSections(placeSections()) == Shown::rowsMoved) {
        // The tree lays its rows out later by itself; until then its scroll range may be that of fewer rows,
        // which would clamp the value.
        m_places->doItemsLayout();
        m_places->verticalScrollBar()->setValue(scroll);
    }
    // A reveal waits until the sidebar has been shown and there is a position. It is used up even
    // when the book has no row, so later rebuilds do not pull the list away from where the user
    // scrolled.
    if (m_revealBook && m_shownOnce && position) {
        m_revealBook = false;
        if (QTreeWidgetItem* book = bookItem(position->bookId))
            m_places->scrollToItem(
                book, m_centreFirstPosition ? QAbstractItemView::PositionAtCenter : QAbstractItemView::EnsureVisible);
    }
}

void SidebarView::forEachGrid(const std::function<void(QTreeWidgetItem*, ChapterGrid*)>& visit) const
{
    // Looks only at the fixed shape of section, book and grid row. A grid row whose widget is not
    // set yet is passed over.
    for (int s = 0; s < m_places->topLevelItemCount(); ++s) {
        QTreeWidgetItem* section = m_places->topLevelItem(s);
        for (int i = 0; i < section->childCount(); ++i) {
            QTreeWidgetItem* row = section->child(i);
            if (row->childCount() == 0)
                continue;
            if (auto* grid = qobject_cast<ChapterGrid*>(m_places->itemWidget(row->child(0), 0)))
                visit(row->child(0), grid);
        }
    }
}

QList<ChapterGrid*> SidebarView::grids() const
{
    QList<ChapterGrid*> found;
    forEachGrid([&](QTreeWidgetItem*, ChapterGrid* grid) { found.append(grid); });
    return found;
}

void SidebarView::orderGridsForTab()
{
    // A grid is made after everything else of the window, so it would be reached last, after the page and the
    // inspector.
    QWidget* previous = m_places;
    // The chain follows the rows from top to bottom: the list, the first open book's grid, then
    // the next.
    for (ChapterGrid* grid : grids()) {
        QWidget::setTabOrder(previous, grid);
        previous = grid;
    }
}

void SidebarView::sizeGrids()
{
    // Takes away the two indents and 8 more pixels: a viewport of 240 leaves 208. The lower bound
    // keeps room for at least one cell in a very narrow list.
    const int width = std::max(ChapterGrid::kMinCellWidth, m_places->viewport()->width() - 2 * kIndentation - 8);
    forEachGrid([&](QTreeWidgetItem* gridRow, ChapterGrid* grid) {
        // The tree makes the row as tall as the grid's own size hint too, which follows the grid's
        // present width: still the old one while the list is being resized.
        grid->resize(width, grid->heightForWidth(width));
        // Must agree with the grid's own size above, or the row would be taller or shorter than
        // its cells need.
        gridRow->setSizeHint(0, QSize(width, grid->heightForWidth(width)));
    });
}

void SidebarView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Section titles and row symbols take their colours from the palette when they are made, and rows their
    // heights from the font and style.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange
        || event->type() == QEvent::StyleChange) {
        // Without this the next rebuild would find the looks unchanged and leave the old colours
        // and heights standing. The list stays empty until the timer fires.
        forgetShown();
        rebuildSoon();
    }
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_places->viewport() && event->type() == QEvent::Resize)
        sizeGrids();
    // Focus by mouse is left out because the clicked cell is already in view. The cast relies on
    // the type test before it.
    if (event->type() == QEvent::FocusIn && static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason) {
        if (auto* grid = qobject_cast<ChapterGrid*>(watched)) {
            // The row is looked up anew by book id, and there is nothing to scroll to when the
            // book is no longer listed or has no grid row.
            if (QTreeWidgetItem* book = bookItem(grid->book().bookId); book && book->childCount() == 1)
                m_places->scrollToItem(book->child(0));
        }
    }
    // Events are only observed here, so the watched widget still gets them.
    return QWidget::eventFilter(watched, event);
}

QTreeWidgetItem* SidebarView::section(const QString& title) const
{
    // Compares the shown titles and gives the first match, or null. The item can be deleted by the
    // next rebuild, so callers should not keep it.
    for (int s = 0; s < m_places->topLevelItemCount(); ++s) {
        if (m_places->topLevelItem(s)->text(0) == title)
            return m_places->topLevelItem(s);
    }
    return nullptr;
}

QTreeWidgetItem* SidebarView::bookItem(const QString& bookId) const
{
    for (int s = 0; s < m_places->topLevelItemCount(); ++s) {
        QTreeWidgetItem* section = m_places->topLevelItem(s);
        for (int i = 0; i < section->childCount(); ++i) {
            QTreeWidgetItem* row = section->child(i);
            // The type is tested too, since other rows also store ids in kIdRole.
            if (rowType(row) == RowType::book && row->data(0, kIdRole).toString() == bookId)
                return row;
        }
    }
    return nullptr;
}

void SidebarView::toggleBook(const QString& bookId)
{
    // Only the set of open books changes here; the grid appears or goes when the waiting rebuild
    // compares the sections.
    m_expanded = SidebarModel::toggled(m_expanded, bookId);
    rebuildSoon();
}

void SidebarView::activate(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // Rows are rebuilt with a delay, so a click can reach a row whose entry has since left the
    // controller's list. That is why each index is checked against the list as it is now.
    const int index = item->data(0, kIndexRole).toInt();
    switch (rowType(item)) {
    case RowType::favorite: {
        if (index < 0 || index >= m_annotations->favorites().size())
            return;
        // Copied, so the values do not depend on the list staying unchanged during the call.
        const Favorite favorite = m_annotations->favorites()[index];
        m_annotations->navigate(VerseRef { favorite.bookId, favorite.chapter, 1 }, false, true);
        return;
    }
    case RowType::recent: {
        const QList<ReadingPosition>& recent = m_reader->recent();
        if (index < 0 || index >= recent.size())
            return;
        // The model may find no target for a recent place, and the click then does nothing.
        if (auto target = SidebarModel::recentTarget(m_reader->position(), m_reader->versions(), recent[index]))
            m_reader->open(*target, std::nullopt, false, true);
        return;
    }
    case RowType::highlight: {
        if (index < 0 || index >= m_annotations->bookHighlights().size())
            return;
        const Highlight highlight = m_annotations->bookHighlights()[index];
        m_annotations->navigate(VerseRef { highlight.bookId, highlight.chapter, highlight.verseStart }, true, false);
        return;
    }
    case RowType::note: {
        if (index < 0 || index >= m_annotations->bookNotes().size())
            return;
        // The copy matters here: the id is still needed after navigate, which can lead to a
        // different list of notes.
        const VerseNote note = m_annotations->bookNotes()[index];
        m_annotations->navigate(VerseRef { note.bookId, note.chapter, note.verseStart }, true, false);
        m_annotations->openNote(note.id);
        return;
    }
    case RowType::book:
        toggleBook(item->data(0, kIdRole).toString());
        return;
    // Headings do nothing, and clicks on chapters belong to the grid widget lying over its row.
    case RowType::section:
    case RowType::grid:
        return;
    }
}

// Returns null for rows without a menu. Otherwise the menu belongs to parent, and the caller
// decides when it is deleted.
QMenu* SidebarView::contextMenu(QTreeWidgetItem* item, QWidget* parent)
{
    const int index = item->data(0, kIndexRole).toInt();
    const QString id = item->data(0, kIdRole).toString();
    if (rowType(item) == RowType::favorite && index >= 0 && index < m_annotations->favorites().size()) {
        // The actions capture copies, because the menu stays open while the event loop runs and
        // the item or the list may change before one is chosen.
        const Favorite favorite = m_annotations->favorites()[index];
        auto* menu = new QMenu(parent);
        menu->addAction(QStringLiteral("Rename\u2026"), this, [this, favorite] { beginRename(favorite); });
        QAction* remove = menu->addAction(QStringLiteral("Remove from Favorites"), this,
            [this, id] { (void)m_annotations->repo().deleteFavorite(id); });
        remove->setProperty("destructive", true);
        return menu;
    }
    // A highlight is removed by id alone, so unlike the favorite above it needs no index check.
    if (rowType(item) == RowType::highlight) {
        auto* menu = new QMenu(parent);
        QAction* remove = menu->addAction(
            QStringLiteral("Remove Highlight"), this, [this, id] { (void)m_annotations->repo().deleteHighlight(id); });
        remove->setProperty("destructive", true);
        return menu;
    }
    return nullptr;
}

void SidebarView::moveFavorites(const QList<int>& sources, int destination)
{
    // Works on ids in the present order. The destination is a gap counted before the move, as
    // favoriteDestination gives it, and an order that comes out the same is not written.
    QStringList ids;
    for (const Favorite& favorite : m_annotations->favorites())
        ids.append(favorite.id);
    const QStringList moved = SidebarModel::movedIds(ids, sources, destination);
    if (moved != ids)
        (void)m_annotations->repo().reorderFavorites(moved);
}

void SidebarView::setNewLabel(const QString& label)
{
    // m_newLabel is the value that gets saved; the field only mirrors it. The comparison spares
    // the cursor when the text is already right, and before the first rename there is no field.
    m_newLabel = label;
    if (m_renameField && m_renameField->text() != label)
        m_renameField->setText(label);
}

void SidebarView::beginRename(const Favorite& favorite)
{
    // Both values must be set before the dialog is shown, as it takes its text from m_newLabel. A
    // favorite without a label starts with an empty field.
    m_newLabel = favorite.label.value_or(QString());
    m_renaming = favorite;
    showRenameAlert();
}

void SidebarView::saveRename()
{
    // Without a rename in progress nothing is written, and only the dialog is hidden.
    if (m_renaming) {
        // As typed: an empty text clears the label, blanks are kept.
        (void)m_annotations->repo().renameFavorite(m_renaming->id, m_newLabel);
    }
    m_renaming.reset();
    closeRenameAlert();
}

void SidebarView::cancelRename()
{
    // Cleared before the dialog is hidden, so its rejected handler finds no rename left to cancel.
    m_renaming.reset();
    closeRenameAlert();
}

void SidebarView::showRenameAlert()
{
    // Built on first use and then kept, so the connections below are made just once.
    if (!m_renameAlert) {
        m_renameAlert = new QDialog(this);
        m_renameAlert->setObjectName(QStringLiteral("renameFavorite"));
        m_renameAlert->setWindowTitle(QStringLiteral("Rename Favorite"));
        m_renameAlert->setWindowModality(Qt::WindowModal);
        auto* column = new QVBoxLayout(m_renameAlert);
        auto* title = new QLabel(QStringLiteral("Rename Favorite"), m_renameAlert);
        QFont font = title->font();
        font.setBold(true);
        title->setFont(font);
        column->addWidget(title);
        m_renameField = new QLineEdit(m_renameAlert);
        m_renameField->setPlaceholderText(QStringLiteral("Label"));
        column->addWidget(m_renameField);
        auto* buttons = new QDialogButtonBox(m_renameAlert);
        QPushButton* save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
        save->setDefault(true);
        buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
        column->addWidget(buttons);
        // textEdited reports typing only, so filling the field from code does not write back into
        // m_newLabel.
        connect(m_renameField, &QLineEdit::textEdited, this, [this](const QString& text) { m_newLabel = text; });
        connect(buttons, &QDialogButtonBox::accepted, this, &SidebarView::saveRename);
        // Closing the dialog with Escape arrives here. The test leaves out the case where the
        // rename has already ended.
        connect(m_renameAlert, &QDialog::rejected, this, [this] {
            if (m_renaming)
                cancelRename();
        });
    }
    // Set at each opening, because the reused field still holds the text of the last rename.
    m_renameField->setText(m_newLabel);
    m_renameField->selectAll();
    // Returns at once instead of waiting for an answer; the outcome comes through the connected
    // slots.
    m_renameAlert->open();
    m_renameField->setFocus();
}

void SidebarView::closeRenameAlert()
{
    // Saving or cancelling can be called before a dialog was ever made. It is hidden, not deleted,
    // for the next rename.
    if (m_renameAlert && m_renameAlert->isVisible())
        m_renameAlert->hide();
}
