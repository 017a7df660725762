#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

class AppDatabase;
class AppEnvironment;
class DropFrame;
class ImportProgressView;
class MainWindowToolbar;
class QDialog;
class QMessageBox;
class QSplitter;
class QStackedWidget;
class QuickNavSuggestions;
class ReaderController;
class ReaderView;
class InspectorView;
class SearchView;
class UpdateBanner;
class SidebarView;
class StudiesView;
class WindowState;

// The content of one main window over the opened library: the toolbar, a split view of sidebar, detail
// area (chosen by the tab) and inspector, the overlays over the detail area, and every sheet of the
// window, each shown while its window-state flag holds. Owns the window's reader and window state.
class MainWindowView : public QWidget
{
    Q_OBJECT
public:
    MainWindowView(std::shared_ptr<AppDatabase> database, AppEnvironment& environment, QWidget* parent = nullptr);
    ~MainWindowView() override;

    AppEnvironment& environment() const { return m_environment; }
    WindowState* windowState() const { return m_windowState; }
    ReaderController* reader() const { return m_reader; }
    MainWindowToolbar* toolbar() const { return m_toolbar; }
    // "<title> — <subtitle>", or the title alone without a subtitle: Linux windows have no subtitle.
    QString windowTitleText() const;
    bool dropTargeted() const { return m_dropTargeted; }
    // The sheet open for a flag, for tests; none when closed.
    QDialog* openSheet(const QString& name) const;
    InspectorView* inspector() const { return m_inspector; }
    // The Studies tab's browser: none without a library, and null until the tab is first shown.
    StudiesView* studiesView() const { return m_studiesView; }
    UpdateBanner* updateBanner() const { return m_updateBanner; }

    // What closing the window would lose, one sentence each: a note whose save fails also on a last try now, a
    // Study sheet with changes not saved. Empty when nothing would be lost.
    QStringList unsavedWork();

    // Files dropped onto the window; each goes to the import center on its own.
    void dropFiles(const QList<QUrl>& urls);
    // Starts the reader of a window that is still hidden, as its first show would: the settings and the first
    // chapter are queued for the page, and the sidebar and toolbar are filled. What the window shows over itself
    // (the welcome sheet) waits for the show.
    void startBeforeShowing();

Q_SIGNALS:
    // A sheet asks for the settings window; the tab to show is already in the preferences.
    void settingsRequested();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startReader();
    void appear();
    void bindSheets();
    void bindSheet(const QString& name, bool (WindowState::*get)() const, void (WindowState::*set)(bool),
        void (WindowState::*changed)(), std::function<QDialog*()> make);
    // The inspector's content bound to the window state; one for the column, one for each narrow sheet.
    InspectorView* makeInspector(QWidget* parent);
    QWidget* makeAskPanel();
    void showAppearancePopover(bool show);
    void showAnnotationFailure(const QString& message);
    void showImporter(bool show);
    void showWelcome();
    // Shows the Save Study sheet of the Studies controller's flow while there is one.
    void presentStudyFlow();
    void updateColumns();
    void updateDetail();
    void updateTitle();
    void layoutOverlays();
    void setDropTargeted(bool targeted);

    std::shared_ptr<AppDatabase> m_database;
    AppEnvironment& m_environment;
    ReaderController* m_reader = nullptr;
    WindowState* m_windowState = nullptr;
    MainWindowToolbar* m_toolbar = nullptr;
    QSplitter* m_split = nullptr;
    SidebarView* m_sidebar = nullptr;
    QWidget* m_detailArea = nullptr;
    QStackedWidget* m_detail = nullptr;
    ReaderView* m_readerView = nullptr;
    QWidget* m_answersPlace = nullptr;
    QWidget* m_studiesPlace = nullptr;
    StudiesView* m_studiesView = nullptr;
    // Hosts the search screen, which is made afresh each time the Search tab is shown and ended when it is left.
    QWidget* m_searchPlace = nullptr;
    QPointer<SearchView> m_searchView;
    InspectorView* m_inspector = nullptr;
    QuickNavSuggestions* m_suggestions = nullptr;
    ImportProgressView* m_importProgress = nullptr;
    DropFrame* m_dropFrame = nullptr;
    UpdateBanner* m_updateBanner = nullptr;
    QHash<QString, QPointer<QDialog>> m_sheets;
    QPointer<QWidget> m_appearancePopover;
    QPointer<QMessageBox> m_annotationFailure;
    bool m_readerStarted = false;
    bool m_appeared = false;
    bool m_dropTargeted = false;
};
