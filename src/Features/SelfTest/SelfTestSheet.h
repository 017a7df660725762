#pragma once

#include "Features/SelfTest/SelfTestCheck.h"
#include "Features/SelfTest/SelfTestReport.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AppDatabase;
class QCheckBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QThread;

// Runs every self-test check from the GUI and shows the results. Window-modal; a run starts when the sheet is
// first shown. The checks run on a worker thread so the page probes can use the main thread meanwhile; a run
// that outlives its closed sheet delivers to nothing.
class SelfTestSheet : public QDialog
{
    Q_OBJECT
public:
    // Builds the check list on the main thread, once per run.
    using CheckSource = std::function<QList<SelfTestCheck>()>;

    explicit SelfTestSheet(std::shared_ptr<AppDatabase> database, QWidget* parent = nullptr);
    SelfTestSheet(CheckSource source, QWidget* parent);

    // The last finished run; absent at first and while a run is in progress.
    const std::optional<SelfTestReport>& report() const { return m_report; }
    bool isRunning() const { return !m_report.has_value(); }
    // The thread of the run in progress, or null; it deletes itself when its run ends.
    QThread* worker() const { return m_worker.data(); }

    QPushButton* copyButton() const { return m_copy; }
    QPushButton* runAgainButton() const { return m_runAgain; }
    QPushButton* doneButton() const { return m_done; }
    QCheckBox* liveCheckBox() const { return m_live; }
    QLabel* resultLabel() const { return m_result; }
    // Named after its symbol.
    QLabel* resultIcon() const { return m_resultIcon; }
    QLabel* countsLabel() const { return m_counts; }
    QListWidget* resultList() const { return m_list; }

    // Clears the clipboard, then puts the report text on it as plain text.
    void copyReport();
    void runChecks();

    static QString countsText(const SelfTestReport::Counts& counts);
    // The row's title: group, an em dash and the name.
    static QString rowTitle(const SelfTestResult& result);
    // What a screen reader speaks for the row: its status text, its title and its detail.
    static QString rowSpokenText(const SelfTestResult& result);

Q_SIGNALS:
    void runFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void finish(SelfTestReport report);
    void showState();
    // Each row as tall as its wrapped text needs at the list's present width.
    void fitRows();
    QWidget* makeRow(const SelfTestResult& result) const;

    CheckSource m_source;
    std::optional<SelfTestReport> m_report;
    bool m_started = false;
    QPointer<QThread> m_worker;

    QLabel* m_resultIcon = nullptr;
    QLabel* m_result = nullptr;
    QLabel* m_counts = nullptr;
    QStackedWidget* m_body = nullptr;
    QProgressBar* m_progress = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_runAgain = nullptr;
    QCheckBox* m_live = nullptr;
    QPushButton* m_done = nullptr;
};
