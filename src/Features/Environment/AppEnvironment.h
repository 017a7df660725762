#pragma once

#include "Core/Backup/RestoreSwap.h"
#include "Core/Support/AppPaths.h"
#include "Features/Library/Catalog.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Settings/BackupRunner.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class AppDatabase;
class ClaudeSettingsStore;
class NotePreview;
class ReaderPage;
class ReaderSettingsStore;

// The object graph every window shares: the data root, the library (or why it did not open) and the
// application-wide stores. Main thread only.
class AppEnvironment : public QObject
{
    Q_OBJECT
public:
    // The process's environment over AppPaths::shared(), built on first use and never replaced.
    static AppEnvironment& shared();
    // Starts the file work of building an environment over paths (the restore the last run staged, removing what
    // killed runs left, opening the database) on a worker thread; the next environment built over the same data
    // root takes its result instead of doing it again. At launch this overlaps the web engine's start, which
    // mostly waits for its helper processes. Nothing else may open the library in between.
    static void openInBackground(const AppPaths& paths);

    // Opens the library and builds the stores; a library that does not open is logged, not fatal.
    // `importWork` replaces the EPUB importer of the import center, for tests.
    explicit AppEnvironment(const AppPaths& paths, ImportCenter::ImportWork importWork = {}, QObject* parent = nullptr);
    ~AppEnvironment() override;

    // The last step of a run, after the event loop has returned and before any static object is destroyed:
    // stores with unsaved changes write them, then running imports are cancelled and waited for, so no worker
    // outlives the run. Safe to call more than once.
    // Stops running imports at their next check without waiting for them.
    void beginQuit();
    void prepareToQuit();

    const AppPaths& paths() const { return m_paths; }
    // Exactly one of database and startupError is present.
    const std::shared_ptr<AppDatabase>& database() const { return m_database; }
    const std::optional<QString>& startupError() const { return m_startupError; }
    // What became of a restore that the previous run staged or left half done, when there was one.
    const std::optional<RestoreSwap::Report>& restoreReport() const { return m_restoreReport; }
    // Why that restore did not replace the library, in the user's words.
    std::optional<QString> restoreProblem() const;
    ReaderSettingsStore& readerSettings() const { return *m_readerSettings; }
    // Present exactly when the database is.
    ImportCenter* importCenter() const { return m_importCenter.get(); }
    ClaudeSettingsStore& claudeSettings() const { return *m_claudeSettings; }
    // The backup or restore running in the background, one at a time.
    BackupRunner& backupRunner() { return m_backupRunner; }
    // The translations the windows offer: the bundled catalogue unless a test gives another.
    const Catalog& catalog() const { return m_catalog ? *m_catalog : Catalog::bundled(); }
    void setCatalog(Catalog catalog) { m_catalog = std::move(catalog); }

    // Makes the page of each window's reader: the web engine page unless a test gives another.
    using ReaderPageFactory = std::function<std::unique_ptr<ReaderPage>()>;
    std::unique_ptr<ReaderPage> makeReaderPage();
    void setReaderPageFactory(ReaderPageFactory factory) { m_readerPageFactory = std::move(factory); }
    // Makes the next window's reader page now, so that it loads while the rest of the window is built; that
    // window takes it from makeReaderPage().
    void prepareReaderPage();
    // Whether a page made by prepareReaderPage() waits for its window.
    bool hasPreparedReaderPage() const { return m_preparedReaderPage != nullptr; }
    // Makes the preview of each note editor: a Markdown viewer page unless a test gives another.
    using NotePreviewFactory = std::function<std::unique_ptr<NotePreview>()>;
    std::unique_ptr<NotePreview> makeNotePreview() const;
    void setNotePreviewFactory(NotePreviewFactory factory) { m_notePreviewFactory = std::move(factory); }

private:
    AppPaths m_paths;
    std::shared_ptr<AppDatabase> m_database;
    std::optional<QString> m_startupError;
    std::optional<RestoreSwap::Report> m_restoreReport;
    std::unique_ptr<ReaderSettingsStore> m_readerSettings;
    std::unique_ptr<ImportCenter> m_importCenter;
    std::unique_ptr<ClaudeSettingsStore> m_claudeSettings;
    BackupRunner m_backupRunner;
    std::optional<Catalog> m_catalog;
    ReaderPageFactory m_readerPageFactory;
    std::unique_ptr<ReaderPage> m_preparedReaderPage;
    NotePreviewFactory m_notePreviewFactory;
};
