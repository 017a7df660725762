/*
 * Shows the Library settings tab: a table of installed versions with an action bar, and a catalog
 * browser created on demand. User input goes to LibrarySettingsModel, whose signals come back to
 * refresh the rows, rebuild the bar, switch panes or open a dialog. The table adapter keeps no
 * rows of its own and reads straight from that model, so it has to be told after each change. Row,
 * menu and button all identify a version by its id or a copied record, which stays valid when the
 * list is replaced.
 */
#include "Features/Library/LibrarySettingsView.h"

#include "Features/Controls/AccessKeys.h"
#include "Features/Controls/SegmentedControl.h"
#include "Features/Library/CatalogBrowserView.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Library/ImportReportView.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The values are column positions, and kColumns, coming last, is their count. The header titles
// must keep the same order.
enum Column { kVersion, kSource, kBooks, kVerses, kSize, kColumns };
// Starts one above Qt::UserRole because that role itself carries the version id.
enum Role { kAbbrevRole = Qt::UserRole + 1, kTitleRole, kDefaultRole, kCompanionRole };

// The version cell: the abbreviation in bold, the title in the secondary colour, then the small markers.
class VersionCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints the version column in steps from left to right inside a shrinking rectangle; the
    // other columns use the standard painting.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != kVersion) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // With the text emptied, the style draws only the background and the selection, and the
        // custom text goes on top without doubling.
        opt.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& palette = option.palette;
        QRect r = option.rect.adjusted(6, 0, -4, 0);
        painter->save();
        // Draws one piece of text, elided to the room left, then moves the left edge past it. Text
        // 40 pixels wide with a gap of 6 moves the edge by 46. Once no width is left, further
        // calls draw nothing.
        const auto draw = [&](const QString& text, const QFont& font, const QColor& colour, int gap) {
            if (r.width() <= 0 || text.isEmpty())
                return;
            painter->setFont(font);
            painter->setPen(colour);
            const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, r.width());
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, shown);
            r.setLeft(r.left() + QFontMetrics(font).horizontalAdvance(shown) + gap);
        };
        QFont bold = option.font;
        bold.setBold(true);
        QFont caption = option.font;
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        const QColor text = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
        // On a selected row every part takes the highlighted text colour, since the muted and
        // marker colours are meant for the normal background.
        const QColor secondary = selected ? text : palette.color(QPalette::PlaceholderText);
        draw(index.data(kAbbrevRole).toString(), bold, text, 6);
        // Markers first in width, so a long title is what gets cut.
        QStringList markers;
        if (index.data(kDefaultRole).toBool())
            markers << QStringLiteral("Default");
        if (index.data(kCompanionRole).toBool())
            markers << QStringLiteral("Retelling");
        // Each marker reserves its width plus the 8 pixel gap before it. With 200 pixels left and
        // one marker 40 wide, 48 are reserved and the title gets 152; a title that fills them and
        // its gap of 8 leaves exactly 40 for the marker.
        int markerWidth = 0;
        for (const QString& m : markers)
            markerWidth += QFontMetrics(caption).horizontalAdvance(m) + 8;
        const int titleRoom = std::max(0, r.width() - markerWidth);
        const QRect full = r;
        r.setWidth(titleRoom);
        draw(index.data(kTitleRole).toString(), option.font, secondary, 8);
        // Gives back the reserved room. The left edge now sits just after the title, so markers
        // follow a short title directly instead of standing at the far right.
        r.setRight(full.right());
        for (const QString& m : markers) {
            const QColor colour = selected      ? text
                : m == QLatin1String("Default") ? palette.color(QPalette::Highlight)
                                                : QColor(0xe6, 0x7e, 0x22);
            draw(m, caption, colour, 8);
        }
        // Undoes the font and pen changes, because the view uses the same painter for the next
        // cells.
        painter->restore();
    }
};

} // namespace

// The versions as the table shows them, read from the pane's model.
class LibrarySettingsView::TableModel : public QAbstractTableModel
{
public:
    TableModel(LibrarySettingsModel& pane, QObject* parent)
        : QAbstractTableModel(parent)
        , m_pane(pane)
    {
    }

