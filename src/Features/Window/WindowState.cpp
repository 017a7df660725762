/*
 * Keeps the shared state of a window and joins its models to each other. The constructor builds
 * the models around the reader, then installs callbacks through which they reach back into this
 * object to change tab, open passages or show the inspector. Setters store a value and signal a
 * real change; the focus modes, the inspector commands and adapt() are built from those setters,
 * so views hear of the steps one by one. Without a database in the reader there is no Studies
 * controller, and its wiring is skipped.
 */
#include "Features/Window/WindowState.h"

#include "Core/Companion/CompanionRepository.h"
#include "Core/Studies/StudyRepository.h"
#include "Core/Support/LaunchTrace.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Ask/AskModel.h"
#include "Features/Navigator/QuickNavModel.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Studies/StudiesController.h"

#include <QApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

const QList<MainTab>& MainTabs::all()
{
    static const QList<MainTab> tabs { MainTab::read, MainTab::studies, MainTab::search };
    return tabs;
}

QString MainTabs::rawValue(MainTab tab)
{
    switch (tab) {
    case MainTab::read:
        return QStringLiteral("Read");
    case MainTab::studies:
        return QStringLiteral("Studies");
    case MainTab::search:
        return QStringLiteral("Search");
    }
    return {};
}

std::optional<MainTab> MainTabs::fromRawValue(const QString& raw)
{
    for (MainTab tab : all()) {
        if (rawValue(tab) == raw)
            return tab;
    }
    return std::nullopt;
}

