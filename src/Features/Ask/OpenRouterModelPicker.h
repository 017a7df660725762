#pragma once

#include "Core/ClaudeBridge/OpenRouterModel.h"

#include <QDialog>

#include <optional>

class ClaudeSettingsStore;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

// The sheet in which the user picks the OpenRouter model that answers, from the service's list, with a search
// field and a recommended row for the automatic choice. A choice goes straight into the store's settings and
// closes the sheet; Cancel and Escape change nothing. Model names and ids come from the service and are drawn
// as plain text.
class OpenRouterModelPicker : public QDialog
{
    Q_OBJECT
public:
    enum class Content { loading, error, list };
    // The row data that tests and the delegate read: the id ("auto" for the recommended row).
    static constexpr int kIdRole = Qt::UserRole;

    // The models whose name or id holds the search (spaces and tabs trimmed), without regard to case, in order.
    static QList<OpenRouterModel> filtered(const QList<OpenRouterModel>& models, const QString& search);
    // An empty search or a piece of the word "auto" keeps the recommended row.
    static bool showsRecommended(const QString& search);
    // "<n> models", the plural for one too.
    static QString counterText(qsizetype count);
    // "131K context"; empty without a context length.
    static QString contextLabel(std::optional<qint64> contextLength);
    // The loading and error states show only while no model is loaded.
    static Content content(bool loading, bool hasError, bool empty);
    static QString recommendedLine();

    OpenRouterModelPicker(ClaudeSettingsStore& store, QWidget* parent = nullptr);

    const std::optional<QString>& selection() const { return m_selection; }

private:
    class Rows;
    class RowDelegate;

    void refreshContent();
    void refreshRows();
    void selectShownRow();
    void choose(const QString& id);

    ClaudeSettingsStore& m_store;
    std::optional<QString> m_selection;
    QLineEdit* m_search = nullptr;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_error = nullptr;
    QListView* m_list = nullptr;
    Rows* m_rows = nullptr;
    QLabel* m_counter = nullptr;
    QPushButton* m_use = nullptr;
};
