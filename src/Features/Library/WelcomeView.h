#pragma once

#include "Features/Library/Catalog.h"

#include <QDialog>

#include <memory>

class AISetupCard;
class AppDatabase;
class ClaudeSettingsStore;
class ImportCenter;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class WelcomeModel;
class WelcomeRow;

// The first-run sheet, a window-modal dialog opened with open(). Shown, it installs the default World English
// Bible and the KJV as ordinary import jobs (they go on after it closes) and lets the user pick the WEB with or
// without the deuterocanonical books; its second step tells whether Ask AI can answer and offers the setup
// card when it cannot.
class WelcomeView : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 520;

    WelcomeView(ImportCenter* center, std::shared_ptr<AppDatabase> database, ClaudeSettingsStore& claudeSettings,
        const Catalog& catalog = Catalog::bundled(), QWidget* parent = nullptr);
    ~WelcomeView() override;

    // Whether the main window opens the sheet (see WelcomeModel::shouldShow).
    static bool shouldShow(const std::shared_ptr<AppDatabase>& database);

    WelcomeModel* model() const { return m_model; }

Q_SIGNALS:
    // The setup card asks for the settings window; the tab is already chosen.
    void settingsRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Names `step`, lays out its symbol, title and subtitle, and gives the column that the rest goes into.
    QVBoxLayout* addStep(QWidget* step, const QString& name, QLabel* symbol, QLabel* title, const QString& subtitle);
    QWidget* makeVersionsStep();
    QWidget* makeAssistantStep();
    void refreshVersions();
    void refreshAssistant();
    void refreshStep();

    WelcomeModel* m_model = nullptr;
    ClaudeSettingsStore& m_claude;
    QWidget* m_versionsStep = nullptr;
    QWidget* m_assistantStep = nullptr;
    QCheckBox* m_toggle = nullptr;
    QVBoxLayout* m_entries = nullptr;
    QList<WelcomeRow*> m_rows;
    QPushButton* m_continue = nullptr;
    QLabel* m_aiSymbol = nullptr;
    QLabel* m_aiStatus = nullptr;
    AISetupCard* m_card = nullptr;
    QPushButton* m_done = nullptr;
};
