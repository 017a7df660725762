/*
 * Builds the annotations dialog and keeps its filter controls, list and placeholder in step. Each
 * control writes its choice into m_filters and calls refreshList(), which hands the filters to the
 * row model and then picks the list or the placeholder. load() is the path for new data: it reads
 * the items through the controller's repository, rebuilds the book picker from them and refreshes
 * the list. It runs on the first showing and on change notifications while the dialog is visible.
 * Opening a row moves the reader and closes the dialog, while deleting goes to the repository and
 * leaves the list to the next load.
 */
#include "Features/Annotations/AnnotationsIndexView.h"

#include "Core/Annotations/HighlightColor.h"
#include "Core/Canon/Canon.h"
#include "Core/Support/AppNotifications.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Annotations/AnnotationsIndexDelegate.h"
#include "Features/Annotations/AnnotationsIndexRows.h"
#include "Features/Annotations/EmptyStateView.h"
#include "Features/Controls/SearchField.h"
#include "Features/Controls/SegmentedControl.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Draws a 12-pixel disc with a 2-pixel margin in a 16-pixel pixmap. A new pixmap has undefined
// content, so it is made transparent before painting.
QIcon circle(const QColor& color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    return QIcon(pixmap);
}

} // namespace

AnnotationsIndexView::AnnotationsIndexView(AnnotationsController* annotations, QWidget* parent)
    : QDialog(parent)
    , m_annotations(annotations)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Annotations"));
    setMinimumSize(760, 500);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Annotations"), this);
    QFont big = title->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.5);
    title->setFont(big);
    header->addWidget(title);
    header->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    column->addLayout(header);

    auto* filters = new QHBoxLayout;
    auto* kinds = new QWidget(this);
    kinds->setFixedWidth(240);
    auto* kindRow = new QHBoxLayout(kinds);
    kindRow->setContentsMargins(0, 0, 0, 0);
    kindRow->setSpacing(0);
    auto* kindGroup = new SegmentedControl(this);
    const QList<std::pair<QString, QString>> kindChoices { { QStringLiteral("All"), QStringLiteral("all") },
        { QStringLiteral("Highlights"), QStringLiteral("highlight") },
        { QStringLiteral("Notes"), QStringLiteral("note") } };
    // The button for the current filter starts checked. The "kind" property carries the filter
    // value, so kindButton() can find a button without relying on its visible title.
    for (const auto& [title, value] : kindChoices) {
        auto* button = new QToolButton(kinds);
        button->setText(title);
        button->setCheckable(true);
        button->setChecked(value == m_filters.kind);
        button->setProperty("kind", value);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        kindGroup->addButton(button);
        kindRow->addWidget(button);
        m_kinds.append(button);
        // clicked is not emitted by setChecked(), so the initial state set above causes no
        // refresh. The handlers here use m_rows and m_body, which are created further down, so
        // none of them may fire before that.
        connect(button, &QToolButton::clicked, this, [this, value] {
            m_filters.kind = value;
            refreshList();
        });
    }
    filters->addWidget(kinds);

    m_book = new QComboBox(this);
    m_book->setFixedWidth(170);
    // activated reports only a choice by the user. Refilling the picker in refreshBooks()
    // therefore cannot overwrite m_filters.book.
    connect(m_book, &QComboBox::activated, this, [this](int index) {
        m_filters.book = m_book->itemData(index).toString();
        refreshList();
    });
    filters->addWidget(m_book);

    m_color = new QComboBox(this);
    m_color->setFixedWidth(120);
    m_color->addItem(QStringLiteral("All colors"), QStringLiteral("all"));
    for (HighlightColor color : HighlightColors::all()) {
        // Only the title is capitalised, as in "Yellow" for "yellow". The item data keeps the raw
        // value, which is what the colour filter holds. Indexing the first character requires a
        // raw value that is not empty.
        QString title = HighlightColors::rawValue(color);
        title[0] = title[0].toUpper();
        m_color->addItem(circle(AnnotationsIndexModel::swatch(HighlightColors::rawValue(color))), title,
            HighlightColors::rawValue(color));
    }
    connect(m_color, &QComboBox::activated, this, [this](int index) {
        m_filters.color = m_color->itemData(index).toString();
        refreshList();
    });
    filters->addWidget(m_color);

    m_sort = new QComboBox(this);
    m_sort->setFixedWidth(150);
    m_sort->addItem(QStringLiteral("Canonical order"), QStringLiteral("canonical"));
    m_sort->addItem(QStringLiteral("Newest first"), QStringLiteral("date"));
    connect(m_sort, &QComboBox::activated, this, [this](int index) {
        m_filters.sort = m_sort->itemData(index).toString();
        refreshList();
    });
    filters->addWidget(m_sort);

    m_text = new QLineEdit(this);
    m_text->setPlaceholderText(QStringLiteral("Filter text"));
    SearchField::enableClearButton(m_text);
    // Unlike activated, textChanged also fires when the text is set from code, so setting the
    // field programmatically filters the list too.
    connect(m_text, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_filters.text = text;
        refreshList();
    });
    filters->addWidget(m_text, 1);
    column->addLayout(filters);

    m_body = new QStackedWidget(this);
    m_rows = new AnnotationsIndexRows(this);
    m_list = new QListView(m_body);
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new AnnotationsIndexDelegate(m_list));
    // One height for every row: the list lays out ten thousand rows without measuring them.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && index.row() < m_rows->rowCount())
            open(m_rows->item(index.row()));
    });
    connect(m_list, &QListView::customContextMenuRequested, this, &AnnotationsIndexView::showMenu);
    // The order of these two pages matters: the list is page 0 and the placeholder page 1, the
    // indexes refreshList() and showsPlaceholder() use.
    m_body->addWidget(m_list);
    m_body->addWidget(new EmptyStateView(QStringLiteral("No Annotations"), QStringLiteral("highlighter"),
        QStringLiteral("Select verses in the reader to highlight them or add a note."), m_body));
    column->addWidget(m_body, 1);

    // With this dialog as the context object, the connection ends when the dialog is destroyed,
    // although the notifier is shared.
    connect(&AppNotifications::instance(), &AppNotifications::annotationsChanged, this, [this] {
        if (isVisible())
            load();
    });
    // No items are loaded yet, so this leaves "All books" as the only book and shows the
    // placeholder. The store is first read in showEvent().
    refreshBooks();
    refreshList();
}

