/*
 * Builds the Data pane and carries out its actions on the library: revealing it, backing it up,
 * exporting its notes and restoring it. Backup and restore hand a work function to the
 * application's one runner, whose signals lead to showRunner() and whose outcome reaches a
 * callback on the main thread. The runner outlives the pane, so those callbacks hold a guarded
 * pointer to it. The Markdown export runs directly on the main thread instead. A successful
 * restore ends in a relaunch, and a pane built after that start shows what became of it.
 */
#include "Features/Settings/DataSettingsView.h"

#include "Core/Backup/BackupService.h"
#include "Core/Backup/MarkdownExport.h"
#include "Core/Support/AppLog.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Settings/FileManagerReveal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace {

// Writes to a temporary file that commit() renames over the target, so a failed write leaves an
// earlier file at that path as it was. A text that could not be built is returned as the error
// before the path is touched.
Status writeUtf8Atomically(const QString& path, const Result<QString>& text)
{
    if (!text)
        return fail(text.error());
    QSaveFile file(path);
    const QByteArray bytes = text->toUtf8();
    // The steps run left to right and stop at the first failure, so errorString() tells of that
    // step. A short write counts as a failure, and without a commit() the destructor discards the
    // temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return {};
}

QLabel* secondary(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Such a label also shows file names and error messages, in which a "<" must not start markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

DataSettingsView::DataSettingsView(AppEnvironment& environment, std::function<void()> relaunch, QWidget* parent)
    : QWidget(parent)
    , m_environment(environment)
    , m_dialogs(DataPaneDialogs::platform())
    , m_relaunch(std::move(relaunch))
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    auto* column = new QVBoxLayout(this);

    auto* library = new QGroupBox(QStringLiteral("Library"), this);
    auto* form = new QFormLayout(library);
    auto* location = new QLabel(environment.paths().root(), library);
    location->setObjectName(QStringLiteral("location"));
    location->setTextFormat(Qt::PlainText);
    location->setTextInteractionFlags(Qt::TextSelectableByMouse);
    location->setWordWrap(true);
    // Room for two wrapped lines: a line spacing of 17 pixels gives 17 * 2 + 2 = 36. A long path
    // thus cannot push the rest of the pane down.
    location->setMaximumHeight(location->fontMetrics().lineSpacing() * 2 + 2);
    form->addRow(QStringLiteral("Location"), location);
    // Read once, when the pane is built.
    auto* database = new QLabel(environment.database() ? QStringLiteral("OK") : QStringLiteral("Unavailable"), library);
    database->setObjectName(QStringLiteral("database"));
    form->addRow(QStringLiteral("Database"), database);
    auto* reveal = new QPushButton(QStringLiteral("Show Library in File Manager"), library);
    reveal->setObjectName(QStringLiteral("reveal"));
    connect(reveal, &QPushButton::clicked, this, [this] { FileManagerReveal::reveal(m_environment.paths().root()); });
    auto* revealRow = new QHBoxLayout;
    revealRow->addWidget(reveal);
    revealRow->addStretch();
    form->addRow(revealRow);
    column->addWidget(library);

    auto* backupBox = new QGroupBox(QStringLiteral("Backup"), this);
    auto* backupColumn = new QVBoxLayout(backupBox);
    backupColumn->addWidget(
        secondary(QStringLiteral("A backup is a .zip with your database (translations, "
                                 "highlights, notes, favorites, Studies, conversations), saved "
                                 "images, and a readable Markdown export of your notes and Studies."),
            backupBox));
    auto* row = new QHBoxLayout;
    auto* backUp = new QPushButton(QStringLiteral("Back Up\u2026"), backupBox);
    backUp->setObjectName(QStringLiteral("backUp"));
    connect(backUp, &QPushButton::clicked, this, &DataSettingsView::backup);
    row->addWidget(backUp);
    // In a button's text "&&" shows one ampersand; a single one would mark a shortcut key.
    auto* exportButton = new QPushButton(QStringLiteral("Export Notes && Studies as Markdown\u2026"), backupBox);
    exportButton->setObjectName(QStringLiteral("export"));
    connect(exportButton, &QPushButton::clicked, this, &DataSettingsView::exportMarkdown);
    row->addWidget(exportButton);
    row->addStretch();
    backupColumn->addLayout(row);
    auto* restoreButton = new QPushButton(QStringLiteral("Restore from Backup\u2026"), backupBox);
    restoreButton->setObjectName(QStringLiteral("restore"));
    connect(restoreButton, &QPushButton::clicked, this, &DataSettingsView::restoreFromBackup);
    backupColumn->addWidget(restoreButton, 0, Qt::AlignLeft);
    // The buttons that showRunner() disables together while work runs; revealing the library stays
    // possible meanwhile.
    m_actions = { backUp, exportButton, restoreButton };
    m_progress = new QProgressBar(backupBox);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 1000);
    m_progress->hide();
    backupColumn->addWidget(m_progress);
    m_statusLabel = secondary(QString(), backupBox);
    m_statusLabel->setObjectName(QStringLiteral("status"));
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statusLabel->hide();
    backupColumn->addWidget(m_statusLabel);
    column->addWidget(backupBox);
    column->addStretch();

    BackupRunner& runner = environment.backupRunner();
    // Both signals lead to the same method, which reads the runner's state afresh, so it does not
    // matter which comes first. The connections end with the pane while the work goes on.
    connect(&runner, &BackupRunner::runningChanged, this, &DataSettingsView::showRunner);
    connect(&runner, &BackupRunner::progressChanged, this, &DataSettingsView::showRunner);
    // Work started from an earlier pane may still be running, and this pane has missed its signals
    // so far.
    showRunner();

    // What the start made of a restore staged by the previous run is told here: which library this is.
    if (const auto& report = environment.restoreReport()) {
        setStatus(restoreReportText(*report));
        m_noticeUnseen = true;
    }
}

