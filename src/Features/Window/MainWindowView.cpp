#include "Features/Window/MainWindowView.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppNotifications.h"
#include "Core/Support/LaunchTrace.h"
#include "Core/Support/LocalFileName.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Annotations/AnnotationsIndexView.h"
#include "Features/Annotations/CopyRangeSheet.h"
#include "Features/Annotations/InspectorView.h"
#include "Features/Annotations/NoteEditorView.h"
#include "Features/Annotations/NotePreview.h"
#include "Features/Ask/AskPanelView.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Library/ImportProgressView.h"
#include "Features/Library/WelcomeView.h"
#include "Features/Navigator/QuickNavModel.h"
#include "Features/Navigator/QuickNavSuggestions.h"
#include "Features/Navigator/SidebarView.h"
#include "Features/Navigator/VersionNames.h"
#include "Features/Reader/ReaderAppearancePopover.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderPage.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Reader/ReaderView.h"
#include "Features/Search/SearchModel.h"
#include "Features/Search/SearchView.h"
#include "Features/SelfTest/SelfTestSheet.h"
#include "Features/Studies/SaveStudyFlow.h"
#include "Features/Studies/SaveStudySheet.h"
#include "Features/Studies/StudiesController.h"
#include "Features/Studies/StudiesView.h"
#include "Features/Updates/UpdateBanner.h"
#include "Features/Window/KeyboardShortcutsView.h"
#include "Features/Window/LicensesView.h"
#include "Features/Window/MainWindowToolbar.h"
#include "Features/Window/WindowPlaces.h"
#include "Features/Window/WindowState.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Sheets are window-modal dialogs; the flag that shows one is cleared however it closes.
QDialog* plainSheet(QWidget* parent, QWidget* content, const QString& title)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(content, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    return dialog;
}

constexpr int kInspectorMinimumWidth = 280;
constexpr int kInspectorIdealWidth = 360;
constexpr int kInspectorMaximumWidth = 700;

} // namespace

