/*
 * Builds the search screen and keeps its widgets in step with the search model. A control writes
 * to the model by copying its options, changing what it stands for and setting the copy back; the
 * model's signals then refresh the controls, schedule a search and choose what the results area
 * shows. That area is a stack of a placeholder and the result list, chosen again from the query,
 * error, hits and searching flag. A clicked verse is opened in the window's reader on the read
 * tab, while a clicked note goes to a callback of the window. The controls have to be built before
 * the first refresh, which uses them without checks.
 */
#include "Features/Search/SearchView.h"

#include "Core/Canon/Canon.h"
#include "Features/Controls/SearchField.h"
#include "Features/Controls/SecondaryText.h"
#include "Features/Controls/SegmentedControl.h"
#include "Features/Navigator/SymbolIcon.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Search/SearchModel.h"
#include "Features/Search/SearchPresentation.h"
#include "Features/Search/SearchResultsView.h"
#include "Features/Window/WindowState.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The style sets a menu's arrow a few pixels from the label's end; the extra width centres the label further left,
// so the arrow stands apart.
class MenuPushButton : public QPushButton
{
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override
    {
        QSize size = QPushButton::sizeHint();
        size.rwidth() += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
        return size;
    }
};

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// The scale applies to the inherited point size, and alpha replaces that of the text colour rather
// than multiplying it: 0.4 gives 40 percent opacity whatever the palette had.
QLabel* tinted(const QString& text, qreal scale, qreal alpha, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, withAlpha(palette.color(QPalette::WindowText), alpha));
    label->setPalette(palette);
    return label;
}

// Each item carries the book's id as its data. The search options store that id, and
// refreshControls() finds the item again by it, so the displayed name can change without affecting
// a chosen range.
QComboBox* bookPicker(const QString& name, QWidget* parent)
{
    auto* picker = new QComboBox(parent);
    picker->setObjectName(name);
    picker->setMaximumWidth(200);
    // The whole canon, whatever is installed.
    for (const Book& book : Canon::shared().books())
        picker->addItem(book.name, book.id);
    return picker;
}

} // namespace