DataSettingsView::~DataSettingsView() = default;

void DataSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Built with the settings window, but read only once its tab is on screen; later starts have nothing to add.
    if (m_noticeUnseen) {
        // A show event comes again whenever the user returns to the tab; clearing the flag keeps
        // the outcome from being forgotten a second time.
        m_noticeUnseen = false;
        RestoreSwap::forgetOutcome(m_environment.paths());
    }
}

// Waiting passes its message on as it stands, because nothing has failed yet; Kept and Unfinished
// both leave the switch for the failure text.
QString DataSettingsView::restoreReportText(const RestoreSwap::Report& report)
{
    using Outcome = RestoreSwap::Report::Outcome;
    switch (report.outcome) {
    case Outcome::Restored: {
        QString text = report.archive.isEmpty()
            ? QStringLiteral("Restored the backup.")
            : QStringLiteral("Restored the backup \u201C%1\u201D.").arg(report.archive);
        // The archive's name is already in place when this sentence gets its own argument, so a
        // "%1" in that name is not replaced by the folder's name.
        if (!report.aside.isEmpty())
            text += QStringLiteral(" Your previous library is kept in the library folder as %1.")
                        .arg(QFileInfo(report.aside).fileName());
        return text;
    }
    case Outcome::Waiting:
        return report.message;
    case Outcome::Kept:
    case Outcome::Unfinished:
        break;
    }
    return QStringLiteral("Restore failed: ") + report.message;
}

QString DataSettingsView::proposedBackupName() const
{
    // The date is the UTC one: at 23:30 in a zone two hours behind UTC, the name already carries
    // the next day.
    return QStringLiteral("Verdanth Backup %1.zip").arg(m_clock().toUTC().date().toString(Qt::ISODate));
}

void DataSettingsView::setStatus(const QString& text)
{
    m_status = text;
    m_statusLabel->setText(text);
    m_statusLabel->show();
}

