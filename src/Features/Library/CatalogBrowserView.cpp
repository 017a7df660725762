/*
 * Builds the screen for browsing, filtering and installing translations, with one browser model
 * holding the state. Clicks and typing go into that model; its signals come back and switch the
 * visible controls, swap the content page, refill the language box or reload the table. The table
 * model keeps a copy of the filtered rows but asks the browser model for a row's action each time
 * it is needed, so progress can be repainted without a reload. Mouse clicks reach an action
 * through the delegate and key presses through the event filter, and both end in TableModel::act.
 */
#include "Features/Library/CatalogBrowserView.h"

#include "Features/Controls/FocusRing.h"
#include "Features/Controls/SearchField.h"
#include "Features/Controls/SegmentedControl.h"
#include "Features/Library/ByteCountText.h"
#include "Features/Library/ImportCenter.h"

#include "Features/Navigator/SymbolIcon.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// The order is the left-to-right order of the columns, and kColumns, being last, is their count
// (5). A new column goes before it.
enum Column { kVersion, kSource, kLicense, kSize, kAction, kColumns };
const QColor kGreen(0x2e, 0x9e, 0x44);

// Turns a catalogue source id into the text of the Source column. An id that is neither of the two
// known ones is shown unchanged.
QString sourceText(const QString& source)
{
    if (source == QLatin1String("ebible"))
        return QLatin1String(Catalog::kDisplayName);
    if (source == QLatin1String("gutenberg"))
        return QStringLiteral("Gutenberg");
    return source;
}

// Tool tips take markup when a text looks like it; licences and job messages come from outside and are shown as
// written.
QString plainToolTip(const QString& text)
{
    // The <qt> wrapper makes Qt read the text as markup, so the escaped characters come out as
    // they were: "a < b" is sent as "<qt>a &lt; b</qt>" and shown as "a < b". An empty text stays
    // empty, since a wrapped one would no longer count as "no tip".
    return text.isEmpty() ? text : QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

// The second line of the version cell, such as "ABC · English · with deuterocanon"; the last part
// and its dot are left out when the entry has no deuterocanon.
QString subtitle(const CatalogEntry& entry)
{
    return entry.abbrev + QStringLiteral(" \u00B7 ") + entry.language
        + (entry.hasDeuterocanon ? QStringLiteral(" \u00B7 with deuterocanon") : QString());
}

// The parts of the action cell: the button or label, and for a running job its bar and cancel button.
struct ActionGeometry
{
    // Set for every kind but Progress; for a running job it stays a null rectangle.
    QRect button;
    // Set together with cancel, and only for Progress.
    QRect bar;
    QRect cancel;
};

// Painting and hit testing both take their rectangles from here, so a click lands on what was
// drawn. Change the layout here rather than in either caller. For a cell of 150 by 40 at (0, 0),
// the inner area starts at (6, 4) and is 138 by 32, and the button takes 96 of that width.
ActionGeometry actionGeometry(const QRect& cell, CatalogBrowserModel::Action::Kind kind)
{
    const QRect inner = cell.adjusted(6, 4, -6, -4);
    ActionGeometry g;
    if (kind == CatalogBrowserModel::Action::Kind::Progress) {
        g.bar = QRect(inner.left(), inner.center().y() - 4, 80, 8);
        // QRect::right() is the last pixel inside the rectangle: with the bar at x = 6 and 80 wide
        // it is 85, so the cancel square starts at 93 and runs to 110.
        g.cancel = QRect(g.bar.right() + 8, inner.center().y() - 9, 18, 18);
    } else {
        // In a narrow cell the button shrinks with it instead of running past the edge.
        g.button = QRect(inner.left(), inner.top(), std::min(inner.width(), 96), inner.height());
    }
    return g;
}

} // namespace

// The filtered rows as the table shows them; the action cell is drawn by the delegate from the browser's model.
class CatalogBrowserView::TableModel : public QAbstractTableModel
{
public:
    explicit TableModel(CatalogBrowserModel& browser, QObject* parent)
        : QAbstractTableModel(parent)
        , m_browser(browser)
    {
    }