SearchView::SearchView(WindowState* window, SearchModel* model, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_model(model)
{
    setObjectName(QStringLiteral("searchView"));
    // The view takes ownership: the model is deleted with it, so the creator must neither delete
    // the model nor give it to a second view.
    m_model->setParent(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // This creates the field, progress bar, summary and pickers that the handlers and refreshes
    // below use, so it has to come first.
    QWidget* controls = buildControls();
    column->addWidget(controls);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);

    m_results = new QStackedWidget(this);
    m_results->setObjectName(QStringLiteral("searchResultsRegion"));
    m_placeholder = new QWidget(m_results);
    m_placeholder->setObjectName(QStringLiteral("searchPlaceholder"));
    auto* placeholder = new QVBoxLayout(m_placeholder);
    placeholder->addStretch(1);
    m_placeholderIcon = new QLabel(m_placeholder);
    m_placeholderIcon->setAlignment(Qt::AlignCenter);
    placeholder->addWidget(m_placeholderIcon);
    m_placeholderTitle = new QLabel(m_placeholder);
    m_placeholderTitle->setObjectName(QStringLiteral("placeholderTitle"));
    QFont titleFont = m_placeholderTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    m_placeholderTitle->setFont(titleFont);
    m_placeholderTitle->setAlignment(Qt::AlignCenter);
    // The title can be made from the user's query and the text below it from an error message.
    // Left to detect the format itself, a QLabel could take a query such as <b>x</b> for markup
    // and hide part of it.
    m_placeholderTitle->setTextFormat(Qt::PlainText);
    m_placeholderTitle->setWordWrap(true);
    placeholder->addWidget(m_placeholderTitle);
    m_placeholderText = new QLabel(m_placeholder);
    m_placeholderText->setObjectName(QStringLiteral("placeholderText"));
    m_placeholderText->setAlignment(Qt::AlignCenter);
    m_placeholderText->setTextFormat(Qt::PlainText);
    m_placeholderText->setWordWrap(true);
    m_placeholderText->setForegroundRole(QPalette::PlaceholderText);
    placeholder->addWidget(m_placeholderText);
    placeholder->addStretch(2);
    m_list = new SearchResultsView(m_model, m_window->reader(), m_results);
    m_results->addWidget(m_placeholder);
    m_results->addWidget(m_list);
    column->addWidget(m_results, 1);

    // open() has one overload for each kind of hit, so connect has to be told which one is meant.
    connect(m_list, &SearchResultsView::scriptureHitClicked, this, qOverload<const ScriptureHit&>(&SearchView::open));
    connect(m_list, &SearchResultsView::noteHitClicked, this, qOverload<const NoteHit&>(&SearchView::open));
    // While the user types, the change goes from the field to the model and back here with equal
    // text, and skipping setText then keeps the cursor where it is, as setText would move it to
    // the end. A query set from elsewhere differs and is copied into the field. The results area
    // is chosen again at once, since the query itself is part of that choice.
    connect(m_model, &SearchModel::queryChanged, this, [this] {
        if (m_field->text() != m_model->query())
            m_field->setText(m_model->query());
        schedule();
        refreshResults();
    });
    // The controls are refreshed from the model before the search is scheduled. The results area
    // is left alone here, as the signals for searching, results and count each update it.
    connect(m_model, &SearchModel::optionsChanged, this, [this] {
        refreshControls();
        schedule();
    });
    // The searching flag is one of the inputs to the choice of placeholder or list, so that choice
    // is made again even when the hits have not changed.
    connect(m_model, &SearchModel::isSearchingChanged, this, [this] {
        m_progress->setVisible(m_model->isSearching());
        refreshResults();
    });
    connect(m_model, &SearchModel::resultsChanged, this, [this] {
        m_summary->setText(m_model->summary());
        refreshResults();
    });
    connect(m_model, &SearchModel::countChanged, this, [this] {
        m_summary->setText(m_model->summary());
        refreshResults();
    });
    connect(m_model, &SearchModel::focusRequestChanged, this, [this] { m_field->setFocus(Qt::OtherFocusReason); });
    // The window's request is handed to the model, and the field follows the model's signal
    // connected above.
    connect(m_window, &WindowState::searchFocusRequestChanged, m_model, &SearchModel::requestFocus);
    ReaderController* reader = m_window->reader();
    connect(reader, &ReaderController::versionsChanged, this, &SearchView::refreshControls);
    // The label of the versions button is made from both the reader's versions and its position,
    // so a change of either refreshes the controls. With this view as context, the connections end
    // with it although the reader belongs to the window.
    connect(reader, &ReaderController::positionChanged, this, &SearchView::refreshControls);
    // A new view has received no signal yet, so both refreshes are run by hand. The constructor
    // schedules no search of its own; the first showing does that.
    refreshControls();
    refreshResults();
}

SearchView::~SearchView() = default;

QWidget* SearchView::buildControls()
{
    auto* block = new QWidget(this);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    m_field = new QLineEdit(block);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setAccessibleName(QStringLiteral("Search"));
    m_field->setPlaceholderText(QStringLiteral("Search scripture, notes and Studies"));
    SearchField::enableClearButton(m_field);
    QFont fieldFont = m_field->font();
    fieldFont.setPointSizeF(fieldFont.pointSizeF() * 1.25);
    m_field->setFont(fieldFont);
    // No submit action: the search follows every change of the text.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) { m_model->setQuery(text); });
    column->addWidget(m_field);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* segments = new QWidget(block);
    segments->setObjectName(QStringLiteral("kindPicker"));
    segments->setAccessibleName(QStringLiteral("Show"));
    segments->setMaximumWidth(320);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    m_kinds = new SegmentedControl(segments);
    // Being exclusive, the group unchecks the old segment when refreshControls() checks another.
    m_kinds->setExclusive(true);
    const QList<SearchModel::Kind>& kinds = SearchModel::kinds();
    for (int i = 0; i < kinds.size(); ++i) {
        auto* segment = new QToolButton(segments);
        segment->setObjectName(QStringLiteral("kind") + SearchModel::rawValue(kinds[i]));
        segment->setText(SearchModel::rawValue(kinds[i]));
        segment->setCheckable(true);
        segment->setAutoRaise(false);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The button's id is its index in kinds(). selectKind() turns the id back into a kind and
        // refreshControls() finds the button by the same index, so all three depend on that list
        // keeping its order.
        m_kinds->addButton(segment, i);
        segmentRow->addWidget(segment);
    }
    // idClicked comes from clicks and not from setChecked(), so a refresh that checks a segment
    // does not write the options again.
    connect(m_kinds, &QButtonGroup::idClicked, this, &SearchView::selectKind);
    row->addWidget(segments, 1);
    m_wholeWord = new QCheckBox(QStringLiteral("Whole words"), block);
    m_wholeWord->setObjectName(QStringLiteral("wholeWords"));
    // toggled also fires when code changes the box, which is why refreshControls() blocks its
    // signals while setting it.
    connect(m_wholeWord, &QCheckBox::toggled, this, [this](bool on) {
        SearchModel::Options options = m_model->options();
        options.wholeWord = on;
        m_model->setOptions(options);
    });
    row->addWidget(m_wholeWord);
    row->addStretch(1);
    m_progress = new QProgressBar(block);
    m_progress->setObjectName(QStringLiteral("searchProgress"));
    // An empty range from 0 to 0 puts the bar in its busy state, which shows activity without a
    // percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 8);
    m_progress->hide();
    row->addWidget(m_progress);
    m_summary = tinted(QString(), 0.92, SecondaryText::kAlpha, block);
    m_summary->setObjectName(QStringLiteral("searchSummary"));
    m_summary->setTextFormat(Qt::PlainText);
    row->addWidget(m_summary);
    column->addLayout(row);

    m_scopeRow = new QWidget(block);
    m_scopeRow->setObjectName(QStringLiteral("scopeRow"));
    auto* scope = new QHBoxLayout(m_scopeRow);
    scope->setContentsMargins(0, 0, 0, 0);
    scope->setSpacing(12);
    m_scope = new QComboBox(m_scopeRow);
    m_scope->setObjectName(QStringLiteral("scopePicker"));
    m_scope->setAccessibleName(QStringLiteral("Scope"));
    m_scope->setMaximumWidth(240);
    for (SearchModel::ScopeChoice choice : SearchModel::scopeChoices())
        m_scope->addItem(SearchModel::rawValue(choice));
    // activated reports a choice by the user and stays silent for setCurrentIndex(), so this
    // picker and the two for books can be refreshed without blocking signals. The index counts in
    // scopeChoices(), the order in which the items were added.
    connect(m_scope, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        SearchModel::Options options = m_model->options();
        options.scope = SearchModel::scopeChoices().value(index);
        m_model->setOptions(options);
    });
    scope->addWidget(m_scope);
    m_fromLabel = new QLabel(QStringLiteral("From"), m_scopeRow);
    m_from = bookPicker(QStringLiteral("rangeFrom"), m_scopeRow);
    m_from->setAccessibleName(QStringLiteral("From"));
    m_toLabel = new QLabel(QStringLiteral("To"), m_scopeRow);
    m_to = bookPicker(QStringLiteral("rangeTo"), m_scopeRow);
    m_to->setAccessibleName(QStringLiteral("To"));
    connect(m_from, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        SearchModel::Options options = m_model->options();
        options.rangeFrom = m_from->itemData(index).toString();
        m_model->setOptions(options);
    });
    connect(m_to, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        SearchModel::Options options = m_model->options();
        options.rangeTo = m_to->itemData(index).toString();
        m_model->setOptions(options);
    });
    scope->addWidget(m_fromLabel);
    scope->addWidget(m_from);
    scope->addWidget(m_toLabel);
    scope->addWidget(m_to);
    m_versions = new MenuPushButton(m_scopeRow);
    m_versions->setObjectName(QStringLiteral("versionsMenu"));
    m_versions->setMaximumWidth(220);
    m_versions->setAutoDefault(false);
    m_versionsMenu = new QMenu(m_versions);
    m_versions->setMenu(m_versionsMenu);
    // The menu is filled each time it opens, so it shows the versions and options of that moment
    // and needs no updating while closed.
    connect(m_versionsMenu, &QMenu::aboutToShow, this, &SearchView::rebuildVersionsMenu);
    scope->addWidget(m_versions);
    scope->addStretch(1);
    column->addWidget(m_scopeRow);

    auto* tips = tinted(QStringLiteral("Tips: \"living water\" for a phrase, shepherd* for prefixes, AND / OR / NOT "
                                       "(or -word) to combine."),
        0.85, 0.4, block);
    tips->setObjectName(QStringLiteral("searchTips"));
    tips->setTextFormat(Qt::PlainText);
    column->addWidget(tips);
    return block;
}

