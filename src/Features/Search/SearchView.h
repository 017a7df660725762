#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class SearchModel;
class SearchResultsView;
class SegmentedControl;
class WindowState;
struct NoteHit;
struct ScriptureHit;

// The search screen of one main window: the query field, the kind, whole-word and summary row, the scope row
// for searches of scripture (scope, book range, versions), the tips, and the results region (a placeholder or
// the result list). Every control edits the model's state; the view calls schedule() when it comes on screen and
// after every change of the query or the options, and holds no search logic of its own. It owns its model, so
// leaving the Search tab (which deletes the view) discards query, options and results.
class SearchView : public QWidget
{
    Q_OBJECT
public:
    // Takes ownership of the model.
    SearchView(WindowState* window, SearchModel* model, QWidget* parent = nullptr);
    ~SearchView() override;

    SearchModel* model() const { return m_model; }
    QLineEdit* field() const { return m_field; }
    QWidget* scopeRow() const { return m_scopeRow; }
    QComboBox* scopePicker() const { return m_scope; }
    QComboBox* fromPicker() const { return m_from; }
    QComboBox* toPicker() const { return m_to; }
    QPushButton* versionsButton() const { return m_versions; }
    QMenu* versionsMenu() const { return m_versionsMenu; }
    QLabel* summaryLabel() const { return m_summary; }
    QProgressBar* progress() const { return m_progress; }
    QStackedWidget* resultsRegion() const { return m_results; }
    SearchResultsView* resultsList() const { return m_list; }
    QLabel* placeholderTitle() const { return m_placeholderTitle; }
    QLabel* placeholderText() const { return m_placeholderText; }
    // How many times the view asked the model to search, for tests.
    int schedules() const { return m_schedules; }

    void selectKind(int kindIndex);
    // Turns a version's item on or off: "Current version only" goes off first.
    void setVersionSelected(const QString& versionId, bool selected);
    void open(const ScriptureHit& hit);
    void open(const NoteHit& hit);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildControls();
    void schedule();
    void refreshControls();
    void refreshResults();
    void rebuildVersionsMenu();

    WindowState* m_window;
    SearchModel* m_model;
    QLineEdit* m_field = nullptr;
    SegmentedControl* m_kinds = nullptr;
    QCheckBox* m_wholeWord = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_summary = nullptr;
    QWidget* m_scopeRow = nullptr;
    QComboBox* m_scope = nullptr;
    QLabel* m_fromLabel = nullptr;
    QComboBox* m_from = nullptr;
    QLabel* m_toLabel = nullptr;
    QComboBox* m_to = nullptr;
    QPushButton* m_versions = nullptr;
    QMenu* m_versionsMenu = nullptr;
    QStackedWidget* m_results = nullptr;
    QWidget* m_placeholder = nullptr;
    QLabel* m_placeholderIcon = nullptr;
    QLabel* m_placeholderTitle = nullptr;
    QLabel* m_placeholderText = nullptr;
    SearchResultsView* m_list = nullptr;
    bool m_shownOnce = false;
    int m_schedules = 0;
};
