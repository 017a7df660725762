/*
 * Shows a filterable list of Studies beside the selected one rendered from Markdown, with actions
 * to open, continue, edit, copy and delete. The controller holds the Studies, the selection and
 * the pending deletion, while this view keeps only the filter, the sort and whether a confirmation
 * is open. Input changes the controller or the filter; the controller's signals then bring the
 * widgets up to date. The detail has two separate updates: updateDetail sets the title, passages
 * and visible page, and renderDetail fills the viewer.
 */
#include "Features/Studies/StudiesView.h"

#include "Core/Canon/Canon.h"
#include "Features/Annotations/EmptyStateView.h"
#include "Features/Controls/SearchField.h"
#include "Features/Controls/SegmentedControl.h"
#include "Features/Library/ClampedLabel.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Reader/ReaderView.h"
#include "Features/Studies/SaveStudyFlow.h"
#include "Features/Studies/StudiesController.h"
#include "Features/Studies/StudiesListView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QFrame* divider(Qt::Orientation orientation, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The dialog of the app: the title as its text, the message below, "Delete" marked destructive beside Cancel.
void confirmWithDialog(QWidget* parent, const QString& title, const QString& message, std::function<void(bool)> decide)
{
    // Opened without blocking: the call returns at once and the answer arrives through decide when
    // the box closes, after which the box deletes itself.
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setWindowTitle(QStringLiteral("Delete Study"));
    box->setIcon(QMessageBox::Warning);
    // A Study's title is free text, so any markup in it has to appear literally.
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    // Enter then cancels, so a stray key press does not delete.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Cancel, Escape and closing the window all leave a clicked button other than Delete, or none,
    // and so count as a refusal.
    QObject::connect(box, &QMessageBox::finished, box,
        [box, remove, decide = std::move(decide)] { decide(box->clickedButton() == remove); });
    box->open();
}

} // namespace

StudiesView::StudiesView(
    StudiesController* studies, ReaderSettingsStore* readerSettings, StudyViewer::Factory viewers, QWidget* parent)
    : QWidget(parent)
    , m_studies(studies)
    , m_readerSettings(readerSettings)
    , m_viewer(StudyViewer::make(viewers))
{
    setObjectName(QStringLiteral("studiesView"));
    // The confirmation is a stored function so that it can be exchanged; askToDelete relies only
    // on decide being called with the answer, at once or later.
    m_confirm = [this](const QString& title, const QString& message, std::function<void(bool)> decide) {
        confirmWithDialog(this, title, message, std::move(decide));
    };
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget* listPane = buildListPane();
    listPane->setMaximumWidth(kListMaximumWidth);
    // The list pane has no stretch and a maximum width, so extra room goes to the detail pane.
    row->addWidget(listPane);
    row->addWidget(divider(Qt::Vertical, this));
    row->addWidget(buildDetailPane(), 1);

    // List rows combine Studies with their links, so they are rebuilt on the one signal that comes
    // after both lists are up to date, not once for each list.
    connect(m_studies, &StudiesController::listsReloaded, this, [this] {
        rebuildMenus();
        rebuildList();
        updateDetail();
    });
    // The detail shows the Study again when the Studies changed, not for its links alone.
    connect(m_studies, &StudiesController::recentStudiesChanged, this, &StudiesView::renderDetail);
    // The selected id may belong to no listed Study; the list then marks no row and the detail
    // shows its empty page.
    connect(m_studies, &StudiesController::selectedStudyIdChanged, this, [this] {
        m_list->listModel()->setSelectedId(m_studies->selectedStudyId());
        updateDetail();
        renderDetail();
    });
    connect(m_studies, &StudiesController::confirmDeleteChanged, this, &StudiesView::askToDelete);
    // Signals report only later changes, so what the controller already holds is taken over here.
    // The viewer is left alone until showEvent renders into it.
    rebuildMenus();
    rebuildList();
    m_list->listModel()->setSelectedId(m_studies->selectedStudyId());
    updateDetail();
}

StudiesView::~StudiesView() = default;