void SearchView::selectKind(int kindIndex)
{
    // The options are set as a whole, so the change starts from a copy of the current ones;
    // starting from a fresh value would reset the scope, range, versions and whole-word choice.
    SearchModel::Options options = m_model->options();
    options.kind = SearchModel::kinds().value(kindIndex);
    m_model->setOptions(options);
}

void SearchView::setVersionSelected(const QString& versionId, bool selected)
{
    SearchModel::Options options = m_model->options();
    // Touching any single version ends "Current version only", whether it is ticked or unticked.
    // With A and B selected and that option on, unticking A leaves B alone selected and the option
    // off.
    options.currentVersionOnly = false;
    if (selected)
        options.selectedVersions.insert(versionId);
    else
        options.selectedVersions.remove(versionId);
    m_model->setOptions(options);
}

void SearchView::rebuildVersionsMenu()
{
    // Clearing deletes the actions the menu owns and their connections with them, so reopening the
    // menu does not leave old handlers behind.
    m_versionsMenu->clear();
    const SearchModel::Options& options = m_model->options();
    QAction* currentOnly = m_versionsMenu->addAction(QStringLiteral("Current version only"));
    currentOnly->setCheckable(true);
    currentOnly->setChecked(options.currentVersionOnly);
    // Connected after setChecked(), because toggled also fires for changes made in code: in the
    // other order, merely opening the menu could write options back to the model. The version
    // items below keep the same order.
    connect(currentOnly, &QAction::toggled, this, [this](bool on) {
        SearchModel::Options next = m_model->options();
        next.currentVersionOnly = on;
        m_model->setOptions(next);
    });
    m_versionsMenu->addSeparator();
    for (const VersionRecord& version : m_window->reader()->versions()) {
        QAction* item = m_versionsMenu->addAction(SearchPresentation::versionItemText(version));
        item->setCheckable(true);
        // Ticked while selected, also when "Current version only" makes the search ignore it.
        item->setChecked(options.selectedVersions.contains(version.id));
        item->setData(version.id);
        // The handler runs long after the loop, so it holds its own copy of the id instead of a
        // reference to the loop's record.
        const QString id = version.id;
        connect(item, &QAction::toggled, this, [this, id](bool on) { setVersionSelected(id, on); });
    }
}

