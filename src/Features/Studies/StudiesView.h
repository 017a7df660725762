#pragma once

#include "Core/Studies/StudiesList.h"
#include "Features/Studies/StudyViewer.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class ClampedLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class ReaderSettingsStore;
class StudiesController;
class StudiesListView;

// The Studies tab: on the left the Studies filtered by text, tag and book, grouped by linked chapter or newest
// first; on the right the selected Study rendered as Markdown with its actions. Owns only view state: the list,
// its sections and the two menus are worked out again whenever the controller's lists or the filters change.
class StudiesView : public QWidget
{
    Q_OBJECT
public:
    // Asks whether to delete; `decide` is called once with the answer. The app opens a window-modal dialog.
    using ConfirmDelete
        = std::function<void(const QString& title, const QString& message, std::function<void(bool)> decide)>;

    static constexpr int kListMaximumWidth = 340;
    static constexpr const char* kPlaceholder = "Nothing to preview";

    StudiesView(StudiesController* studies, ReaderSettingsStore* readerSettings, StudyViewer::Factory viewers = {},
        QWidget* parent = nullptr);
    ~StudiesView() override;

    void setConfirmDelete(ConfirmDelete confirm) { m_confirm = std::move(confirm); }

    // What the list shows now.
    const QList<StudiesList::Section>& sections() const;
    const StudiesList::Filter& filter() const { return m_filter; }
    const QString& sort() const { return m_sort; }
    void setSort(const QString& sort);
    StudiesListView* list() const { return m_list; }
    // The actions of a row's menu ("Edit…", "Copy", "Delete…") and of the More actions menu ("Edit…", "Copy as
    // Markdown", "Delete…"), made for the Study; owned by the returned menu.
    QMenu* rowMenu(const QString& studyId, QWidget* parent);
    QMenu* moreMenu() const { return m_more; }

    // What the detail pane renders: question, answer, the notes when there are any, the passages as links.
    static QString detailMarkdown(const Study& study, const QList<StudyRef>& refs);
    // "Delete “<title>”?"
    static QString deleteTitle(const Study& study);
    static QString deleteMessage();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildListPane();
    QWidget* buildDetailPane();
    void rebuildMenus();
    void rebuildList();
    void updateDetail();
    void renderDetail();
    void askToDelete();
    void edit(const Study& study);
    void copy(const Study& study);
    std::optional<Study> study(const QString& id) const;

    StudiesController* m_studies;
    ReaderSettingsStore* m_readerSettings;
    std::unique_ptr<StudyViewer> m_viewer;
    ConfirmDelete m_confirm;
    StudiesList::Filter m_filter;
    QString m_sort = StudiesList::kSortCanonical;
    bool m_asking = false;

    QLineEdit* m_text = nullptr;
    QComboBox* m_tag = nullptr;
    QComboBox* m_book = nullptr;
    QPushButton* m_sortCanonical = nullptr;
    QPushButton* m_sortDate = nullptr;
    QStackedWidget* m_listArea = nullptr;
    QWidget* m_noStudies = nullptr;
    StudiesListView* m_list = nullptr;
    QStackedWidget* m_detail = nullptr;
    QWidget* m_selectAStudy = nullptr;
    QWidget* m_studyPane = nullptr;
    ClampedLabel* m_title = nullptr;
    ClampedLabel* m_passages = nullptr;
    QPushButton* m_openPassage = nullptr;
    QPushButton* m_continueInAsk = nullptr;
    QToolButton* m_moreButton = nullptr;
    QMenu* m_more = nullptr;
};