MainWindowView::MainWindowView(std::shared_ptr<AppDatabase> database, AppEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , m_database(std::move(database))
    , m_environment(environment)
{
    setAcceptDrops(true);
    m_reader = new ReaderController(m_database, &environment.readerSettings(), environment.makeReaderPage(), this);
    m_windowState = new WindowState(m_reader, &environment.claudeSettings(), this);
    SearchModel::prepareAfterLaunch(m_reader, m_database);
    connect(m_windowState->annotations(), &AnnotationsController::annotationFailed, this,
        &MainWindowView::showAnnotationFailure);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolbar = new MainWindowToolbar(m_windowState, this);
    column->addWidget(m_toolbar);

    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setObjectName(QStringLiteral("split"));
    m_split->setChildrenCollapsible(false);
    m_sidebar = new SidebarView(m_reader, m_windowState->annotations(), m_split);
    m_sidebar->setMinimumWidth(SidebarView::kMinimumWidth);
    m_sidebar->setMaximumWidth(SidebarView::kMaximumWidth);
    m_detailArea = new QWidget(m_split);
    m_detailArea->setObjectName(QStringLiteral("detailArea"));
    m_detailArea->installEventFilter(this);
    auto* detailColumn = new QVBoxLayout(m_detailArea);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    m_detail = new QStackedWidget(m_detailArea);
    m_detail->setObjectName(QStringLiteral("detail"));
    m_detail->setMinimumSize(0, 0);
    detailColumn->addWidget(m_detail);
    m_readerView = new ReaderView(m_reader, &environment.readerSettings(), m_detail);
    // The Ask panels (here and in the inspector) are built when first shown: neither is on screen at launch.
    m_answersPlace = new DeferredPlace(
        QStringLiteral("answersPlace"), [this] { return makeAskPanel(); }, m_detail);
    // The Studies screen is built when its tab is first shown: it is not on screen at launch, and building it
    // then held up the reader page's first load.
    if (StudiesController* studies = m_windowState->studies()) {
        studies->setClaude(&environment.claudeSettings());
    } else {
        m_studiesPlace
            = new PendingPlace(QStringLiteral("studiesPlace"), QStringLiteral("Studies need the library."), m_detail);
    }
    m_searchPlace = new QWidget(m_detail);
    m_searchPlace->setObjectName(QStringLiteral("searchPlace"));
    auto* searchColumn = new QVBoxLayout(m_searchPlace);
    searchColumn->setContentsMargins(0, 0, 0, 0);
    for (QWidget* page : { static_cast<QWidget*>(m_readerView), m_answersPlace, m_studiesPlace, m_searchPlace }) {
        if (page)
            m_detail->addWidget(page);
    }
    m_inspector = makeInspector(m_split);
    m_inspector->setMinimumWidth(kInspectorMinimumWidth);
    m_inspector->setMaximumWidth(kInspectorMaximumWidth);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setStretchFactor(2, 0);
    m_split->setSizes({ SidebarView::kIdealWidth, 800, kInspectorIdealWidth });
    column->addWidget(m_split, 1);

    // Overlays over the detail area, each above the one before.
    m_suggestions = new QuickNavSuggestions(m_windowState->quickNav(), m_detailArea);
    m_importProgress = new ImportProgressView(m_environment.importCenter(), m_detailArea);
    m_dropFrame = new DropFrame(m_detailArea);
    m_dropFrame->hide();
    connect(m_windowState->quickNav(), &QuickNavModel::suggestionsChanged, this, &MainWindowView::layoutOverlays);
    connect(m_environment.importCenter(), &ImportCenter::jobsChanged, this, &MainWindowView::layoutOverlays);
    m_updateBanner = new UpdateBanner(UpdateController::shared(), &m_environment.readerSettings(), m_detailArea);
    connect(m_updateBanner, &UpdateBanner::barChanged, this, &MainWindowView::layoutOverlays);

    connect(m_windowState, &WindowState::columnVisibilityChanged, this, &MainWindowView::updateColumns);
    connect(m_windowState, &WindowState::inspectorPresentedChanged, this, &MainWindowView::updateColumns);
    connect(m_windowState, &WindowState::tabChanged, this, &MainWindowView::updateDetail);
    connect(m_windowState, &WindowState::focusAnswersChanged, this, &MainWindowView::updateDetail);
    connect(m_reader, &ReaderController::positionChanged, this, &MainWindowView::updateTitle);
    connect(m_reader, &ReaderController::versionsChanged, this, &MainWindowView::updateTitle);
    connect(m_toolbar, &MainWindowToolbar::goToFocusReleased, this, [this] { m_readerView->setFocus(); });
    connect(m_toolbar, &MainWindowToolbar::suggestionMoved, m_suggestions, &QuickNavSuggestions::announceSelection);
    bindSheets();

    // Observers of events from elsewhere.
    connect(&AppNotifications::instance(), &AppNotifications::focusQuickNav, this, [this] {
        // The text is selected here, also in a field that has the focus already, as a browser's location bar
        // does, so the next reference replaces the last. Not by the focus itself (as a shortcut's focus
        // would): a caret that moves before the focus event makes a screen reader take the field in silence.
        m_toolbar->goToField()->setFocus(Qt::OtherFocusReason);
        m_toolbar->goToField()->selectAll();
    });
    connect(
        &AppNotifications::instance(), &AppNotifications::studiesChanged, m_reader, &ReaderController::refreshStudies);
    if (ImportCenter* center = m_environment.importCenter()) {
        connect(center, &ImportCenter::libraryRevisionChanged, this,
            [this, center] { m_reader->libraryChanged(center->lastChangedVersionId()); });
    }
    // A quit writes the reading position that is still waiting; closing the window does so in the destructor.
    connect(qApp, &QCoreApplication::aboutToQuit, m_reader, &ReaderController::flushPendingSave);

    updateColumns();
    updateDetail();
    updateTitle();
}

MainWindowView::~MainWindowView()
{
    m_reader->flushPendingSave();
    // Closing the window ends a running conversion now, while this view can still hear the flow close.
    if (StudiesController* studies = m_windowState->studies()) {
        disconnect(studies, nullptr, this, nullptr);
        studies->cancelFlow();
    }
    for (const QPointer<QDialog>& sheet : std::as_const(m_sheets))
        delete sheet.data();
    delete m_appearancePopover.data();
}

QString MainWindowView::windowTitleText() const
{
    QString subtitle;
    if (const auto& position = m_reader->position()) {
        for (const VersionRecord& version : m_reader->versions()) {
            if (version.id == position->versionId) {
                subtitle = VersionNames::shortName(version, m_reader->versions());
                break;
            }
        }
    }
    const QString title = m_reader->title();
    return subtitle.isEmpty() ? title : title + QStringLiteral(" \u2014 ") + subtitle;
}

QDialog* MainWindowView::openSheet(const QString& name) const
{
    return m_sheets.value(name).data();
}

void MainWindowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateTitle();
    if (!m_appeared) {
        m_appeared = true;
        Main::mark(QStringLiteral("window appeared"));
        startReader();
        appear();
    }
}