    // Takes a fresh copy of the filtered rows. A reset makes the view drop its current cell, so
    // this is for changed rows only; a job that merely moved on goes through actionsChanged().
    void reload()
    {
        beginResetModel();
        // The rows may only be swapped between the begin and end calls, or the view would hold
        // indexes into the old list.
        m_rows = m_browser.filtered();
        endResetModel();
    }
    void actionsChanged()
    {
        // With no rows the last index would be for row -1, which is invalid. Otherwise the range
        // covers the action column from first to last row, and the other cells are left alone.
        if (!m_rows.isEmpty())
            Q_EMIT dataChanged(index(0, kAction), index(int(m_rows.size()) - 1, kAction));
    }
    // The row must be within the current rows; the callers take it from an index the view gave
    // them.
    const CatalogEntry& entry(int row) const { return m_rows.at(row); }

    // The action cell is drawn, so assistive technology reads it from here: what pressing it does, and the
    // failure or the progress that goes with it.
    static QString actionText(const CatalogBrowserModel::Action& action, int role)
    {
        using Kind = CatalogBrowserModel::Action::Kind;
        // The description holds only what the name leaves out: Installed and Download have none.
        // Progress is cut to a whole percentage, so 0.426 reads "42 percent".
        if (role == Qt::AccessibleDescriptionRole) {
            if (action.kind == Kind::Retry)
                return action.tooltip;
            if (action.kind == Kind::Progress)
                return QString::number(int(action.progress * 100)) + QStringLiteral(" percent");
            return {};
        }
        switch (action.kind) {
        case Kind::Installed:
            return QStringLiteral("Installed");
        case Kind::Progress:
            return QStringLiteral("Cancel download");
        case Kind::Retry:
            return QStringLiteral("Retry");
        case Kind::Download:
            return QStringLiteral("Download");
        }
        return {};
    }

    // The action of the row's cell, as a click on its button does; "Installed" does nothing.
    void act(int row)
    {
        // A row outside the current list is ignored, including -1.
        if (row < 0 || row >= m_rows.size())
            return;
        const CatalogEntry& e = m_rows.at(row);
        // The action is asked for at the moment of the press, so what happens follows the job's
        // present state even if the cell was painted earlier.
        const CatalogBrowserModel::Action action = m_browser.action(e);
        switch (action.kind) {
        case CatalogBrowserModel::Action::Kind::Installed:
            break;
        case CatalogBrowserModel::Action::Kind::Progress:
            m_browser.cancel(action.jobId);
            break;
        case CatalogBrowserModel::Action::Kind::Retry:
            m_browser.retry(action.jobId);
            break;
        case CatalogBrowserModel::Action::Kind::Download:
            m_browser.download(e);
            break;
        }
    }

    // Rows have no children, so a valid parent gets 0 here and in columnCount(); Qt expects that
    // of a flat table.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumns; }

    // Besides the visible text this feeds the delegate and assistive technology. The index must be
    // a valid one, because the entry is looked up before the role is checked.
    QVariant data(const QModelIndex& index, int role) const override
    {
        const CatalogEntry& e = m_rows.at(index.row());
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
            case kVersion:
                return e.title;
            case kSource:
                return sourceText(e.source);
            case kLicense:
                return e.license;
            case kSize:
                return ByteCountText::fileSize(e.sizeEstimate);
            default:
                // The action column has no display text, as the delegate paints its whole content.
                return {};
            }
        }
        if (index.column() == kAction && (role == Qt::AccessibleTextRole || role == Qt::AccessibleDescriptionRole))
            return actionText(m_browser.action(e), role);
        // The custom role carries the second line of the version cell to the delegate's paint().
        if (role == Qt::UserRole && index.column() == kVersion)
            return subtitle(e);
        if (role == Qt::ToolTipRole && index.column() == kLicense)
            return plainToolTip(e.license);
        if (role == Qt::TextAlignmentRole && index.column() == kSize)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        switch (section) {
        case kVersion:
            return QStringLiteral("Version");
        case kSource:
            return QStringLiteral("Source");
        case kLicense:
            return QStringLiteral("License");
        case kSize:
            return QStringLiteral("Size");
        default:
            // The action column gets a blank title.
            return QString();
        }
    }