    // The versions are already replaced when this runs; the reset makes the table drop its old
    // indexes and read again. It also clears the table's selection, which the caller has to
    // restore.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }
    // Repaints the rows without a reset, so selection and scroll position survive a change of
    // default. An empty table is skipped because it has no first or last cell to name.
    void refreshMarkers()
    {
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_pane.versions().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumns; }

    // Needs a valid index: a row of -1 would turn into a huge size_t and make at() throw. The
    // roles that name the version and its markers ignore the column, so any cell of a row can
    // answer them.
    QVariant data(const QModelIndex& index, int role) const override
    {
        const VersionRecord& v = m_pane.versions().at(size_t(index.row()));
        const bool isDefault = m_pane.defaultId() == v.id;
        const bool companion = v.kind == QLatin1String("companion");
        switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
            // The delegate empties this text and paints its own, so the full string serves other
            // readers of the display role, such as accessibility tools.
            case kVersion: {
                QString text = v.abbrev + QStringLiteral("  ") + v.title;
                if (isDefault)
                    text += QStringLiteral("  \u00B7 Default");
                if (companion)
                    text += QStringLiteral("  \u00B7 Retelling");
                if (m_pane.isFileMissing(v))
                    text += QStringLiteral("  \u00B7 EPUB missing");
                return text;
            }
            case kSource:
                return v.source;
            case kBooks:
                return QString::number(m_pane.bookCount(v.id));
            case kVerses:
                return v.verseLevel ? QStringLiteral("\u2713") : QStringLiteral("\u2212");
            case kSize:
                // Looks at the file on disk each time the cell is asked for its text.
                return m_pane.size(v);
            }
            return {};
        // Puts the check mark and the minus sign into words, as a screen reader could not convey
        // what the symbols mean.
        case Qt::AccessibleTextRole:
            if (index.column() == kVerses)
                return v.verseLevel ? QStringLiteral("Verse level") : QStringLiteral("Chapter level");
            return {};
        case Qt::ToolTipRole:
            // Tested before the companion hint, so a companion edition with a missing file shows
            // the message the user can act on.
            if (index.column() == kVersion && m_pane.isFileMissing(v))
                return QStringLiteral("The stored copy of this EPUB is missing. Re-import it from the original file.");
            if (index.column() == kVersion && companion)
                return QStringLiteral("Companion edition: read in its own order, with links to Bible passages");
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == kBooks || index.column() == kSize)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            if (index.column() == kVerses)
                return int(Qt::AlignCenter);
            return {};
        // The id is how the selection and the context menu find the version again, independent of
        // the row number.
        case Qt::UserRole:
            return v.id;
        case kAbbrevRole:
            return v.abbrev;
        case kTitleRole:
            return v.title;
        case kDefaultRole:
            return isDefault;
        case kCompanionRole:
            return companion;
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char* const titles[] = { "Version", "Source", "Books", "Verses", "Size" };
        return QLatin1String(titles[section]);
    }

private:
    LibrarySettingsModel& m_pane;
};