void AnnotationsIndexView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once, so the flag limits this load to the first time. It is
    // set before the load starts.
    if (!m_loaded) {
        m_loaded = true;
        load();
    }
}

// Gives null when no button carries the kind, so a caller has to check the result.
QAbstractButton* AnnotationsIndexView::kindButton(const QString& kind) const
{
    for (QAbstractButton* button : m_kinds) {
        if (button->property("kind").toString() == kind)
            return button;
    }
    return nullptr;
}

const QList<AnnotationsIndexModel::Item>& AnnotationsIndexView::items() const
{
    return m_rows->items();
}

QList<AnnotationsIndexModel::Item> AnnotationsIndexView::shown() const
{
    return m_rows->shown();
}

bool AnnotationsIndexView::showsPlaceholder() const
{
    return m_body->currentIndex() == 1;
}

void AnnotationsIndexView::load()
{
    // The controller is held by a QPointer, which turns null when it is destroyed. The items
    // already loaded then stay in the list.
    if (!m_annotations)
        return;
    // The model still has the filters from the last refreshList(), so setItems() already narrows
    // the new items by them. The refresh below finds those rows kept and mainly serves to choose
    // the page.
    m_rows->setItems(AnnotationsIndexModel::load(m_annotations->repo(), m_annotations->reader()));
    refreshBooks();
    refreshList();
}

void AnnotationsIndexView::refreshBooks()
{
    // Clearing and refilling change the current index several times; the blocker keeps those
    // passing states from being signalled.
    const QSignalBlocker quiet(m_book);
    m_book->clear();
    m_book->addItem(QStringLiteral("All books"), QStringLiteral("all"));
    for (const QString& id : AnnotationsIndexModel::booksPresent(m_rows->items())) {
        // An id the canon does not know is shown as it is, so its items can still be filtered by
        // book.
        const Book* book = Canon::shared().book(id);
        m_book->addItem(book ? book->name : id, id);
    }
    // A book whose last annotation went away stays chosen; the picker then shows no entry.
    m_book->setCurrentIndex(m_book->findData(m_filters.book));
}

void AnnotationsIndexView::refreshList()
{
    m_rows->setFilters(m_filters);
    // The count is read after the filters are applied. The placeholder therefore appears both for
    // an empty library and for filters that match nothing.
    m_body->setCurrentIndex(m_rows->rowCount() == 0 ? 1 : 0);
}

void AnnotationsIndexView::open(const AnnotationsIndexModel::Item& item)
{
    if (!m_annotations)
        return;
    if (item.isNote) {
        // The note is read again, so the place comes from its stored state and not from the list's
        // copy. Without a result, the code falls through to the range the item was loaded with and
        // opens no editor.
        auto stored = m_annotations->repo().note(item.id);
        if (stored && stored->has_value()) {
            const VerseNote& n = **stored;
            m_annotations->navigate(VerseRef { n.bookId, n.chapter, n.verseStart }, true, false);
            m_annotations->openNote(n.id);
            accept();
            return;
        }
    }
    m_annotations->navigate(VerseRef { item.range.bookId, item.range.chapter, item.range.verseStart }, true, false);
    accept();
}

void AnnotationsIndexView::remove(const AnnotationsIndexModel::Item& item)
{
    if (!m_annotations)
        return;
    // A failed delete leaves the row; a successful one comes back as a reload.
    if (item.isNote)
        (void)m_annotations->repo().deleteNote(item.id);
    else
        (void)m_annotations->repo().deleteHighlight(item.id);
}

void AnnotationsIndexView::showMenu(const QPoint& position)
{
    // For a scroll area the requested position is in viewport coordinates. indexAt() expects
    // those, and the menu is placed by mapping from the viewport, not from the list widget.
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid() || index.row() >= m_rows->rowCount())
        return;
    // This is a copy on purpose: exec() runs an event loop, in which a reload may replace the
    // model's items while the menu is open.
    const AnnotationsIndexModel::Item item = m_rows->item(index.row());
    QMenu menu(this);
    menu.addAction(QStringLiteral("Open"), this, [this, item] { open(item); });
    menu.addAction(QStringLiteral("Delete"), this, [this, item] { remove(item); });
    menu.exec(m_list->viewport()->mapToGlobal(position));
}