// Brings the buttons and the bar in line with the runner, whichever pane started the work. The
// runner clears its kind and signals that before it calls the outcome callback, so the buttons are
// enabled again by the time the status text appears.
void DataSettingsView::showRunner()
{
    const BackupRunner& runner = m_environment.backupRunner();
    const bool running = runner.running().has_value();
    for (QPushButton* button : std::as_const(m_actions))
        button->setEnabled(!running);
    m_progress->setVisible(running);
    if (!running)
        return;
    // The early return above ensures that running() holds a kind here.
    m_progress->setFormat(*runner.running() == BackupRunner::Kind::Backup
            ? QStringLiteral("Backing up\u2026 %p%")
            : QStringLiteral("Checking the backup\u2026 %p%"));
    // The bar counts in thousandths, so it moves more finely than its text: a progress of 0.4567
    // sets 456, which reads as 45%.
    m_progress->setValue(int(runner.progress() * 1000));
}

void DataSettingsView::backup()
{
    const std::optional<QString> target = m_dialogs->backupTarget(this, proposedBackupName());
    // A cancelled dialog, an empty path or an unavailable database ends the action before anything
    // starts.
    if (!target || target->isEmpty() || !m_environment.database())
        return;
    // The work function takes its own copy of the service, since it runs on the worker thread
    // after this method has returned and may outlast the pane.
    const BackupService service(m_environment.database(), m_environment.paths(), m_service);
    const QString name = QFileInfo(*target).fileName();
    QPointer<DataSettingsView> pane(this);
    m_environment.backupRunner().start(
        BackupRunner::Kind::Backup,
        [service, target = *target](const BackupZip::Observer& observer) { return service.backup(target, observer); },
        [pane, name](const Status& made) {
            // Logged first, so that a failure leaves a trace even when the pane is gone.
            if (!made)
                AppLog::error(QStringLiteral("Backup: ") + made.error().message);
            // This runs on the main thread, where widgets are destroyed too, so the pane cannot
            // vanish between this check and its use.
            if (!pane)
                return;
            pane->setStatus(made ? QStringLiteral("Backup saved to %1.").arg(name)
                                 : QStringLiteral("Backup failed: ") + made.error().message);
        });
}

void DataSettingsView::exportMarkdown()
{
    const std::optional<QString> folder = m_dialogs->exportFolder(this);
    if (!folder || folder->isEmpty() || !m_environment.database())
        return;
    const MarkdownExport exporter(m_environment.database());
    // The file names are fixed, so a second export into the same folder replaces the first.
    Status written = writeUtf8Atomically(QDir(*folder).filePath(QStringLiteral("Verdanth Notes.md")), exporter.notes());
    // The Studies are read and written only after the notes were saved. Each file is replaced
    // whole, but not the two as a pair: if this one fails, the new notes stay and the status
    // reports the failure.
    if (written)
        written
            = writeUtf8Atomically(QDir(*folder).filePath(QStringLiteral("Verdanth Studies.md")), exporter.studies());
    if (written)
        setStatus(QStringLiteral("Exported notes and Studies to %1.").arg(QFileInfo(*folder).fileName()));
    else
        setStatus(QStringLiteral("Export failed: ") + written.error().message);
}

void DataSettingsView::restoreFromBackup()
{
    const std::optional<QString> archive = m_dialogs->backupToRestore(this);
    if (!archive || archive->isEmpty())
        return;
    // Asked after the archive is chosen and before any work begins, so declining leaves the
    // library untouched.
    if (!m_dialogs->confirmRestore(this))
        return;
    restore(*archive);
}

// Starts the restore without asking anything, so the caller must have the user's consent. The work
// only checks and stages the backup; the library itself is swapped at the next start.
void DataSettingsView::restore(const QString& archive)
{
    if (!m_environment.database())
        return;
    const BackupService service(m_environment.database(), m_environment.paths(), m_service);
    QPointer<DataSettingsView> pane(this);
    m_environment.backupRunner().start(
        BackupRunner::Kind::Restore,
        [service, archive](const BackupZip::Observer& observer) { return service.restore(archive, observer); },
        [pane, relaunch = m_relaunch](const Status& staged) {
            if (!staged) {
                AppLog::error(QStringLiteral("Restore: ") + staged.error().message);
                if (pane)
                    pane->setStatus(QStringLiteral("Restore failed: ") + staged.error().message);
                return;
            }
            // Called through a copy of the function, so the relaunch happens even if the pane was
            // closed meanwhile. No success text is set here: the next start's report gives it.
            if (relaunch)
                relaunch();
        });
}