// The database and paths are copied into this view for the later catalog browser, and only then
// moved into the model. Members are initialised in declaration order, so m_database and m_paths
// must be declared before m_model.
LibrarySettingsView::LibrarySettingsView(
    std::shared_ptr<AppDatabase> database, ImportCenter& importCenter, AppPaths paths, QWidget* parent)
    : QWidget(parent)
    , m_database(database)
    , m_importCenter(importCenter)
    , m_paths(paths)
    , m_model(std::move(database), importCenter, std::move(paths))
    , m_pickFiles([](QWidget* parent) {
        return QFileDialog::getOpenFileNames(
            parent, QStringLiteral("Import EPUB"), QString(), ImportCenter::epubFileFilter());
    })
{
    // The model decides when a file is needed, while the dialog stays here in the view. A
    // cancelled dialog returns an empty string, which the model takes as no choice.
    m_model.setReimportFilePicker([this](const VersionRecord& version) {
        return QFileDialog::getOpenFileName(
            this, QStringLiteral("Re-import ") + version.abbrev, QString(), ImportCenter::epubFileFilter());
    });
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);

    auto* segments = new QWidget(this);
    segments->setFixedWidth(240);
    segments->setAccessibleName(QStringLiteral("Library"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    m_panes = new SegmentedControl(this);
    for (LibrarySettingsModel::Pane pane :
        { LibrarySettingsModel::Pane::Installed, LibrarySettingsModel::Pane::Available }) {
        auto* segment = new QPushButton(LibrarySettingsModel::label(pane), segments);
        segment->setObjectName(LibrarySettingsModel::label(pane).toLower());
        segment->setCheckable(true);
        segmentRow->addWidget(segment);
        // The button id is the pane's enum value, so the click handler can cast it straight back.
        m_panes->addButton(segment, int(pane));
    }
    // Matches the model's initial pane. No signal for that pane will arrive at the start, so the
    // button has to be checked by hand.
    m_panes->button(int(LibrarySettingsModel::Pane::Installed))->setChecked(true);
    column->addWidget(segments);

    m_stack = new QStackedWidget(this);
    m_installed = new QWidget(m_stack);
    auto* installed = new QVBoxLayout(m_installed);
    installed->setContentsMargins(0, 0, 0, 0);
    installed->setSpacing(10);
    m_table = new QTableView(m_installed);
    m_table->setObjectName(QStringLiteral("versionsTable"));
    m_rows = new TableModel(m_model, this);
    m_table->setModel(m_rows);
    m_table->setItemDelegate(new VersionCellDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSortingEnabled(false);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->verticalHeader()->hide();
    m_table->setShowGrid(false);
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(kVersion, QHeaderView::Stretch);
    // The four narrow columns take 250 pixels in total, and the version column stretches over the
    // rest.
    const std::pair<Column, int> widths[] = { { kSource, 80 }, { kBooks, 50 }, { kVerses, 50 }, { kSize, 70 } };
    for (const auto& [c, width] : widths) {
        header->setSectionResizeMode(c, QHeaderView::Fixed);
        header->resizeSection(c, width);
    }
    installed->addWidget(m_table, 1);

    m_bar = new QWidget(m_installed);
    m_barLayout = new QHBoxLayout(m_bar);
    m_barLayout->setContentsMargins(0, 0, 0, 0);
    auto* import = new QPushButton(QStringLiteral("Import EPUB\u2026"), m_bar);
    import->setObjectName(QStringLiteral("importEPUB"));
    connect(import, &QPushButton::clicked, this, &LibrarySettingsView::importEPUB);
    m_barLayout->addWidget(import);
    // The action buttons are appended after this stretch, so they sit at the right while the
    // import button stays at the left.
    m_barLayout->addStretch();
    installed->addWidget(m_bar);

    auto* note = new QLabel(QStringLiteral("Removing a version keeps your highlights, notes and favorites; they are "
                                           "tied to book and chapter, not to a translation."),
        m_installed);
    note->setWordWrap(true);
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    note->setFont(small);
    note->setForegroundRole(QPalette::PlaceholderText);
    installed->addWidget(note);
    m_stack->addWidget(m_installed);

    // Stays an empty container until its pane is first shown; showPane puts the browser into it.
    m_availableHost = new QWidget(m_stack);
    auto* available = new QVBoxLayout(m_availableHost);
    available->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_availableHost);
    column->addWidget(m_stack, 1);

    connect(
        m_panes, &QButtonGroup::idClicked, this, [this](int id) { m_model.setPane(LibrarySettingsModel::Pane(id)); });
    connect(&m_model, &LibrarySettingsModel::paneChanged, this, &LibrarySettingsView::showPane);
    connect(&m_model, &LibrarySettingsModel::versionsChanged, this, [this] {
        // The rows must be reset first, because the reset drops the table's selection and the loop
        // below looks through the new rows.
        m_rows->reload();
        // The selection is the model's; after a removal it may name no listed version.
        if (auto selected = m_model.selected()) {
            for (int row = 0; row < m_rows->rowCount(); ++row) {
                // Selecting the row reports the same id back to the model, which ignores it, so
                // this does not loop.
                if (m_rows->index(row, 0).data(Qt::UserRole).toString() == selected->id)
                    m_table->selectRow(row);
            }
        }
        // Needed even if the selected id is unchanged: its actions may differ now, or its version
        // may be gone, which empties the bar.
        rebuildBar();
    });
    connect(&m_model, &LibrarySettingsModel::defaultChanged, this, [this] {
        m_rows->refreshMarkers();
        rebuildBar();
    });
    // Connected after setModel, because that call gives the table a new selection model and a
    // connection to the earlier one would be lost.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList rows = m_table->selectionModel()->selectedRows();
        // An emptied table selection is not passed on. Otherwise the reset during a reload would
        // erase the id that is needed to select the row again.
        if (!rows.isEmpty())
            m_model.setSelection(rows.first().data(Qt::UserRole).toString());
    });
    connect(&m_model, &LibrarySettingsModel::selectionChanged, this, &LibrarySettingsView::rebuildBar);
    connect(&m_model, &LibrarySettingsModel::reportVersionChanged, this, &LibrarySettingsView::showReport);
    connect(&m_model, &LibrarySettingsModel::removingChanged, this, &LibrarySettingsView::showRemoval);
    connect(m_table, &QTableView::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_table->indexAt(at);
        if (!index.isValid())
            return;
        std::unique_ptr<QMenu> menu = contextMenu(index.data(Qt::UserRole).toString());
        // The position is relative to the viewport, not to the table with its header. The call
        // blocks until the menu closes, after which the pointer frees the menu and its actions.
        menu->exec(m_table->viewport()->mapToGlobal(at));
    });
}

