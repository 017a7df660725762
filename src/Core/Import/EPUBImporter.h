#pragma once

#include "Core/Scripture/ImportReport.h"
#include "Core/Store/VersionRecord.h"
#include "Core/Support/AppPaths.h"
#include "Core/Support/BundleResources.h"
#include "Core/Support/Result.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AppDatabase;
class Canon;
class EPUBPackage;
class ImportReservations;
class ParsedBookFeed;
struct CompanionSection;
struct ParsedVersion;

// Turns one EPUB file into an installed version: hashes it and refuses a duplicate, parses it as a Bible (or,
// failing that, as a companion edition), keeps a copy under epubs/ and saves everything in one transaction.
// Holds no state between calls; copies may import side by side. Runs on the caller's thread (never the main
// thread in the application) and parses the books on worker threads.
class EPUBImporter
{
public:
    // The caller's overrides; an absent member takes its default from the file.
    struct Options
    {
        std::optional<QString> versionId;
        std::optional<QString> title;
        std::optional<QString> abbrev;
        std::optional<QString> source;
        std::optional<QString> sourceId;
        std::optional<QString> license;
        std::optional<QString> versificationScheme;
        bool allowDuplicate = false;
    };

    struct Imported
    {
        VersionRecord version;
        ImportReport report;
    };

    // A fraction from 0 to 1 and a short text; called from worker threads.
    using Progress = std::function<void(double fraction, const QString& text)>;

    EPUBImporter(std::shared_ptr<AppDatabase> database, AppPaths paths, const Canon& canon,
        QString resourcesDirectory = BundleResources::directory());

    // Fails with the first error met; `cancelled` turning true stops the import before anything is written.
    Result<Imported> importEPUB(const QString& filePath, const Options& options, const Progress& progress = {},
        const std::atomic_bool* cancelled = nullptr) const;
    // Imports the version's stored copy again under the same id with the record's own values.
    Result<Imported> reimport(
        const VersionRecord& version, const Progress& progress = {}, const std::atomic_bool* cancelled = nullptr) const;
    // The same from another file, such as the one first imported, when the stored copy is gone.
    Result<Imported> reimport(const VersionRecord& version, const QString& filePath, const Progress& progress = {},
        const std::atomic_bool* cancelled = nullptr) const;

    // Removes what imports of a killed process left in the epubs folder: staged copies, and stored copies that no
    // version names. Files of imports still running in this or another process stay. Called once at start-up.
    static void removeAbandonedCopies(const AppPaths& paths, const std::shared_ptr<AppDatabase>& database);

    // The points of the save at which a process may die: the copy written beside its final name, the copy under
    // its final name, the rows written but not committed, the rows committed, and the copy let go.
    // A test installs a hook that stops its child process at one of them; without one nothing happens.
    using SaveStepHook = void (*)(const char* step);
    static void setSaveStepHook(SaveStepHook hook);

    static constexpr int kParserVersion = 1;
    // The code of the error an import fails with when its file is installed already.
    static constexpr int kDuplicateError = 1001;

private:
    struct Source;

    // The version id (held against other running imports) and the staged copy of the file under it.
    Result<QString> chooseId(
        Source& source, const Options& options, const QString& packageTitle, const std::atomic_bool* cancelled) const;
    // Chooses the id and saves the books as the feed hands them over, in one transaction that commits only once the
    // feed has ended with the whole version.
    Result<Imported> saveBible(Source& source, const EPUBPackage& package, ParsedBookFeed& feed, const QString& scheme,
        const Options& options, const std::atomic_bool* cancelled) const;
    // Puts the staged copy in place, runs the save in one transaction that is rolled back when `cancelled` is true
    // before it commits, then lets the copy go: a version row is never committed without its file.
    Status store(Source& source, const std::atomic_bool* cancelled, const std::function<Status()>& save) const;
    Result<Imported> saveCompanion(Source& source, const EPUBPackage& package, const QList<CompanionSection>& sections,
        const Options& options, const Progress& progress, const std::atomic_bool* cancelled) const;

    std::shared_ptr<AppDatabase> m_database;
    AppPaths m_paths;
    const Canon* m_canon;
    QString m_resources;
    std::shared_ptr<ImportReservations> m_reservations;
};