bool MainWindowView::event(QEvent* event)
{
    // Other processes (a headless import, another copy's removal) change the library without telling this one.
    if (event->type() == QEvent::WindowActivate && m_readerStarted)
        m_reader->followLibrary();
    return QWidget::event(event);
}

void MainWindowView::startBeforeShowing()
{
    m_readerView->applyFirstSettings();
    startReader();
}

void MainWindowView::startReader()
{
    if (std::exchange(m_readerStarted, true))
        return;
    m_reader->start();
    Main::mark(QStringLiteral("reader started"));
    // The first frame shows the reader as started: a sidebar still empty and a toolbar still without the chapter
    // buttons, filled in on the next turns of the loop, made the window paint whole three times over while the
    // first chapter's answer waited for this thread.
    m_sidebar->rebuildIfPending();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void MainWindowView::appear()
{
    const QByteArray importOnLaunch = qgetenv("VERDANTH_IMPORT_ON_LAUNCH");
    if (qEnvironmentVariableIsSet("VERDANTH_IMPORT_ON_LAUNCH") && m_reader->versions().empty()) {
        if (ImportCenter* center = m_environment.importCenter())
            center->importFiles({ LocalFileName::decode(importOnLaunch) });
        return;
    }
    if (WelcomeView::shouldShow(m_database))
        showWelcome();
}

void MainWindowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_windowState->adapt(width());
}

bool MainWindowView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_detailArea && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        layoutOverlays();
    return QWidget::eventFilter(watched, event);
}

void MainWindowView::layoutOverlays()
{
    const QRect area = m_detailArea->rect();
    m_suggestions->layout()->activate();
    m_suggestions->resize(QuickNavSuggestions::kWidth, m_suggestions->sizeHint().height());
    m_suggestions->move(area.right() - 90 - m_suggestions->width(), 6);
    m_suggestions->raise();
    // The card sits at the bottom edge, centred, with its own room for the shadow as the outer margin.
    const QSize card = m_importProgress->sizeForWidth(std::max(0, area.width() - 16));
    m_importProgress->resize(card);
    m_importProgress->move((area.width() - card.width()) / 2, area.height() - card.height() - 8);
    m_importProgress->raise();
    m_dropFrame->setGeometry(area);
    m_dropFrame->raise();
    // The update bar spans the top of the content, 12 from either side and 8 from the top.
    if (!m_updateBanner)
        return;
    const int bannerWidth = std::max(0, area.width() - 24);
    m_updateBanner->setGeometry(12, 8, bannerWidth, m_updateBanner->heightForWidth(bannerWidth));
    m_updateBanner->raise();
}