LibrarySettingsView::~LibrarySettingsView() = default;

void LibrarySettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Reads the library each time the tab appears, so the first showing fills the table.
    m_model.reload();
}

void LibrarySettingsView::showPane()
{
    const bool available = m_model.pane() == LibrarySettingsModel::Pane::Available;
    // Keeps the segment right when the pane was changed through the model and not by a click.
    m_panes->button(int(m_model.pane()))->setChecked(true);
    // The browser is created only when none exists, so a repeated call for the open pane keeps its
    // state.
    if (available && !m_browser) {
        m_browser = new CatalogBrowserView(m_importCenter, m_database, m_paths, Catalog::bundled(), m_availableHost);
        m_availableHost->layout()->addWidget(m_browser);
    } else if (!available && m_browser) {
        // Leaving the pane discards the browser and the list it loaded.
        delete m_browser;
        m_browser = nullptr;
    }
    m_stack->setCurrentWidget(available ? m_availableHost : m_installed);
}

// The parent owns the actions, so they go away with the menu they were made for.
QList<QAction*> LibrarySettingsView::makeActions(const VersionRecord& version, QObject* parent)
{
    QList<QAction*> actions;
    const QList<LibrarySettingsModel::Action> all = m_model.actions(version);
    QStringList titles;
    for (const LibrarySettingsModel::Action& a : all)
        titles.append(a.title);
    // All titles are passed in one call so that the access keys can be chosen together; the result
    // is read by the same index as the actions.
    const QStringList marked = AccessKeys::assign(titles);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const LibrarySettingsModel::Action& a = all[i];
        auto* action = new QAction(marked[i], parent);
        action->setEnabled(a.enabled);
        // Captures the record by value, because the caller's version may be gone by the time the
        // action fires.
        connect(action, &QAction::triggered, this, [this, kind = a.kind, version] { m_model.trigger(kind, version); });
        actions << action;
    }
    return actions;
}

