#include "Features/Environment/AppEnvironment.h"

#include "Core/Backup/BackupService.h"
#include "Core/ClaudeBridge/ClaudeCLI.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/LaunchTrace.h"
#include "Features/Annotations/ViewerNotePreview.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Reader/ReaderWebPage.h"

#include <QDir>

#include <future>
#include <mutex>

namespace {

// The part of building an environment that touches only files and the database, in its order.
struct OpenedLibrary
{
    QString root;
    std::optional<RestoreSwap::Report> restoreReport;
    Result<std::shared_ptr<AppDatabase>> database = fail(QString());
};

OpenedLibrary openLibrary(const AppPaths& paths)
{
    OpenedLibrary opened;
    opened.root = paths.root();
    // A restore staged by the previous run replaces the library now, before anything has it open; one that a
    // crash interrupted is finished or undone.
    opened.restoreReport = RestoreSwap(paths, BackupService::Environment()).run();
    // A swap that can neither finish nor undo leaves no whole library: opening one would make a new empty database,
    // and the sweep of stored copies that follows would take the previous library's. Nothing here touches the
    // data root then; the user reads what happened and where the files are.
    if (opened.restoreReport && opened.restoreReport->outcome == RestoreSwap::Report::Outcome::Unfinished) {
        opened.database = fail(opened.restoreReport->message);
        return opened;
    }
    // What a backup, restore or download killed part-way left behind; work another process still runs stays.
    BackupService::removeAbandonedWork(paths, QDir::tempPath());
    ImportCenter::removeAbandonedDownloads(QDir::tempPath());
    opened.database = AppDatabase::open(paths);
    return opened;
}

std::mutex g_openingLock;
std::future<OpenedLibrary> g_opening;

// The background opening for this data root, waited for; none when none was started for it.
std::optional<OpenedLibrary> takeOpening(const AppPaths& paths)
{
    std::future<OpenedLibrary> opening;
    {
        const std::lock_guard lock(g_openingLock);
        opening = std::move(g_opening);
    }
    if (!opening.valid())
        return std::nullopt;
    OpenedLibrary opened = opening.get();
    if (opened.root != paths.root())
        return std::nullopt;
    return opened;
}

} // namespace

void AppEnvironment::openInBackground(const AppPaths& paths)
{
    const std::lock_guard lock(g_openingLock);
    if (!g_opening.valid())
        g_opening = std::async(std::launch::async, [paths] { return openLibrary(paths); });
}

AppEnvironment& AppEnvironment::shared()
{
    // Destroyed at exit, after the application object: the import center then waits for its workers.
    static AppEnvironment environment(AppPaths::shared());
    return environment;
}

AppEnvironment::AppEnvironment(const AppPaths& paths, ImportCenter::ImportWork importWork, QObject* parent)
    : QObject(parent)
    , m_paths(paths)
{
    std::optional<OpenedLibrary> library = takeOpening(m_paths);
    if (!library)
        library = openLibrary(m_paths);
    m_restoreReport = std::move(library->restoreReport);
    if (auto problem = restoreProblem())
        AppLog::error(QStringLiteral("Restore: ") + *problem);
    auto& opened = library->database;
    if (opened) {
        m_database = std::move(opened).value();
        AppLog::info(QStringLiteral("Opened library at ") + m_paths.databaseFile());
        EPUBImporter::removeAbandonedCopies(m_paths, m_database);
    } else {
        m_startupError = opened.error().message;
        AppLog::error(QStringLiteral("Failed to open library database: ") + *m_startupError);
    }
    m_readerSettings = std::make_unique<ReaderSettingsStore>(m_database);
    if (m_database)
        m_importCenter = std::make_unique<ImportCenter>(m_database, m_paths, std::move(importWork));
    ClaudeSettingsStore::Options claude;
    claude.waitForLaunch = true;
    m_claudeSettings = std::make_unique<ClaudeSettingsStore>(m_database, std::move(claude));
    Main::mark(QStringLiteral("environment ready"));
}

AppEnvironment::~AppEnvironment() = default;

std::optional<QString> AppEnvironment::restoreProblem() const
{
    if (!m_restoreReport || m_restoreReport->outcome == RestoreSwap::Report::Outcome::Restored)
        return std::nullopt;
    return m_restoreReport->message;
}

std::unique_ptr<ReaderPage> AppEnvironment::makeReaderPage()
{
    if (m_preparedReaderPage)
        return std::move(m_preparedReaderPage);
    if (m_readerPageFactory)
        return m_readerPageFactory();
    return std::make_unique<ReaderWebPage>();
}

void AppEnvironment::prepareReaderPage()
{
    if (!m_preparedReaderPage)
        m_preparedReaderPage = makeReaderPage();
}

std::unique_ptr<NotePreview> AppEnvironment::makeNotePreview() const
{
    if (m_notePreviewFactory)
        return m_notePreviewFactory();
    return std::make_unique<ViewerNotePreview>();
}

void AppEnvironment::beginQuit()
{
    m_backupRunner.cancel();
    if (m_importCenter)
        m_importCenter->cancelAll();
    // A look-up for the assistant's tool still in the login shell would hold up the quit until it ends.
    ClaudeCLI::endRunningShells();
}

void AppEnvironment::prepareToQuit()
{
    // A page no window took goes while the web engine is still there.
    m_preparedReaderPage.reset();
    // A backup stopped here leaves no partial archive; a restore stopped before it was staged changes nothing.
    m_backupRunner.stopAndWait();
    // Stores that keep changes in memory flush here, while the database is still in use.
    if (m_importCenter)
        m_importCenter->cancelAllAndWait();
}
