#pragma once

#include "Core/Backup/BackupService.h"
#include "Core/Backup/RestoreSwap.h"
#include "Features/Settings/DataPaneDialogs.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppEnvironment;
class QLabel;
class QProgressBar;
class QPushButton;

// The settings window's Data tab: where the library lives, and backup, restore and Markdown export. Backup and
// restore run in the background through the application's BackupRunner, with a progress bar and the buttons
// disabled meanwhile; every action reports in one status line. A restore ends with `relaunch`, which the
// application hands in (it quits this process and starts the next).
class DataSettingsView : public QWidget
{
    Q_OBJECT
public:
    DataSettingsView(AppEnvironment& environment, std::function<void()> relaunch, QWidget* parent = nullptr);
    ~DataSettingsView() override;

    // For tests: scripted panels, a fixed clock.
    void setDialogs(std::unique_ptr<DataPaneDialogs> dialogs) { m_dialogs = std::move(dialogs); }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // For tests: the clock, limits and fault hooks of the services the actions build.
    void setServiceEnvironment(BackupService::Environment environment) { m_service = std::move(environment); }

    const std::optional<QString>& status() const { return m_status; }
    // The status line after a start that finished, undid or put off a staged restore.
    static QString restoreReportText(const RestoreSwap::Report& report);
    // "Verdanth Backup 2026-12-15.zip", dated today in UTC.
    QString proposedBackupName() const;

    void backup();
    void exportMarkdown();
    void restoreFromBackup();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void restore(const QString& archive);
    void setStatus(const QString& text);
    // Shows the running work's progress and enables the buttons when nothing runs.
    void showRunner();

    AppEnvironment& m_environment;
    std::unique_ptr<DataPaneDialogs> m_dialogs;
    std::function<void()> m_relaunch;
    std::function<QDateTime()> m_clock;
    BackupService::Environment m_service;
    std::optional<QString> m_status;
    QLabel* m_statusLabel = nullptr;
    QProgressBar* m_progress = nullptr;
    QList<QPushButton*> m_actions;
    // The start's restore notice waits until the pane is on screen once.
    bool m_noticeUnseen = false;
};