QWidget* StudiesView::buildListPane()
{
    auto* pane = new QWidget(this);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* controls = new QVBoxLayout();
    controls->setContentsMargins(8, 8, 8, 8);
    controls->setSpacing(6);
    m_text = new QLineEdit(pane);
    m_text->setObjectName(QStringLiteral("studiesFilter"));
    m_text->setPlaceholderText(QStringLiteral("Filter Studies"));
    SearchField::enableClearButton(m_text);
    controls->addWidget(m_text);
    auto* menus = new QHBoxLayout();
    m_tag = new QComboBox(pane);
    m_tag->setObjectName(QStringLiteral("studiesTag"));
    m_tag->setAccessibleName(QStringLiteral("Tag"));
    m_book = new QComboBox(pane);
    m_book->setObjectName(QStringLiteral("studiesBook"));
    m_book->setAccessibleName(QStringLiteral("Book"));
    menus->addWidget(m_tag, 1);
    menus->addWidget(m_book, 1);
    controls->addLayout(menus);
    auto* sortRow = new QHBoxLayout();
    sortRow->setSpacing(0);
    m_sortCanonical = new QPushButton(QStringLiteral("Canonical order"), pane);
    m_sortCanonical->setObjectName(QStringLiteral("sortCanonical"));
    m_sortDate = new QPushButton(QStringLiteral("Newest first"), pane);
    m_sortDate->setObjectName(QStringLiteral("sortDate"));
    auto* sortGroup = new SegmentedControl(pane);
    for (QPushButton* button : { m_sortCanonical, m_sortDate }) {
        button->setCheckable(true);
        sortGroup->addButton(button);
        sortRow->addWidget(button, 1);
    }
    m_sortCanonical->setChecked(true);
    controls->addLayout(sortRow);
    column->addLayout(controls);
    column->addWidget(divider(Qt::Horizontal, pane));

    // Two pages, the empty state and the list; rebuildList picks one on each run.
    m_listArea = new QStackedWidget(pane);
    m_noStudies = new EmptyStateView(QStringLiteral("No Studies Yet"), QStringLiteral("accessories-dictionary"),
        QStringLiteral("In Ask AI, choose \u201CSave as Study\u201D on an answer to keep it as a standalone Study."),
        m_listArea);
    m_noStudies->setObjectName(QStringLiteral("noStudies"));
    m_list = new StudiesListView(m_listArea);
    m_listArea->addWidget(m_noStudies);
    m_listArea->addWidget(m_list);
    column->addWidget(m_listArea, 1);

    // Runs on every keystroke, which stays cheap for the view because the model ignores a list
    // that would look the same.
    connect(m_text, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_filter.text = text;
        rebuildList();
    });
    // activated comes only from the user's choice, not from setCurrentIndex, so refilling the
    // menus cannot change the filter. The filter takes the item's data, since a book's label is
    // its name and its value is the id.
    connect(m_tag, &QComboBox::activated, this, [this](int index) {
        m_filter.tag = m_tag->itemData(index).toString();
        rebuildList();
    });
    connect(m_book, &QComboBox::activated, this, [this](int index) {
        m_filter.book = m_book->itemData(index).toString();
        rebuildList();
    });
    // clicked is not emitted by setChecked, so setSort can update both buttons without calling
    // itself again.
    connect(m_sortCanonical, &QPushButton::clicked, this, [this] { setSort(StudiesList::kSortCanonical); });
    connect(m_sortDate, &QPushButton::clicked, this, [this] { setSort(StudiesList::kSortDate); });
    connect(m_list, &StudiesListView::studyClicked, m_studies,
        [this](const QString& id) { m_studies->setSelectedStudyId(id); });
    connect(m_list, &StudiesListView::studyMenuRequested, this, [this](const QString& id, const QPoint& at) {
        // The popup does not block, so the menu frees itself on closing instead of being deleted
        // here.
        QMenu* menu = rowMenu(id, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    });
    return pane;
}