void MainWindowView::updateColumns()
{
    m_sidebar->setVisible(m_windowState->columnVisibility() == ColumnVisibility::all);
    m_inspector->setVisible(m_windowState->inspectorPresented());
    // The splitter learns of a column hidden or shown from a posted event, and a hidden splitter only as it shows:
    // without this it laid the reader out again as the window first showed, and the reader page rendered twice.
    m_split->refresh();
}

void MainWindowView::updateDetail()
{
    const MainTab tab = m_windowState->tab();
    // Asked before the page is hidden, which moves the focus on to the next widget in the window.
    QWidget* leaving = m_detail->currentWidget();
    const bool keysLeave = leaving && leaving->isAncestorOf(QApplication::focusWidget());
    // Leaving the Search tab discards the screen with its model; later, as this may run inside one of its clicks.
    if (tab != MainTab::search && m_searchView) {
        m_searchView->hide();
        m_searchView->deleteLater();
        m_searchView.clear();
    }
    switch (tab) {
    case MainTab::read:
        m_detail->setCurrentWidget(m_windowState->focusAnswers() ? m_answersPlace : m_readerView);
        // An opened search result is read on: the keys go to the text, not to the next button in the window.
        if (keysLeave && leaving != m_detail->currentWidget() && !m_windowState->focusAnswers())
            m_readerView->setFocus(Qt::OtherFocusReason);
        break;
    case MainTab::studies:
        if (!m_studiesPlace) {
            m_studiesView = new StudiesView(m_windowState->studies(), &m_environment.readerSettings(), {}, m_detail);
            // The tab's panes must not set how narrow the window may get; the reader's does not either.
            m_studiesView->setMinimumSize(1, 1);
            m_studiesPlace = m_studiesView;
            m_detail->addWidget(m_studiesPlace);
        }
        m_detail->setCurrentWidget(m_studiesPlace);
        break;
    case MainTab::search:
        if (!m_searchView) {
            m_searchView = new SearchView(m_windowState, new SearchModel(m_database), m_searchPlace);
            m_searchPlace->layout()->addWidget(m_searchView);
        }
        m_detail->setCurrentWidget(m_searchPlace);
        break;
    }
}

void MainWindowView::updateTitle()
{
    if (window() != this)
        window()->setWindowTitle(windowTitleText());
}

void MainWindowView::bindSheet(const QString& name, bool (WindowState::*get)() const, void (WindowState::*set)(bool),
    void (WindowState::*changed)(), std::function<QDialog*()> make)
{
    connect(m_windowState, changed, this, [this, name, get, set, make] {
        QPointer<QDialog>& sheet = m_sheets[name];
        if ((m_windowState->*get)()) {
            if (sheet)
                return;
            sheet = make();
            sheet->setObjectName(name);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->setWindowModality(Qt::WindowModal);
            connect(sheet, &QDialog::finished, this, [this, set] { (m_windowState->*set)(false); });
            sheet->open();
        } else if (sheet) {
            sheet->close();
        }
    });
}