// Copies the model's options into the widgets and never the other way. It also runs for changes in
// the reader, so it must not schedule a search or set options.
void SearchView::refreshControls()
{
    const SearchModel::Options& options = m_model->options();
    const QList<SearchModel::Kind>& kinds = SearchModel::kinds();
    // A kind missing from the list gives index -1, for which the group has no button, hence the
    // null check.
    if (QAbstractButton* segment = m_kinds->button(int(kinds.indexOf(options.kind))))
        segment->setChecked(true);
    {
        // Without the blocker, setting the box would fire toggled and send options back to the
        // model in the middle of this refresh. The inner scope lifts the block as soon as the box
        // is set.
        const QSignalBlocker blocker(m_wholeWord);
        m_wholeWord->setChecked(options.wholeWord);
    }
    // Scope, book range and versions are offered only while verses are among the kinds shown, so
    // the whole row goes away for the other kinds.
    m_scopeRow->setVisible(options.kind == SearchModel::Kind::all || options.kind == SearchModel::Kind::scripture);
    m_scope->setCurrentIndex(int(SearchModel::scopeChoices().indexOf(options.scope)));
    const bool range = options.scope == SearchModel::ScopeChoice::range;
    for (QWidget* widget : { static_cast<QWidget*>(m_fromLabel), static_cast<QWidget*>(m_from),
             static_cast<QWidget*>(m_toLabel), static_cast<QWidget*>(m_to) })
        widget->setVisible(range);
    // Set even while the pickers are hidden, so they are right when the range scope reveals them.
    // An id that no item carries gives -1, which leaves the picker without a selection.
    m_from->setCurrentIndex(m_from->findData(options.rangeFrom));
    m_to->setCurrentIndex(m_to->findData(options.rangeTo));
    ReaderController* reader = m_window->reader();
    m_versions->setText(SearchPresentation::versionLabel(options, reader->versions(), reader->position()));
    m_summary->setText(m_model->summary());
}