// Throws away the old action buttons and makes new ones for the selected version. With no listed
// version selected, the bar keeps only its import button.
void LibrarySettingsView::rebuildBar()
{
    for (QAbstractButton* button : std::as_const(m_actionButtons))
        delete button;
    m_actionButtons.clear();
    const std::optional<VersionRecord> selected = m_model.selected();
    if (!selected)
        return;
    for (const LibrarySettingsModel::Action& a : m_model.actions(*selected)) {
        auto* button = new QPushButton(a.title, m_bar);
        button->setEnabled(a.enabled);
        if (a.destructive) {
            QPalette red = button->palette();
            red.setColor(QPalette::ButtonText, QColor(0xc0, 0x27, 0x2d));
            button->setPalette(red);
        }
        connect(button, &QPushButton::clicked, this,
            [this, kind = a.kind, version = *selected] { m_model.trigger(kind, version); });
        m_barLayout->addWidget(button);
        m_actionButtons << button;
    }
}

// The import button comes first, followed by the action buttons in the model's order.
QList<QAbstractButton*> LibrarySettingsView::barButtons() const
{
    QList<QAbstractButton*> buttons { m_bar->findChild<QAbstractButton*>(QStringLiteral("importEPUB")) };
    return buttons + m_actionButtons;
}

std::unique_ptr<QMenu> LibrarySettingsView::contextMenu(const QString& versionId)
{
    auto menu = std::make_unique<QMenu>(this);
    // An id that is no longer listed gives an empty menu, not a null pointer.
    if (auto version = m_model.version(versionId))
        menu->addActions(makeActions(*version, menu.get()));
    return menu;
}

// Follows the model in both directions: a stored version opens a sheet, a cleared one closes the
// sheet that is still there.
void LibrarySettingsView::showReport()
{
    const std::optional<VersionRecord>& version = m_model.reportVersion();
    if (!version) {
        if (m_report)
            m_report->close();
        return;
    }
    if (m_report)
        m_report->deleteLater();
    m_report = new ImportReportView(*version, this);
    m_report->setAttribute(Qt::WA_DeleteOnClose);
    m_report->setWindowModality(Qt::WindowModal);
    // However the sheet is dismissed, the model is cleared here. That signals back into
    // showReport, now without a version, and a further closeReport does nothing.
    connect(m_report, &QDialog::finished, this, [this] { m_model.closeReport(); });
    // Returns at once, unlike exec, so the outcome arrives only through the finished signal.
    m_report->open();
}

void LibrarySettingsView::showRemoval()
{
    const std::optional<VersionRecord>& version = m_model.removing();
    if (!version) {
        if (m_removal)
            m_removal->close();
        return;
    }
    // One confirmation at a time: an open box keeps the title it was created with.
    if (m_removal)
        return;
    m_removal = new QMessageBox(QMessageBox::Warning, m_model.removalTitle(),
        QStringLiteral("The translation text is deleted. Your annotations are kept."), QMessageBox::Cancel, this);
    m_removal->setObjectName(QStringLiteral("removal"));
    // Set before the text, because the title comes from an imported book and must not be read as
    // markup.
    m_removal->setTextFormat(Qt::PlainText);
    m_removal->setText(m_model.removalTitle());
    m_removal->setInformativeText(QStringLiteral("The translation text is deleted. Your annotations are kept."));
    QPushButton* remove = m_removal->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    // Return and Escape both keep the version: deleting takes a click on "Remove".
    m_removal->setDefaultButton(QMessageBox::Cancel);
    m_removal->setEscapeButton(QMessageBox::Cancel);
    m_removal->setAttribute(Qt::WA_DeleteOnClose);
    m_removal->setWindowModality(Qt::WindowModal);
    // Only a click on Remove confirms; Cancel, Escape and closing the box all cancel. Either way
    // the model clears its pending version before it signals, so the nested call to showRemoval
    // takes the closing branch and opens no second box.
    connect(m_removal, &QMessageBox::finished, this, [this, remove] {
        if (m_removal && m_removal->clickedButton() == remove)
            m_model.confirmRemoval();
        else
            m_model.cancelRemoval();
    });
    m_removal->open();
}

void LibrarySettingsView::importEPUB()
{
    // Without a picker, or after a cancelled dialog, the list is empty and the model starts no
    // import.
    const QStringList files = m_pickFiles ? m_pickFiles(this) : QStringList();
    m_model.importFiles(files);
}