void MainWindowView::bindSheets()
{
    bindSheet(QStringLiteral("shortcuts"), &WindowState::showShortcuts, &WindowState::setShowShortcuts,
        &WindowState::showShortcutsChanged, [this] { return new KeyboardShortcutsView(this); });
    bindSheet(QStringLiteral("licenses"), &WindowState::showLicenses, &WindowState::setShowLicenses,
        &WindowState::showLicensesChanged,
        [this] { return new LicensesView(&m_environment.readerSettings(), ReaderView::systemColorScheme(), this); });
    bindSheet(QStringLiteral("inspectorSheet"), &WindowState::inspectorSheetPresented,
        &WindowState::setInspectorSheetPresented, &WindowState::inspectorSheetPresentedChanged, [this] {
            QDialog* sheet = plainSheet(this, makeInspector(nullptr), QStringLiteral("Inspector"));
            sheet->setMinimumSize(420, 520);
            sheet->resize(520, 640);
            return sheet;
        });
    bindSheet(QStringLiteral("annotations"), &WindowState::showAnnotations, &WindowState::setShowAnnotations,
        &WindowState::showAnnotationsChanged,
        [this] { return new AnnotationsIndexView(m_windowState->annotations(), this); });
    bindSheet(QStringLiteral("copyRange"), &WindowState::showCopyRange, &WindowState::setShowCopyRange,
        &WindowState::showCopyRangeChanged, [this] { return new CopyRangeSheet(m_windowState->annotations(), this); });
    if (StudiesController* studies = m_windowState->studies())
        connect(studies, &StudiesController::flowChanged, this, &MainWindowView::presentStudyFlow);
    bindSheet(QStringLiteral("selfTest"), &WindowState::showSelfTest, &WindowState::setShowSelfTest,
        &WindowState::showSelfTestChanged, [this] { return new SelfTestSheet(m_database, this); });
    connect(m_windowState, &WindowState::showAppearanceChanged, this,
        [this] { showAppearancePopover(m_windowState->showAppearance()); });
    connect(m_windowState, &WindowState::showImporterChanged, this,
        [this] { showImporter(m_windowState->showImporter()); });
}

void MainWindowView::showAnnotationFailure(const QString& message)
{
    // Not a blocking question: the reader keeps working, and a second failure replaces the first notice.
    if (m_annotationFailure)
        m_annotationFailure->close();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Verdanth"), message, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("annotationFailure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    m_annotationFailure = box;
    box->open();
}

QStringList MainWindowView::unsavedWork()
{
    QStringList unsaved;
    // A last try: a pending autosave has not run yet, and the disk may have room again.
    AnnotationsController* annotations = m_windowState->annotations();
    if (annotations->noteDraft()) {
        if (Status saved = annotations->saveDraft(); !saved)
            unsaved << QStringLiteral("A note couldn't be saved (%1). Quitting loses its text.")
                           .arg(saved.error().message);
    }
    if (StudiesController* studies = m_windowState->studies()) {
        if (SaveStudyFlow* flow = studies->flow(); flow && flow->hasUnsavedEdits())
            unsaved << QStringLiteral("The Study's changes aren't saved. Quitting discards them.");
    }
    return unsaved;
}

void MainWindowView::presentStudyFlow()
{
    StudiesController* studies = m_windowState->studies();
    SaveStudyFlow* flow = studies->flow();
    QPointer<QDialog>& sheet = m_sheets[QStringLiteral("saveStudy")];
    if (auto* shown = qobject_cast<SaveStudySheet*>(sheet.data()); shown && shown->flow() == flow)
        return;
    // One sheet per flow; closing that of a flow already replaced or ended cancels nothing.
    if (sheet)
        sheet->close();
    sheet.clear();
    if (!flow)
        return;
    auto* made = new SaveStudySheet(studies, flow, &m_environment.readerSettings(), {}, this);
    made->setAttribute(Qt::WA_DeleteOnClose);
    made->setWindowModality(Qt::WindowModal);
    sheet = made;
    made->open();
}

InspectorView* MainWindowView::makeInspector(QWidget* parent)
{
    AppEnvironment* environment = &m_environment;
    auto* panel = new DeferredPlace(QStringLiteral("inspectorAskPlace"), [this] { return makeAskPanel(); });
    auto* view = new InspectorView(
        m_windowState->annotations(), panel, &m_environment.readerSettings(),
        [environment] { return environment->makeNotePreview(); }, parent);
    view->setObjectName(QStringLiteral("inspector"));
    view->setMode(m_windowState->inspectorMode());
    view->setFocusAnswers(m_windowState->focusAnswers());
    connect(view, &InspectorView::modeChosen, m_windowState, &WindowState::setInspectorMode);
    // Beside the reader, a closed note gives the keys back to the text it was written on.
    connect(view, &InspectorView::noteKeyboardReleased, this, [this, view] {
        if (view->window() == window())
            m_readerView->setFocus(Qt::OtherFocusReason);
    });
    connect(m_windowState, &WindowState::inspectorModeChanged, view,
        [this, view] { view->setMode(m_windowState->inspectorMode()); });
    connect(m_windowState, &WindowState::focusAnswersChanged, view,
        [this, view] { view->setFocusAnswers(m_windowState->focusAnswers()); });
    return view;
}