void SearchView::refreshResults()
{
    using State = SearchPresentation::ResultsState;
    // The third argument is true when either list has hits: no verses and 2 notes still count as
    // results. The decision itself is made in resultsState(), so this method only turns its answer
    // into widgets.
    const State state = SearchPresentation::resultsState(m_model->query(), m_model->error().has_value(),
        !m_model->scripture().empty() || !m_model->notes().empty(), m_model->isSearching());
    const QColor iconColor = withAlpha(palette().color(QPalette::WindowText), 0.45);
    switch (state) {
    case State::emptyQuery:
        m_placeholderIcon->setPixmap(SymbolIcon::icon(QStringLiteral("magnifyingglass"), iconColor).pixmap(40, 40));
        m_placeholderTitle->setText(QStringLiteral("Search Scripture and Notes"));
        m_placeholderText->setText(QStringLiteral("Type to search. Results update as you type."));
        m_results->setCurrentWidget(m_placeholder);
        break;
    case State::error:
        m_placeholderIcon->setPixmap(
            SymbolIcon::icon(QStringLiteral("exclamationmark.triangle"), iconColor).pixmap(40, 40));
        m_placeholderTitle->setText(QStringLiteral("Search Error"));
        // The error must hold a value here, so resultsState() may answer with this state only when
        // the error flag passed to it was true.
        m_placeholderText->setText(*m_model->error());
        m_results->setCurrentWidget(m_placeholder);
        break;
    case State::noResults:
        m_placeholderIcon->setPixmap(SymbolIcon::icon(QStringLiteral("magnifyingglass"), iconColor).pixmap(40, 40));
        m_placeholderTitle->setText(SearchPresentation::noResultsTitle(m_model->query()));
        m_placeholderText->setText(QStringLiteral("Check the spelling or try a new search."));
        m_results->setCurrentWidget(m_placeholder);
        break;
    case State::list:
        m_results->setCurrentWidget(m_list);
        break;
    }
}

void SearchView::schedule()
{
    ++m_schedules;
    // Another process may have added or removed versions since the window last looked.
    m_window->reader()->followLibrary();
    // Follows the library check so that the search sees the current versions. If that check makes
    // the reader report new versions, the handler refreshes the controls without scheduling, so it
    // does not lead back here.
    m_model->schedule(*m_window->reader());
}

void SearchView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The field takes the focus at every showing, but only the first one goes on to schedule a
    // search. Coming back to the view keeps its results, and later searches follow from changes to
    // the query or options.
    m_field->setFocus(Qt::OtherFocusReason);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    schedule();
}

void SearchView::open(const ScriptureHit& hit)
{
    ReaderController* reader = m_window->reader();
    // The place is worked out before the tab changes, while the versions the hit is matched
    // against are at hand.
    const ReadingPosition place = SearchPresentation::openPosition(hit, reader->versions());
    // Leaving the Search tab ends this view, later: the window deletes it once this click has returned.
    if (m_window->tab() != MainTab::read)
        m_window->setTab(MainTab::read);
    // Still valid after the tab change: the hit is the copy the list made for its signal, and the
    // reader is held in a local.
    reader->open(place, hit.nativeVerse, true, true);
}

void SearchView::open(const NoteHit& hit)
{
    // The callback is optional; with none set, clicking a note does nothing.
    if (m_window->openNoteHit)
        m_window->openNoteHit(hit);
}