QWidget* StudiesView::buildDetailPane()
{
    m_detail = new QStackedWidget(this);
    m_selectAStudy = new EmptyStateView(
        QStringLiteral("Select a Study"), QStringLiteral("accessories-dictionary"), QString(), m_detail);
    m_selectAStudy->setObjectName(QStringLiteral("selectAStudy"));
    m_studyPane = new QWidget(m_detail);
    m_studyPane->setObjectName(QStringLiteral("studyDetail"));
    auto* column = new QVBoxLayout(m_studyPane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Title and passages take the pane's whole width, above the buttons: beside the Ask panel the pane is narrow,
    // and the title keeps two lines and the passages one, cut with "…", however narrow it gets.
    auto* header = new QVBoxLayout();
    header->setContentsMargins(10, 10, 10, 10);
    header->setSpacing(6);
    auto* top = new QHBoxLayout();
    top->setSpacing(10);
    auto* heading = new QVBoxLayout();
    heading->setSpacing(2);
    m_title = new ClampedLabel(2, m_studyPane);
    m_title->setObjectName(QStringLiteral("studyTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_passages = new ClampedLabel(1, m_studyPane);
    m_passages->setObjectName(QStringLiteral("studyPassages"));
    QFont caption = m_passages->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_passages->setFont(caption);
    m_passages->setForegroundRole(QPalette::PlaceholderText);
    heading->addWidget(m_title);
    heading->addWidget(m_passages);
    top->addLayout(heading, 1);
    m_openPassage = new QPushButton(QStringLiteral("Open Passage"), m_studyPane);
    m_openPassage->setObjectName(QStringLiteral("openPassage"));
    m_continueInAsk = new QPushButton(QStringLiteral("Continue in Ask"), m_studyPane);
    m_continueInAsk->setObjectName(QStringLiteral("continueInAsk"));
    m_moreButton = new QToolButton(m_studyPane);
    m_moreButton->setObjectName(QStringLiteral("moreActions"));
    // Falls back in steps: the first theme icon, then the second, then a text ellipsis when the
    // theme has neither, so the button is never blank.
    m_moreButton->setIcon(
        QIcon::fromTheme(QStringLiteral("view-more-symbolic"), QIcon::fromTheme(QStringLiteral("open-menu-symbolic"))));
    if (m_moreButton->icon().isNull())
        m_moreButton->setText(QStringLiteral("\u22EF"));
    m_moreButton->setAccessibleName(QStringLiteral("More actions"));
    m_moreButton->setToolTip(QStringLiteral("More actions"));
    m_moreButton->setAutoRaise(true);
    // The button has no action of its own; a press opens the menu straight away.
    m_moreButton->setPopupMode(QToolButton::InstantPopup);
    // setMenu does not transfer ownership, so the menu is parented to the button to be freed with
    // it.
    m_more = new QMenu(m_moreButton);
    m_more->setObjectName(QStringLiteral("moreActionsMenu"));
    m_moreButton->setMenu(m_more);
    // Top alignment keeps the button level with the first title line when the title wraps to two.
    top->addWidget(m_moreButton, 0, Qt::AlignTop);
    header->addLayout(top);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(10);
    actions->addWidget(m_openPassage);
    actions->addWidget(m_continueInAsk);
    actions->addStretch();
    header->addLayout(actions);
    column->addLayout(header);
    column->addWidget(divider(Qt::Horizontal, m_studyPane));
    column->addWidget(m_viewer->widget(), 1);

    m_detail->addWidget(m_selectAStudy);
    m_detail->addWidget(m_studyPane);

    // The selection is looked up at the click rather than captured when the pane is built, so the
    // action gets the Study as currently listed. With several links the first in stored order
    // opens.
    connect(m_openPassage, &QPushButton::clicked, this, [this] {
        const std::optional<Study> selected = m_studies->selectedStudy();
        if (!selected)
            return;
        const QList<StudyRef> refs = m_studies->refs(*selected);
        if (!refs.isEmpty() && m_studies->onOpenPassage)
            m_studies->onOpenPassage(refs.first().canonical());
    });
    connect(m_continueInAsk, &QPushButton::clicked, this, [this] {
        // The callback is optional, and calling an empty std::function throws, hence the check.
        if (const std::optional<Study> selected = m_studies->selectedStudy(); selected && m_studies->onContinueInAsk)
            m_studies->onContinueInAsk(*selected);
    });
    QAction* edit = m_more->addAction(QStringLiteral("Edit…"));
    QAction* copyAction = m_more->addAction(QStringLiteral("Copy as Markdown"));
    m_more->addSeparator();
    QAction* remove = m_more->addAction(QStringLiteral("Delete…"));
    remove->setObjectName(QStringLiteral("destructive"));
    connect(edit, &QAction::triggered, this, [this] {
        // The local action named edit hides the method of that name, so the call has to go through
        // this.
        if (const auto selected = m_studies->selectedStudy())
            this->edit(*selected);
    });
    connect(copyAction, &QAction::triggered, this, [this] {
        if (const auto selected = m_studies->selectedStudy())
            copy(*selected);
    });
    // Nothing is deleted here. Setting the pending Study makes the controller signal, and that
    // signal leads to askToDelete.
    connect(remove, &QAction::triggered, this, [this] {
        if (const auto selected = m_studies->selectedStudy())
            m_studies->setConfirmDelete(*selected);
    });
    return m_detail;
}

const QList<StudiesList::Section>& StudiesView::sections() const
{
    // These are the sections as filtered and sorted for the list, not all stored Studies. The
    // reference is to the model's own storage, so its content changes with the next rebuild.
    return m_list->listModel()->sections();
}

void StudiesView::setSort(const QString& sort)
{
    m_sort = sort;
    // Any sort value other than the date one shows as canonical order, so exactly one button is
    // set checked here.
    m_sortCanonical->setChecked(sort != StudiesList::kSortDate);
    m_sortDate->setChecked(sort == StudiesList::kSortDate);
    rebuildList();
}

std::optional<Study> StudiesView::study(const QString& id) const
{
    for (const Study& study : m_studies->recentStudies()) {
        if (study.id == id)
            return study;
    }
    return std::nullopt;
}

// The parent owns the menu. An id that is no longer listed gives a menu without entries.
QMenu* StudiesView::rowMenu(const QString& studyId, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("studyRowMenu"));
    const std::optional<Study> found = study(studyId);
    if (!found)
        return menu;
    // The actions hold their own copy, so they work on the Study as it was when the menu was made,
    // even if the list reloads while it is open. They also leave the selection alone: the clicked
    // row need not be the selected one.
    const Study chosen = *found;
    connect(menu->addAction(QStringLiteral("Edit…")), &QAction::triggered, this, [this, chosen] { edit(chosen); });
    connect(menu->addAction(QStringLiteral("Copy")), &QAction::triggered, this, [this, chosen] { copy(chosen); });
    QAction* remove = menu->addAction(QStringLiteral("Delete…"));
    remove->setObjectName(QStringLiteral("destructive"));
    connect(remove, &QAction::triggered, this, [this, chosen] { m_studies->setConfirmDelete(chosen); });
    return menu;
}

void StudiesView::edit(const Study& study)
{
    // The controller takes ownership of the flow, so nothing here keeps or deletes it. The flow
    // starts from the links the controller has in memory.
    m_studies->setFlow(new SaveStudyFlow(study, m_studies->refs(study)));
}

void StudiesView::copy(const Study& study)
{
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    // Goes to the clipboard as plain text, so pasting gives the Markdown source rather than
    // formatted text.
    clipboard->setText(study.contextMarkdown());
}

// Refills both menus from the current Studies and links. The choice itself lives in the filter and
// is only looked up again by value, so it survives the refill.
void StudiesView::rebuildMenus()
{
    const auto fill = [](QComboBox* box, const QString& allLabel, const QList<std::pair<QString, QString>>& entries,
                          const QString& chosen) {
        // Clearing and adding items moves the current index; blocking hides those passing states
        // from listeners.
        const QSignalBlocker blocker(box);
        box->clear();
        box->addItem(allLabel, StudiesList::kAll);
        for (const auto& [value, label] : entries)
            box->addItem(label, value);
        // A chosen entry that is gone keeps filtering; the menu then shows none.
        box->setCurrentIndex(box->findData(chosen));
    };
    QList<std::pair<QString, QString>> tags;
    for (const QString& tag : StudiesList::allTags(m_studies->recentStudies()))
        tags.append({ tag, tag });
    fill(m_tag, QStringLiteral("All tags"), tags, m_filter.tag);
    QList<std::pair<QString, QString>> books;
    for (const QString& id : StudiesList::allBooks(m_studies->allRefs())) {
        // A book id the canon does not know is listed under the id itself, so its Studies can
        // still be filtered.
        const Book* book = Canon::shared().book(id);
        books.append({ id, book ? book->name : id });
    }
    fill(m_book, QStringLiteral("All books"), books, m_filter.book);
}

void StudiesView::rebuildList()
{
    const QList<Study>& studies = m_studies->recentStudies();
    // The empty page depends on the Studies before filtering. A filter that matches nothing shows
    // an empty list instead of claiming that there are no Studies. The cast gives both branches a
    // common pointer type.
    m_listArea->setCurrentWidget(studies.isEmpty() ? m_noStudies : static_cast<QWidget*>(m_list));
    // rows applies the filter using the Studies and their links, then groups puts the result into
    // labelled sections in the chosen order.
    m_list->listModel()->setSections(
        StudiesList::groups(StudiesList::rows(studies, m_studies->allRefs(), m_filter), m_sort));
}

// Leaves the viewer alone, so a reload that changed only links refreshes the title and passages
// without rendering the text again.
void StudiesView::updateDetail()
{
    const std::optional<Study> selected = m_studies->selectedStudy();
    if (!selected) {
        m_detail->setCurrentWidget(m_selectAStudy);
        return;
    }
    const QList<StudyRef> refs = m_studies->refs(*selected);
    m_title->setText(selected->title);
    QStringList labels;
    for (const StudyRef& ref : refs)
        labels << ref.label();
    m_passages->setText(labels.join(QStringLiteral(" \u00B7 ")));
    // Without links there is no passage to open, so the button is hidden rather than left to do
    // nothing.
    m_openPassage->setVisible(!refs.isEmpty());
    m_detail->setCurrentWidget(m_studyPane);
}

// Prepares the viewer, then renders the selected Study. The theme is set even when nothing is
// selected.
void StudiesView::renderDetail()
{
    // The viewer keeps this callback, so it holds a guarded pointer that turns null if the
    // controller is destroyed. onOpenPassage is read at each navigation, so one installed or
    // replaced later takes effect.
    QPointer<StudiesController> studies(m_studies);
    m_viewer->setOnNavigate([studies](const QString& reference) {
        if (studies && studies->onOpenPassage)
            studies->onOpenPassage(reference);
    });
    // Read afresh on each render; without a settings store the default settings apply.
    const ReaderSettings settings = m_readerSettings ? m_readerSettings->settings() : ReaderSettings();
    m_viewer->setup(settings.theme(ReaderView::systemColorScheme()), false);
    const std::optional<Study> selected = m_studies->selectedStudy();
    if (!selected)
        return;
    m_viewer->renderMarkdown(
        detailMarkdown(*selected, m_studies->refs(*selected)), std::nullopt, QString::fromUtf8(kPlaceholder));
}

void StudiesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Gives the viewer its first content, as the constructor does not render. Later shows also
    // pick up reader settings or a system colour scheme changed in the meantime, which this view
    // does not listen for.
    renderDetail();
}

void StudiesView::askToDelete()
{
    const std::optional<Study> pending = m_studies->confirmDelete();
    // The signal also fires when the pending Study is cleared, and there is nothing to ask then.
    // While a confirmation is open, a further change does not open a second one.
    if (!pending || m_asking)
        return;
    // Set before the call because a confirmation may answer at once. Set afterwards, the flag
    // would stay on after such an answer and block every later question.
    m_asking = true;
    // The answer can come after this view is gone; the guarded pointer then makes it do nothing.
    QPointer<StudiesView> self(this);
    m_confirm(deleteTitle(*pending), deleteMessage(), [self](bool confirmed) {
        if (!self)
            return;
        self->m_asking = false;
        StudiesController* studies = self->m_studies;
        if (confirmed) {
            if (const std::optional<Study> target = studies->confirmDelete())
                studies->deleteStudy(*target);
        }
        // Cleared after a refusal too. The controller signals only when the value changes, so a
        // Study left pending could not be asked about again. Clearing signals once more, and
        // askToDelete returns at its first check.
        studies->setConfirmDelete(std::nullopt);
    });
}

QString StudiesView::detailMarkdown(const Study& study, const QList<StudyRef>& refs)
{
    // Each block ends with a line break and each optional one begins with another, so a blank line
    // always separates them. Without it, Markdown would join the linked passages to the paragraph
    // before. The question goes in unescaped, so Markdown typed in it is rendered.
    QString text = QStringLiteral("## Question\n\n") + study.question + QStringLiteral("\n\n## Answer\n\n")
        + study.answerMarkdown + u'\n';
    if (!study.userNotesMarkdown.isEmpty())
        text += QStringLiteral("\n## My notes\n\n") + study.userNotesMarkdown + u'\n';
    if (!refs.isEmpty()) {
        QStringList links;
        // Links are written in canonical form, such as [[ref:JHN.3.16]], not as the readable
        // labels shown under the title.
        for (const StudyRef& ref : refs)
            links << QStringLiteral("[[ref:") + ref.canonical() + QStringLiteral("]]");
        text += QStringLiteral("\n**Linked passages:** ") + links.join(u' ') + u'\n';
    }
    return text;
}

QString StudiesView::deleteTitle(const Study& study)
{
    // The title goes in unescaped, which suits the dialog because it shows its text as plain text.
    return QStringLiteral("Delete \u201C") + study.title + QStringLiteral("\u201D?");
}

QString StudiesView::deleteMessage()
{
    return QStringLiteral("The Study and its saved images are removed. This cannot be undone.");
}
