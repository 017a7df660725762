#pragma once

#include "Core/Canon/ReadingPosition.h"
#include "Core/Store/AskExchange.h"
#include "Core/Store/AskSession.h"
#include "Core/Store/NoteHit.h"
#include "Core/Studies/Study.h"
#include "Features/Annotations/InspectorValues.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AnnotationsController;
class AskModel;
class ClaudeSettingsStore;
class QuickNavModel;
class ReaderController;
class StudiesController;

// The three tabs of a main window's detail area; the raw value is also the title.
enum class MainTab { read, studies, search };

namespace MainTabs {
const QList<MainTab>& all();
QString rawValue(MainTab tab);
std::optional<MainTab> fromRawValue(const QString& raw);
} // namespace MainTabs

// Which of the split view's sidebar and detail columns are shown.
enum class ColumnVisibility { all, detailOnly };

// The state of one main window that more than one view or command needs: the tab, the sheets and popover,
// the inspector, the columns, the focus modes and the responsive layout. The window state decides and the
// views bind: every field has a change signal, emitted only when the value changes. Owns the window's
// models; the callbacks it installs in them hold it weakly. Main thread only.
//
// The Studies controller exists whenever the library is open.
class WindowState : public QObject
{
    Q_OBJECT
public:
    static constexpr double kNarrowWidth = 900;
    static constexpr double kSidebarHideWidth = 1020;
    static constexpr double kSidebarShowWidth = 1100;

    // Wires the window's models around its reader, which it does not own.
    explicit WindowState(ReaderController* reader, QObject* parent = nullptr);
    // The Ask model asks through the application's assistant settings; without them it is not set up.
    WindowState(ReaderController* reader, ClaudeSettingsStore* claude, QObject* parent = nullptr);
    ~WindowState() override;

    ReaderController* reader() const { return m_reader; }
    QuickNavModel* quickNav() const { return m_quickNav; }
    // The window's annotations: the page payload, the selection actions, the note draft and the sidebar's lists.
    AnnotationsController* annotations() const { return m_annotations; }
    // Holds the selections handed to Ask until the conversation exists.
    AskModel* ask() const { return m_ask; }
    bool hasAnnotations() const { return m_annotations != nullptr; }
    // The window's Studies: the browser's lists and selection and the open save flow; none without a library.
    StudiesController* studies() const { return m_studies; }
    // The models of later subsystems; absent until they exist.
    bool hasAsk() const { return m_ask != nullptr; }
    bool hasStudies() const { return m_studies != nullptr; }

#define VERDANTH_FIELD(Type, name, Setter)                                                                             \
public:                                                                                                                \
    Type name() const                                                                                                  \
    {                                                                                                                  \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    void Setter(Type value);                                                                                           \
                                                                                                                       \
private:                                                                                                               \
    Type m_##name

    VERDANTH_FIELD(MainTab, tab, setTab) = MainTab::read;
    VERDANTH_FIELD(bool, showImporter, setShowImporter) = false;
    VERDANTH_FIELD(bool, showAppearance, setShowAppearance) = false;
    VERDANTH_FIELD(bool, focusAnswers, setFocusAnswers) = false;
    VERDANTH_FIELD(ColumnVisibility, answersSavedVisibility, setAnswersSavedVisibility) = ColumnVisibility::all;
    VERDANTH_FIELD(InspectorMode, inspectorMode, setInspectorMode) = InspectorMode::ask;
    VERDANTH_FIELD(bool, showAnnotations, setShowAnnotations) = false;
    VERDANTH_FIELD(bool, showCopyRange, setShowCopyRange) = false;
    VERDANTH_FIELD(bool, narrow, setNarrow) = false;
    VERDANTH_FIELD(bool, inspectorSheetPresented, setInspectorSheetPresented) = false;
    VERDANTH_FIELD(ColumnVisibility, columnVisibility, setColumnVisibility) = ColumnVisibility::all;
    VERDANTH_FIELD(bool, inspectorPresented, setInspectorPresented) = false;
    VERDANTH_FIELD(bool, focusMode, setFocusMode) = false;
    VERDANTH_FIELD(bool, showSelfTest, setShowSelfTest) = false;
    VERDANTH_FIELD(bool, showShortcuts, setShowShortcuts) = false;
    VERDANTH_FIELD(bool, showLicenses, setShowLicenses) = false;
    VERDANTH_FIELD(bool, sidebarAutoCollapsed, setSidebarAutoCollapsed) = false;
    VERDANTH_FIELD(ColumnVisibility, savedVisibility, setSavedVisibility) = ColumnVisibility::all;
    VERDANTH_FIELD(bool, savedInspector, setSavedInspector) = false;
#undef VERDANTH_FIELD

public:
    qint64 searchFocusRequest() const
    {
        return m_searchFocusRequest;
    }
    // Opens a note, Study, story or favorite hit of the search.
    std::function<void(const NoteHit&)> openNoteHit;

    void toggleInspector();
    void showInspector(InspectorMode mode);
    void newAskConversation();
    // Ask's Save as Study on one exchange of a conversation: opens the save flow over the conversation as it stands,
    // that exchange chosen, the chapters on screen as the first passages. Nothing without a library.
    void saveAsStudy(const AskSession& session, const QList<AskExchange>& exchanges, const QString& exchangeId);
    void showSearch();
    void copySelectionWithReference();
    // The window's content width in points changed.
    void adapt(double width);

Q_SIGNALS:
    void tabChanged();
    void showImporterChanged();
    void showAppearanceChanged();
    void focusAnswersChanged();
    void answersSavedVisibilityChanged();
    void inspectorModeChanged();
    void showAnnotationsChanged();
    void showCopyRangeChanged();
    void searchFocusRequestChanged();
    void narrowChanged();
    void inspectorSheetPresentedChanged();
    void columnVisibilityChanged();
    void inspectorPresentedChanged();
    void focusModeChanged();
    void showSelfTestChanged();
    void showShortcutsChanged();
    void showLicensesChanged();
    void sidebarAutoCollapsedChanged();
    void savedVisibilityChanged();
    void savedInspectorChanged();

private:
    void switchFocusModeOff();
    void open(const NoteHit& hit);
    void openPassage(const QString& reference);
    void continueInAsk(const Study& study);

    ReaderController* m_reader;
    QuickNavModel* m_quickNav = nullptr;
    AnnotationsController* m_annotations = nullptr;
    // The chapter (verse left out) whose annotations the controller last loaded.
    std::optional<ReadingPosition> m_annotatedChapter;
    AskModel* m_ask = nullptr;
    StudiesController* m_studies = nullptr;
    qint64 m_searchFocusRequest = 0;
};

// The focused main window's state, through which the menu commands act: absent when the active window is
// no main window (none open, or the settings window in front).
namespace FocusedValues {
WindowState* windowState();
}