private:
    CatalogBrowserModel& m_browser;
    // A copy taken at the last reload. Row numbers from the view refer to this list, not to
    // whatever filtered() would return now.
    QList<CatalogEntry> m_rows;
};

// Draws the two-line version cell and the action cell, and turns clicks in the action cell into actions.
class CatalogBrowserView::ActionDelegate : public QStyledItemDelegate
{
public:
    ActionDelegate(CatalogBrowserModel& browser, TableModel& rows, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_browser(browser)
        , m_rows(rows)
    {
    }

    // The version and action cells are painted by hand and the rest by the base class. The painter
    // is shared between cells, so each change of pen or font is kept between save() and restore().
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() == kVersion) {
            QStyleOptionViewItem opt = option;
            initStyleOption(&opt, index);
            // Has to follow initStyleOption(), which fills in the title. With the text gone the
            // style draws just the cell's background and state, and the two lines go on top.
            opt.text.clear();
            QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
            const QRect r = option.rect.adjusted(4, 2, -4, -2);
            QFont caption = option.font;
            caption.setPointSizeF(caption.pointSizeF() * 0.85);
            painter->save();
            painter->setPen(option.palette.color(QPalette::Text));
            // The title sits at the bottom of the upper half and the subtitle at the top of the
            // lower half, so they meet in the middle. A row 42 high leaves 38 after the margins,
            // 19 for each half.
            painter->drawText(r.adjusted(0, 0, 0, -r.height() / 2), Qt::AlignLeft | Qt::AlignBottom,
                option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, r.width()));
            painter->setFont(caption);
            painter->setPen(option.palette.color(QPalette::PlaceholderText));
            // The subtitle is shortened with the smaller font's own metrics; the option's metrics
            // belong to the title's font and would cut it too early.
            painter->drawText(r.adjusted(0, r.height() / 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                QFontMetrics(caption).elidedText(index.data(Qt::UserRole).toString(), Qt::ElideRight, r.width()));
            painter->restore();
            return;
        }
        if (index.column() != kAction) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // Asked anew at each paint, which is why a dataChanged for the cell is enough to show
        // progress.
        const CatalogBrowserModel::Action action = m_browser.action(m_rows.entry(index.row()));
        const ActionGeometry g = actionGeometry(option.rect, action.kind);
        QStyle* style = QApplication::style();
        switch (action.kind) {
        case CatalogBrowserModel::Action::Kind::Installed:
            painter->save();
            painter->setPen(kGreen);
            painter->drawText(
                option.rect.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("\u2714 Installed"));
            painter->restore();
            break;
        case CatalogBrowserModel::Action::Kind::Progress: {
            QStyleOptionProgressBar bar;
            bar.rect = g.bar;
            bar.minimum = 0;
            // The bar counts in thousandths to move smoothly: a progress of 0.426 becomes 426 of
            // 1000.
            bar.maximum = 1000;
            bar.progress = int(action.progress * 1000);
            bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
            bar.palette = option.palette;
            style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
            painter->save();
            painter->setPen(option.palette.color(QPalette::PlaceholderText));
            painter->drawText(g.cancel, Qt::AlignCenter, QStringLiteral("\u2716"));
            painter->restore();
            break;
        }
        // Both kinds share one button and differ only in its text; the choice between them is made
        // again in act().
        case CatalogBrowserModel::Action::Kind::Retry:
        case CatalogBrowserModel::Action::Kind::Download: {
            QStyleOptionButton button;
            button.rect = g.button;
            button.text = action.kind == CatalogBrowserModel::Action::Kind::Retry ? QStringLiteral("Retry")
                                                                                  : QStringLiteral("Download");
            button.state = QStyle::State_Enabled | QStyle::State_Raised;
            button.palette = option.palette;
            button.fontMetrics = option.fontMetrics;
            style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
            break;
        }
        }
        // The action cell doesn't go through the base class's painting, so its keyboard focus has
        // to be drawn here.
        if (option.state & QStyle::State_HasFocus)
            FocusRing::paint(painter, option.rect, option.palette);
    }

    // Acts on the release of the mouse in the action column and leaves other events to the view.
    // Returning true tells the view that the event was used.
    bool editorEvent(
        QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option, const QModelIndex& index) override
    {
        if (index.column() != kAction || event->type() != QEvent::MouseButtonRelease)
            return false;
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        const CatalogBrowserModel::Action action = m_browser.action(m_rows.entry(index.row()));
        const ActionGeometry g = actionGeometry(option.rect, action.kind);
        // For a running job only the cross counts, not the bar; an installed version has nothing
        // to press.
        const bool hit = action.kind == CatalogBrowserModel::Action::Kind::Progress ? g.cancel.contains(at)
            : action.kind == CatalogBrowserModel::Action::Kind::Installed           ? false
                                                                                    : g.button.contains(at);
        if (hit)
            m_rows.act(index.row());
        return hit;
    }

    // Shows the job's message over Retry and a fixed text over a running job, anywhere in the
    // cell. Other cells, and a Retry without a message, fall through to the base class, which asks
    // the model for its tool tip role.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override
    {
        if (index.column() == kAction) {
            const CatalogBrowserModel::Action action = m_browser.action(m_rows.entry(index.row()));
            const QString tip = action.kind == CatalogBrowserModel::Action::Kind::Retry ? plainToolTip(action.tooltip)
                : action.kind == CatalogBrowserModel::Action::Kind::Progress ? QStringLiteral("Cancel download")
                                                                             : QString();
            if (!tip.isEmpty()) {
                QToolTip::showText(event->globalPos(), tip, view);
                return true;
            }
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    CatalogBrowserModel& m_browser;
    TableModel& m_rows;
};

// Builds the controls and the three content pages, then connects them to the model, and last
// brings the widgets in line with the model's starting state.
CatalogBrowserView::CatalogBrowserView(
    ImportCenter& importCenter, std::shared_ptr<AppDatabase> database, AppPaths paths, Catalog catalog, QWidget* parent)
    : QWidget(parent)
    , m_model(importCenter, std::move(database), std::move(paths), std::move(catalog))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* controls = new QHBoxLayout;
    auto* segments = new QWidget(this);
    segments->setFixedWidth(260);
    segments->setAccessibleName(QStringLiteral("Catalog"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    m_modes = new SegmentedControl(this);
    for (CatalogBrowserModel::Mode mode : { CatalogBrowserModel::Mode::Featured, CatalogBrowserModel::Mode::EBible }) {
        auto* segment = new QPushButton(CatalogBrowserModel::label(mode), segments);
        segment->setCheckable(true);
        segment->setObjectName(
            mode == CatalogBrowserModel::Mode::Featured ? QStringLiteral("featured") : QStringLiteral("ebible"));
        segmentRow->addWidget(segment);
        // The button's id is the mode's number, so the click handler can cast it straight back to
        // a Mode.
        m_modes->addButton(segment, int(mode));
    }
    m_modes->button(int(CatalogBrowserModel::Mode::Featured))->setChecked(true);
    controls->addWidget(segments);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(QStringLiteral("Search versions"));
    SearchField::enableClearButton(m_search);
    controls->addWidget(m_search, 1);

    m_source = new QComboBox(this);
    m_source->setObjectName(QStringLiteral("source"));
    m_source->setFixedWidth(160);
    m_source->setAccessibleName(QStringLiteral("Source"));
    // The second value of each item is what goes to setSource(); the first is only for show.
    m_source->addItem(QStringLiteral("All sources"), QStringLiteral("all"));
    m_source->addItem(QLatin1String(Catalog::kDisplayName), QStringLiteral("ebible"));
    m_source->addItem(QStringLiteral("Project Gutenberg"), QStringLiteral("gutenberg"));
    controls->addWidget(m_source);

    // Starts without entries; fillLanguages() puts them in when the list or a filter changes.
    m_language = new QComboBox(this);
    m_language->setObjectName(QStringLiteral("language"));
    m_language->setFixedWidth(180);
    m_language->setAccessibleName(QStringLiteral("Language"));
    controls->addWidget(m_language);

    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(QStringLiteral("refresh"));
    m_refresh->setIcon(SymbolIcon::paletteIcon(QStringLiteral("arrow.clockwise"), palette()));
    m_refresh->setAccessibleName(QStringLiteral("Refresh"));
    m_refresh->setToolTip(QStringLiteral("Refresh the %1 list").arg(QLatin1String(Catalog::kDisplayName)));
    controls->addWidget(m_refresh);
    column->addLayout(controls);

    m_content = new QStackedWidget(this);
    m_table = new QTableView(m_content);
    m_table->setObjectName(QStringLiteral("catalogTable"));
    // Must exist before the delegate, which keeps a reference to it.
    m_rows = new TableModel(m_model, this);
    m_table->setModel(m_rows);
    m_table->setItemDelegate(new ActionDelegate(m_model, *m_rows, this));
    // Cells can't be selected, but there is still a current cell, and that is what the keyboard
    // handling looks at.
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    // The arrows move between cells; Tab leaves the table (a table's own Tab wraps round its cells for ever).
    m_table->setTabKeyNavigation(false);
    // The rows stay in the order filtered() gives them.
    m_table->setSortingEnabled(false);
    m_table->setMouseTracking(true);
    m_table->verticalHeader()->hide();
    // Room for the two lines of the version cell: with a line height of 16 each row is 42 high.
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() * 2 + 10);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    QHeaderView* header = m_table->horizontalHeader();
    // The version column takes the width the others leave. Only the licence column can be dragged
    // by the user, and not below the minimum of 60.
    header->setSectionResizeMode(kVersion, QHeaderView::Stretch);
    header->setSectionResizeMode(kSource, QHeaderView::Fixed);
    header->resizeSection(kSource, 80);
    header->setSectionResizeMode(kLicense, QHeaderView::Interactive);
    header->setMinimumSectionSize(60);
    header->resizeSection(kLicense, 120);
    header->setSectionResizeMode(kSize, QHeaderView::Fixed);
    header->resizeSection(kSize, 60);
    header->setSectionResizeMode(kAction, QHeaderView::Fixed);
    header->resizeSection(kAction, 150);
    // The order of the addWidget() calls sets the page numbers showContent() uses: 0 is the table,
    // 1 the loading page, 2 the failure page.
    m_content->addWidget(m_table);

    auto* loading = new QWidget(m_content);
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addStretch();
    auto* spinner = new QProgressBar(loading);
    // An empty range makes the bar a busy indicator, with no amount done.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(200);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* loadingText = new QLabel(
        QStringLiteral("Loading %1 translations\u2026").arg(QLatin1String(Catalog::kDisplayName)), loading);
    loadingText->setObjectName(QStringLiteral("loadingText"));
    loadingColumn->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingColumn->addStretch();
    m_content->addWidget(loading);

    auto* failed = new QWidget(m_content);
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->addStretch();
    auto* icon = new QLabel(failed);
    icon->setPixmap(SymbolIcon::pixmap(
        QStringLiteral("wifi.exclamationmark"), 40, SymbolIcon::secondary(palette()), devicePixelRatioF()));
    failedColumn->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("Couldn't load the list"), failed);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    failedColumn->addWidget(title, 0, Qt::AlignHCenter);
    m_failure = new QLabel(failed);
    m_failure->setObjectName(QStringLiteral("failure"));
    // The message is shown literally, even if it contains something that looks like markup.
    m_failure->setTextFormat(Qt::PlainText);
    m_failure->setWordWrap(true);
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setForegroundRole(QPalette::PlaceholderText);
    failedColumn->addWidget(m_failure);
    failedColumn->addStretch();
    m_content->addWidget(failed);
    column->addWidget(m_content, 1);

    // The drawn action cell takes the keyboard: Return or Space on it does what a click on its button does.
    m_table->installEventFilter(this);

    // idClicked comes from the user's clicks only, so setChecked() in showMode() doesn't call
    // setMode() again.
    connect(
        m_modes, &QButtonGroup::idClicked, this, [this](int id) { m_model.setMode(CatalogBrowserModel::Mode(id)); });
    connect(m_search, &QLineEdit::textChanged, &m_model, &CatalogBrowserModel::setQuery);
    // activated is sent only for a choice by the user. The setCurrentIndex() calls in
    // fillLanguages() therefore don't feed back into the model, here or for the language box.
    connect(m_source, &QComboBox::activated, this,
        [this](int index) { m_model.setSource(m_source->itemData(index).toString()); });
    connect(m_language, &QComboBox::activated, this,
        [this](int index) { m_model.setLanguage(m_language->itemData(index).toString()); });
    // Forced, so neither a loaded list nor a young cache file stops the download.
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_model.loadEBible(true); });

    connect(&m_model, &CatalogBrowserModel::modeChanged, this, &CatalogBrowserView::showMode);
    connect(&m_model, &CatalogBrowserModel::ebibleStateChanged, this, &CatalogBrowserView::showContent);
    connect(&m_model, &CatalogBrowserModel::ebibleChanged, this, &CatalogBrowserView::fillLanguages);
    connect(&m_model, &CatalogBrowserModel::filterChanged, this, [this] {
        fillLanguages();
        m_rows->reload();
    });
    // Either signal changes just what the action cells show, so they are repainted and the current
    // cell is kept.
    connect(&m_model, &CatalogBrowserModel::installedChanged, m_rows, &TableModel::actionsChanged);
    connect(&m_model, &CatalogBrowserModel::actionsChanged, m_rows, &TableModel::actionsChanged);
    // The signals report changes only, so the first state is applied by hand.
    showMode();
    m_rows->reload();
}

