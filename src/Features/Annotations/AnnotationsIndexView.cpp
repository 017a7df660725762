#include "Features/Annotations/AnnotationsIndexView.h"

#include "Core/Annotations/HighlightColor.h"
#include "Core/Canon/Canon.h"
#include "Core/Support/AppNotifications.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Annotations/EmptyStateView.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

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

QIcon noteIcon()
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("accessories-text-editor"));
    if (!themed.isNull())
        return themed;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("\u270E"));
    return QIcon(pixmap);
}

// The body's first three lines, as plain text.
QString threeLines(const QString& body)
{
    QStringList lines = body.split(QLatin1Char('\n'));
    if (lines.size() > 3)
        lines = lines.mid(0, 3);
    return lines.join(QLatin1Char('\n'));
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
    auto* kindGroup = new QButtonGroup(this);
    const QList<std::pair<QString, QString>> kindChoices { { QStringLiteral("All"), QStringLiteral("all") },
        { QStringLiteral("Highlights"), QStringLiteral("highlight") },
        { QStringLiteral("Notes"), QStringLiteral("note") } };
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
        connect(button, &QToolButton::clicked, this, [this, value] {
            m_filters.kind = value;
            refreshList();
        });
    }
    filters->addWidget(kinds);

    m_book = new QComboBox(this);
    m_book->setFixedWidth(170);
    connect(m_book, &QComboBox::activated, this, [this](int index) {
        m_filters.book = m_book->itemData(index).toString();
        refreshList();
    });
    filters->addWidget(m_book);

    m_color = new QComboBox(this);
    m_color->setFixedWidth(120);
    m_color->addItem(QStringLiteral("All colors"), QStringLiteral("all"));
    for (HighlightColor color : HighlightColors::all()) {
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
    m_text->setClearButtonEnabled(true);
    connect(m_text, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_filters.text = text;
        refreshList();
    });
    filters->addWidget(m_text, 1);
    column->addLayout(filters);

    m_body = new QStackedWidget(this);
    m_list = new QListWidget(m_body);
    m_list->setWordWrap(true);
    m_list->setUniformItemSizes(false);
    m_list->setIconSize(QSize(16, 16));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* row) {
        const int index = m_list->row(row);
        if (index >= 0 && index < m_shown.size())
            open(m_shown[index]);
    });
    connect(m_list, &QListWidget::customContextMenuRequested, this, &AnnotationsIndexView::showMenu);
    m_body->addWidget(m_list);
    m_body->addWidget(new EmptyStateView(QStringLiteral("No Annotations"), QStringLiteral("format-text-highlight"),
        QStringLiteral("Select verses in the reader to highlight them or add a note."), m_body));
    column->addWidget(m_body, 1);

    connect(&AppNotifications::instance(), &AppNotifications::annotationsChanged, this, [this] {
        if (isVisible())
            load();
    });
    refreshBooks();
    refreshList();
}

void AnnotationsIndexView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_loaded) {
        m_loaded = true;
        load();
    }
}

QAbstractButton* AnnotationsIndexView::kindButton(const QString& kind) const
{
    for (QAbstractButton* button : m_kinds) {
        if (button->property("kind").toString() == kind)
            return button;
    }
    return nullptr;
}

bool AnnotationsIndexView::showsPlaceholder() const
{
    return m_body->currentIndex() == 1;
}

void AnnotationsIndexView::load()
{
    if (!m_annotations)
        return;
    m_items = AnnotationsIndexModel::load(m_annotations->repo(), m_annotations->reader());
    refreshBooks();
    refreshList();
}

void AnnotationsIndexView::refreshBooks()
{
    const QSignalBlocker quiet(m_book);
    m_book->clear();
    m_book->addItem(QStringLiteral("All books"), QStringLiteral("all"));
    for (const QString& id : AnnotationsIndexModel::booksPresent(m_items)) {
        const Book* book = Canon::shared().book(id);
        m_book->addItem(book ? book->name : id, id);
    }
    // A book whose last annotation went away stays chosen; the picker then shows no entry.
    m_book->setCurrentIndex(m_book->findData(m_filters.book));
}

void AnnotationsIndexView::refreshList()
{
    m_shown = AnnotationsIndexModel::filtered(m_items, m_filters);
    m_list->clear();
    const QIcon note = noteIcon();
    const QLocale locale;
    for (const AnnotationsIndexModel::Item& item : m_shown) {
        QString text = item.label;
        if (!item.body.isEmpty())
            text += QLatin1Char('\n') + threeLines(item.body);
        text += QLatin1Char('\n') + locale.toString(item.date.toLocalTime(), QLocale::ShortFormat);
        auto* row = new QListWidgetItem(item.isNote ? note : circle(AnnotationsIndexModel::swatch(item.color)), text);
        row->setToolTip(item.label);
        m_list->addItem(row);
    }
    m_body->setCurrentIndex(m_shown.isEmpty() ? 1 : 0);
}

void AnnotationsIndexView::open(const AnnotationsIndexModel::Item& item)
{
    if (!m_annotations)
        return;
    if (item.isNote) {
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
    const int index = m_list->row(m_list->itemAt(position));
    if (index < 0 || index >= m_shown.size())
        return;
    const AnnotationsIndexModel::Item item = m_shown[index];
    QMenu menu(this);
    menu.addAction(QStringLiteral("Open"), this, [this, item] { open(item); });
    menu.addAction(QStringLiteral("Delete"), this, [this, item] { remove(item); });
    menu.exec(m_list->viewport()->mapToGlobal(position));
}
