#pragma once

#include "Core/Support/AppPaths.h"
#include "Features/Library/Catalog.h"
#include "Features/Library/CatalogBrowserModel.h"

#include <QWidget>

#include <memory>

class AppDatabase;
class ImportCenter;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTableView;
class QToolButton;
class SegmentedControl;

// The browser of installable translations in the Library tab's Available pane: a thin table over its model.
// Made when the pane is shown and destroyed when it is left, so a loaded public list lives no longer.
class CatalogBrowserView : public QWidget
{
    Q_OBJECT
public:
    CatalogBrowserView(ImportCenter& importCenter, std::shared_ptr<AppDatabase> database, AppPaths paths,
        Catalog catalog = Catalog::bundled(), QWidget* parent = nullptr);
    ~CatalogBrowserView() override;

    CatalogBrowserModel& model() { return m_model; }
    QTableView* table() const { return m_table; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TableModel;
    class ActionDelegate;
    void showMode();
    void showContent();
    void fillLanguages();

    CatalogBrowserModel m_model;
    TableModel* m_rows = nullptr;
    SegmentedControl* m_modes = nullptr;
    QLineEdit* m_search = nullptr;
    QComboBox* m_source = nullptr;
    QComboBox* m_language = nullptr;
    QToolButton* m_refresh = nullptr;
    QStackedWidget* m_content = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_failure = nullptr;
};