CatalogBrowserView::~CatalogBrowserView() = default;

// Reads the installed versions again at each showing, so those added or removed while the browser
// was hidden are marked correctly.
void CatalogBrowserView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model.refreshInstalled();
}

// The source filter goes with the recommended list; the language filter and the refresh button go
// with the public one. The content page depends on the mode too, hence the call at the end.
void CatalogBrowserView::showMode()
{
    const bool featured = m_model.mode() == CatalogBrowserModel::Mode::Featured;
    m_modes->button(int(m_model.mode()))->setChecked(true);
    m_source->setVisible(featured);
    m_language->setVisible(!featured);
    m_refresh->setVisible(!featured);
    showContent();
}

// The load state counts only in the public list's mode, so a load still running doesn't cover the
// recommended rows. Idle and Loaded both show the table.
void CatalogBrowserView::showContent()
{
    const auto kind = m_model.ebibleState().kind;
    int page = 0;
    if (m_model.mode() == CatalogBrowserModel::Mode::EBible) {
        if (kind == CatalogBrowserModel::LoadState::Kind::Loading)
            page = 1;
        else if (kind == CatalogBrowserModel::LoadState::Kind::Failed)
            page = 2;
    }
    m_failure->setText(m_model.ebibleState().message);
    m_content->setCurrentIndex(page);
}

