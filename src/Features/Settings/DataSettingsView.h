#pragma once

#include "Core/Backup/RestoreSwap.h"
#include "Features/Settings/DataPaneDialogs.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppEnvironment;
class QLabel;

// The settings window's Data tab: where the library lives, and backup, restore and Markdown export. Each action
// runs synchronously on the main thread and reports in one status line; a restore ends with `relaunch`, which the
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

    const std::optional<QString>& status() const { return m_status; }
    // The status line after a start that finished, undid or put off a staged restore.
    static QString restoreReportText(const RestoreSwap::Report& report);
    // "Verdanth Backup 2026-12-15.zip", dated today in UTC.
    QString proposedBackupName() const;

    void backup();
    void exportMarkdown();
    void restoreFromBackup();

private:
    void restore(const QString& archive);
    void setStatus(const QString& text);

    AppEnvironment& m_environment;
    std::unique_ptr<DataPaneDialogs> m_dialogs;
    std::function<void()> m_relaunch;
    std::function<QDateTime()> m_clock;
    std::optional<QString> m_status;
    QLabel* m_statusLabel = nullptr;
};
