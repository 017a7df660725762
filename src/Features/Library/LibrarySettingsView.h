#pragma once

#include "Core/Support/AppPaths.h"
#include "Features/Library/ImportReportView.h"
#include "Features/Library/LibrarySettingsModel.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class AppDatabase;
class CatalogBrowserView;
class ImportCenter;
class QHBoxLayout;
class QMenu;
class QStackedWidget;
class QTableView;
class SegmentedControl;

// The settings window's Library tab: the installed versions with their actions, and the catalogue browser in
// its Available pane. Built only when the library opened. Main thread.
class LibrarySettingsView : public QWidget
{
    Q_OBJECT
public:
    // Asks the user for EPUB files; empty when cancelled.
    using FilePicker = std::function<QStringList(QWidget* parent)>;

    LibrarySettingsView(std::shared_ptr<AppDatabase> database, ImportCenter& importCenter,
        AppPaths paths = AppPaths::shared(), QWidget* parent = nullptr);
    ~LibrarySettingsView() override;

    LibrarySettingsModel& model() { return m_model; }
    QTableView* table() const { return m_table; }
    // The browser while the Available pane is shown.
    CatalogBrowserView* browser() const { return m_browser; }
    ImportReportView* reportSheet() const { return m_report; }
    QMessageBox* removalDialog() const { return m_removal; }
    // The buttons of the action bar, "Import EPUB…" first.
    QList<QAbstractButton*> barButtons() const;
    // The context menu of a row, as it would open.
    std::unique_ptr<QMenu> contextMenu(const QString& versionId);

    void setFilePicker(FilePicker picker) { m_pickFiles = std::move(picker); }
    void importEPUB();

protected:
    void showEvent(QShowEvent* event) override;

private:
    class TableModel;
    void showPane();
    void rebuildBar();
    void showReport();
    void showRemoval();
    QList<QAction*> makeActions(const VersionRecord& version, QObject* parent);

    std::shared_ptr<AppDatabase> m_database;
    ImportCenter& m_importCenter;
    AppPaths m_paths;
    LibrarySettingsModel m_model;
    TableModel* m_rows = nullptr;
    SegmentedControl* m_panes = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_installed = nullptr;
    QWidget* m_availableHost = nullptr;
    CatalogBrowserView* m_browser = nullptr;
    QTableView* m_table = nullptr;
    QWidget* m_bar = nullptr;
    QHBoxLayout* m_barLayout = nullptr;
    QList<QAbstractButton*> m_actionButtons;
    QPointer<ImportReportView> m_report;
    QPointer<QMessageBox> m_removal;
    FilePicker m_pickFiles;
};