// Brings both filter boxes in line with the model, rebuilding the language entries only when they
// differ from the model's list.
void CatalogBrowserView::fillLanguages()
{
    const QStringList languages = m_model.languages();
    QStringList shown;
    // Starts at 1 to skip "All languages", which is not part of the model's list.
    for (int i = 1; i < m_language->count(); ++i)
        shown << m_language->itemData(i).toString();
    // The count is tested as well because an empty box and an empty list compare equal, and "All
    // languages" would then never be added.
    if (shown != languages || m_language->count() == 0) {
        m_language->clear();
        m_language->addItem(QStringLiteral("All languages"), QStringLiteral("all"));
        for (const QString& language : languages)
            m_language->addItem(language, language);
    }
    // A chosen language that the list no longer holds stays chosen, shown as it was.
    int index = m_language->findData(m_model.language());
    if (index < 0) {
        // The extra entry makes the next comparison fail. With English and French listed and
        // German chosen, the box holds three languages against two, so the next call rebuilds it
        // and German is kept only if it is still chosen.
        m_language->addItem(m_model.language(), m_model.language());
        index = m_language->count() - 1;
    }
    m_language->setCurrentIndex(index);
    const int source = m_source->findData(m_model.source());
    // A source without an entry gives -1, which is raised to 0, "All sources".
    m_source->setCurrentIndex(std::max(0, source));
}

// Return, Enter or Space on a current action cell is used up here, so the table doesn't handle it
// as well. In other columns, and for other keys, the event goes on as usual.
bool CatalogBrowserView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const QModelIndex current = m_table->currentIndex();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && current.isValid()
            && current.column() == kAction) {
            m_rows->act(current.row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