// Each generated setter stores the value before it signals, so a slot reading the getter sees the
// new one, and an equal value returns early, which keeps two bound views from signalling each
// other in a loop. setFocusMode() and setFocusAnswers() are written out below because they change
// other fields as well.
#define VERDANTH_SETTER(Type, name, Setter)                                                                            \
    void WindowState::Setter(Type value)                                                                               \
    {                                                                                                                  \
        if (m_##name == value)                                                                                         \
            return;                                                                                                    \
        m_##name = value;                                                                                              \
        Q_EMIT name##Changed();                                                                                        \
    }

VERDANTH_SETTER(MainTab, tab, setTab)
VERDANTH_SETTER(bool, showImporter, setShowImporter)
VERDANTH_SETTER(bool, showAppearance, setShowAppearance)
VERDANTH_SETTER(ColumnVisibility, answersSavedVisibility, setAnswersSavedVisibility)
VERDANTH_SETTER(InspectorMode, inspectorMode, setInspectorMode)
VERDANTH_SETTER(bool, showAnnotations, setShowAnnotations)
VERDANTH_SETTER(bool, showCopyRange, setShowCopyRange)
VERDANTH_SETTER(bool, narrow, setNarrow)
VERDANTH_SETTER(bool, inspectorSheetPresented, setInspectorSheetPresented)
VERDANTH_SETTER(ColumnVisibility, columnVisibility, setColumnVisibility)
VERDANTH_SETTER(bool, inspectorPresented, setInspectorPresented)
VERDANTH_SETTER(bool, showSelfTest, setShowSelfTest)
VERDANTH_SETTER(bool, showShortcuts, setShowShortcuts)
VERDANTH_SETTER(bool, showLicenses, setShowLicenses)
VERDANTH_SETTER(bool, sidebarAutoCollapsed, setSidebarAutoCollapsed)
VERDANTH_SETTER(ColumnVisibility, savedVisibility, setSavedVisibility)
VERDANTH_SETTER(bool, savedInspector, setSavedInspector)
#undef VERDANTH_SETTER

WindowState::WindowState(ReaderController* reader, QObject* parent)
    : WindowState(reader, nullptr, parent)
{
}

// The order of construction matters: Ask takes the annotations controller, so that one must exist
// before it.
WindowState::WindowState(ReaderController* reader, ClaudeSettingsStore* claude, QObject* parent)
    : QObject(parent)
    , m_reader(reader)
{
    m_quickNav = new QuickNavModel(reader, this);
    m_annotations = new AnnotationsController(reader, this);
    // The book's highlights and notes and whether the chapter is a favorite follow the chapter being read; the
    // top verse, reported again and again while scrolling, changes none of them. The controller has just loaded
    // them for the chapter open now.
    const auto chapterOf = [](std::optional<ReadingPosition> position) {
        // Dropping the verse makes a scroll from verse 4 to verse 9 of one chapter compare equal,
        // so only a change in the rest of the position leads to a reload.
        if (position)
            position->verse.reset();
        return position;
    };
    m_annotatedChapter = chapterOf(m_reader->position());
    connect(reader, &ReaderController::positionChanged, m_annotations, [this, chapterOf] {
        const std::optional<ReadingPosition> chapter = chapterOf(m_reader->position());
        if (chapter == m_annotatedChapter)
            return;
        // Stored ahead of the reload, so a position change signalled while it runs is compared
        // with the new chapter and does not reload again.
        m_annotatedChapter = chapter;
        m_annotations->reload();
    });
    Main::mark(QStringLiteral("annotations ready"));
    m_ask = new AskModel(reader, m_annotations, claude, this);
    if (const std::shared_ptr<AppDatabase>& database = reader->database())
        m_studies = new StudiesController(database, this);
    Main::mark(QStringLiteral("ask + studies ready"));

    // The reader page links the Studies of the chapters on screen; a failed read shows none.
    if (m_studies) {
        const StudyRepository studies = m_studies->repo();
        m_reader->setStudiesProvider([studies](const QList<ChapterRef>& chapters) {
            QJsonArray links;
            const auto found = studies.studies(chapters);
            for (const Study& study : found ? *found : QList<Study>())
                links.append(
                    QJsonObject { { QStringLiteral("id"), study.id }, { QStringLiteral("title"), study.title } });
            return links;
        });
    }

    // The reader page lists every story that retells the chapters on screen, whichever version is open; an
    // edition that is not among the reader's versions is named by its id.
    if (const std::shared_ptr<AppDatabase>& database = reader->database()) {
        const CompanionRepository companions(database);
        const QPointer<ReaderController> weakReader(reader);
        m_reader->setRetellingsProvider([companions, weakReader](const QList<ChapterRef>& chapters) {
            QJsonArray stories;
            if (chapters.isEmpty())
                return stories;
            QHash<QString, QString> abbrevs;
            if (weakReader) {
                for (const VersionRecord& version : weakReader->versions())
                    abbrevs.insert(version.id, version.abbrev);
            }
            const auto found = companions.sectionsCovering(chapters);
            for (const CompanionRepository::SectionSummary& story :
                found ? *found : QList<CompanionRepository::SectionSummary>())
                stories.append(QJsonObject { { QStringLiteral("versionId"), story.versionId },
                    { QStringLiteral("idx"), story.idx }, { QStringLiteral("title"), story.title },
                    { QStringLiteral("abbrev"), abbrevs.value(story.versionId, story.versionId) } });
            return stories;
        });
    }

    // The callbacks capture this guarded pointer instead of a plain one, since the reader is not
    // owned and can outlive the window state. Once the state is destroyed they do nothing.
    QPointer<WindowState> self(this);
    m_ask->onSaveStudy = [self](const AskExchange& exchange, const AskSession& session) {
        if (self)
            self->saveAsStudy(session, self->m_ask->exchanges(), exchange.id);
    };
    m_reader->setOnOpenPassage([self](const QString& reference) {
        if (self)
            self->openPassage(reference);
    });
    m_annotations->setShowInspector([self](InspectorMode mode) {
        if (self)
            self->showInspector(mode);
    });
    openNoteHit = [self](const NoteHit& hit) {
        if (self)
            self->open(hit);
    };
    if (!m_studies)
        return;
    m_studies->onOpenPassage = [self](const QString& reference) {
        if (!self)
            return;
        self->setTab(MainTab::read);
        self->openPassage(reference);
    };
    m_studies->onContinueInAsk = [self](const Study& study) {
        if (self)
            self->continueInAsk(study);
    };
    m_studies->onShowStudies = [self] {
        if (self)
            self->setTab(MainTab::studies);
    };
    m_reader->setOnOpenStudy([self](const QString& id) {
        if (self && self->m_studies)
            self->m_studies->showStudy(id);
    });
}

WindowState::~WindowState() = default;

// Turning the mode on saves the columns and the inspector, then hides both; turning it off puts
// the saved pair back. m_focusMode changes first, so adapt() called from one of these signals
// already sees it, and focusModeChanged comes last, when the layout is settled.
void WindowState::setFocusMode(bool on)
{
    if (m_focusMode == on)
        return;
    m_focusMode = on;
    if (on) {
        setSavedVisibility(m_columnVisibility);
        setSavedInspector(m_inspectorPresented);
        setColumnVisibility(ColumnVisibility::detailOnly);
        setInspectorPresented(false);
    } else {
        setColumnVisibility(m_savedVisibility);
        setInspectorPresented(m_savedInspector);
    }
    Q_EMIT focusModeChanged();
}

// Unlike focus mode, this saves only the columns. Leaving it opens the inspector on Ask whether or
// not it was open before, and the tab stays where it is.
void WindowState::setFocusAnswers(bool on)
{
    if (m_focusAnswers == on)
        return;
    m_focusAnswers = on;
    if (on) {
        setAnswersSavedVisibility(m_columnVisibility);
        setColumnVisibility(ColumnVisibility::detailOnly);
        setInspectorPresented(false);
        setTab(MainTab::read);
    } else {
        setColumnVisibility(m_answersSavedVisibility);
        setInspectorMode(InspectorMode::ask);
        setInspectorPresented(true);
    }
    Q_EMIT focusAnswersChanged();
}

// Callers run this before they read or set the inspector: leaving focus mode writes the saved
// columns and inspector back, which would otherwise overwrite what the caller has just set.
void WindowState::switchFocusModeOff()
{
    if (m_focusMode)
        setFocusMode(false);
}

// In a narrow window the sheet is opened or closed. In a wide one an open note first gives way to
// Ask with the inspector still open, a second call closes it, and a third opens it on Ask again.
void WindowState::toggleInspector()
{
    switchFocusModeOff();
    if (m_narrow) {
        setInspectorMode(InspectorMode::ask);
        setInspectorSheetPresented(!m_inspectorSheetPresented);
    } else if (m_inspectorPresented && m_inspectorMode == InspectorMode::note) {
        setInspectorMode(InspectorMode::ask);
    } else if (m_inspectorPresented) {
        setInspectorPresented(false);
    } else {
        setInspectorMode(InspectorMode::ask);
        setInspectorPresented(true);
    }
}

void WindowState::showInspector(InspectorMode mode)
{
    switchFocusModeOff();
    setInspectorMode(mode);
    if (m_narrow)
        setInspectorSheetPresented(true);
    else
        setInspectorPresented(true);
}

void WindowState::newAskConversation()
{
    if (m_ask)
        m_ask->newConversation();
    if (!m_focusAnswers)
        showInspector(InspectorMode::ask);
}

void WindowState::saveAsStudy(const AskSession& session, const QList<AskExchange>& exchanges, const QString& exchangeId)
{
    if (!m_studies)
        return;
    m_studies->setFlow(new SaveStudyFlow(session, exchanges, { exchangeId }, m_reader->canonicalChapters()));
}

void WindowState::showSearch()
{
    switchFocusModeOff();
    setTab(MainTab::search);
    // A counter rather than a flag: a second request made while the Search tab is already showing
    // changes no tab, yet still gives a new number and a signal.
    ++m_searchFocusRequest;
    Q_EMIT searchFocusRequestChanged();
}

void WindowState::copySelectionWithReference()
{
    if (m_reader->selectedRefs().isEmpty())
        return;
    m_annotations->copyWithReference(m_reader->selectedRefs(), m_reader->selectedText(), CopyFormat::current());
}

// The sidebar hides below 1020 and returns from 1100 up, and the gap stops it flickering while the
// window is resized around one width: at 1010 it hides, at 1050 it stays hidden, at 1100 it is
// back. m_sidebarAutoCollapsed records that the width hid it, so widening does not bring back a
// sidebar hidden while that flag is off.
void WindowState::adapt(double width)
{
    // Read before setNarrow(), so the inspector is moved only when the width crosses 900 and not
    // on every resize.
    const bool wasNarrow = m_narrow;
    setNarrow(width < kNarrowWidth);
    if (width < kSidebarHideWidth && m_columnVisibility != ColumnVisibility::detailOnly && !m_focusMode
        && !m_focusAnswers) {
        setColumnVisibility(ColumnVisibility::detailOnly);
        setSidebarAutoCollapsed(true);
    } else if (width >= kSidebarShowWidth && m_sidebarAutoCollapsed) {
        setColumnVisibility(ColumnVisibility::all);
        setSidebarAutoCollapsed(false);
    }
    // Going from 950 to 880 turns an open inspector into a sheet, and going back reverses it. The
    // old form closes before the new one opens, so the two are not up together.
    if (m_narrow && !wasNarrow && m_inspectorPresented) {
        setInspectorPresented(false);
        setInspectorSheetPresented(true);
    } else if (wasNarrow && !m_narrow && m_inspectorSheetPresented) {
        setInspectorSheetPresented(false);
        setInspectorPresented(true);
    }
}

// The two flags are opposites: a reference with a verse passes true and false, one without passes
// false and true, the same pairs open() uses for a note and a favorite. A reference that does not
// parse is ignored.
void WindowState::openPassage(const QString& reference)
{
    const auto parsed = AnnotationsController::parseRef(reference);
    if (!parsed)
        return;
    m_annotations->navigate(parsed->start, parsed->hasVerse, !parsed->hasVerse);
}

void WindowState::continueInAsk(const Study& study)
{
    if (m_ask) {
        // A new conversation comes first so that the study is added to it and not to the one that
        // was open.
        m_ask->newConversation();
        m_ask->addStudy(study.title, study.contextMarkdown());
    }
    setTab(MainTab::read);
    showInspector(InspectorMode::ask);
}

// The kind decides how refId is read: as the id of a note, favorite or study, or as a version and
// index for a story. A note, favorite or story that cannot be resolved returns before the tab
// changes, and an unknown kind is ignored.
void WindowState::open(const NoteHit& hit)
{
    if (hit.kind == QLatin1String("note")) {
        auto found = m_annotations->repo().note(hit.refId);
        if (!found || !found->has_value())
            return;
        const VerseNote note = **found;
        setTab(MainTab::read);
        m_annotations->navigate(VerseRef { note.bookId, note.chapter, note.verseStart }, true, false);
        m_annotations->openNote(note.id);
        return;
    }
    if (hit.kind == QLatin1String("favorite")) {
        for (const Favorite& favorite : m_annotations->favorites()) {
            if (favorite.id != hit.refId)
                continue;
            setTab(MainTab::read);
            m_annotations->navigate(VerseRef { favorite.bookId, favorite.chapter, 1 }, false, true);
            return;
        }
        return;
    }
    if (hit.kind == QLatin1String("study")) {
        if (m_studies)
            m_studies->showStudy(hit.refId);
        return;
    }
    if (hit.kind != QLatin1String("story"))
        return;
    // "abc:7" gives version "abc" and index 7. Empty parts are dropped, so "abc:" and ":7" leave
    // one part and are refused, as is "abc:x", whose index is no number.
    const QStringList parts = hit.refId.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return;
    bool ok = false;
    const qint64 index = parts[1].toLongLong(&ok);
    if (!ok)
        return;
    setTab(MainTab::read);
    m_reader->open(
        ReadingPosition { parts[0], QStringLiteral("STORY"), index, std::nullopt }, std::nullopt, false, true);
}

WindowState* FocusedValues::windowState()
{
    // A main window publishes its state as a child of its content view.
    QWidget* active = QApplication::activeWindow();
    return active ? active->findChild<WindowState*>() : nullptr;
}