QWidget* MainWindowView::makeAskPanel()
{
    auto* panel = new AskPanelView(m_windowState->ask(), m_windowState, &m_environment.readerSettings());
    connect(panel, &AskPanelView::settingsRequested, this, &MainWindowView::settingsRequested);
    return panel;
}

void MainWindowView::showAppearancePopover(bool show)
{
    if (!show) {
        if (m_appearancePopover)
            m_appearancePopover->close();
        return;
    }
    if (m_appearancePopover)
        return;
    auto* popover = new ReaderAppearancePopover(&m_environment.readerSettings(), ReaderView::systemColorScheme(), this);
    popover->setWindowFlag(Qt::Popup);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    connect(popover, &QObject::destroyed, this, [this] { m_windowState->setShowAppearance(false); });
    popover->adjustSize();
    QToolButton* anchor = m_toolbar->appearanceAnchor();
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
    // Under the button, kept inside the window.
    const QRect frame = window()->geometry();
    const int x = std::clamp(
        below.x() - popover->width() / 2, frame.left(), std::max(frame.left(), frame.right() - popover->width()));
    popover->move(x, below.y());
    m_appearancePopover = popover;
    popover->show();
}

void MainWindowView::showImporter(bool show)
{
    QPointer<QDialog>& chooser = m_sheets[QStringLiteral("importer")];
    if (!show) {
        if (chooser)
            chooser->close();
        return;
    }
    if (chooser)
        return;
    auto* dialog = new QFileDialog(this, QStringLiteral("Import EPUB"));
    dialog->setObjectName(QStringLiteral("importer"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(ImportCenter::epubFileFilter());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        if (ImportCenter* center = m_environment.importCenter())
            center->importFiles(files);
    });
    connect(dialog, &QDialog::finished, this, [this] { m_windowState->setShowImporter(false); });
    chooser = dialog;
    dialog->open();
}

void MainWindowView::showWelcome()
{
    ImportCenter* center = m_environment.importCenter();
    QPointer<QDialog>& sheet = m_sheets[QStringLiteral("welcome")];
    if (!center || sheet)
        return;
    // Its assistant card wants the login shell's answer now, not after a first chapter.
    Main::settleLaunch();
    auto* welcome = new WelcomeView(center, m_database, m_environment.claudeSettings(), m_environment.catalog(), this);
    welcome->setAttribute(Qt::WA_DeleteOnClose);
    connect(welcome, &WelcomeView::settingsRequested, this, &MainWindowView::settingsRequested);
    sheet = welcome;
    welcome->open();
}

void MainWindowView::setDropTargeted(bool targeted)
{
    if (m_dropTargeted == targeted)
        return;
    m_dropTargeted = targeted;
    m_dropFrame->setVisible(targeted);
    layoutOverlays();
}

void MainWindowView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setDropTargeted(true);
}

void MainWindowView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindowView::dragLeaveEvent(QDragLeaveEvent* event)
{
    QWidget::dragLeaveEvent(event);
    setDropTargeted(false);
}

void MainWindowView::dropEvent(QDropEvent* event)
{
    setDropTargeted(false);
    // Accepted also when nothing in it is an EPUB: the import center passes over other files.
    event->acceptProposedAction();
    dropFiles(event->mimeData()->urls());
}

void MainWindowView::dropFiles(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        // toLocalFile() would lose the bytes of a name that is not UTF-8.
        const QString path = LocalFileName::fromUrl(url);
        QTimer::singleShot(0, this, [this, path] {
            if (ImportCenter* center = m_environment.importCenter())
                center->importFiles({ path });
        });
    }
}
