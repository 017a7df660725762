/*
 * Builds a library in a temporary folder, lets the bench fill it through an importer and leaves
 * the closing to BenchRun::end(), so callers must not delete what they get. They must check ready
 * first: when opening fails, database and settings stay null.
 */
#include "BenchLibrary.h"

#include "BenchMain.h"

#include "Core/Canon/Canon.h"

#include <cstdio>

BenchLibrary* BenchLibrary::make(const std::function<bool(const EPUBImporter&)>& fill)
{
    auto* lib = new BenchLibrary;
    // Registered before anything is opened, so the early return below is cleaned up too.
    BenchRun::removeAtEnd(lib->dir.path());
    // Closed before the application object goes; its folder with it.
    BenchRun::atEnd([lib] { delete lib; });
    const AppPaths paths(lib->dir.filePath(QStringLiteral("lib")));
    auto database = AppDatabase::open(paths);
    if (!database)
        return lib;
    lib->database = *database;
    // The importer keeps a reference to the canon.
    const EPUBImporter importer(
        lib->database, paths, Canon::shared(), QStringLiteral(VERDANTH_BENCH_SOURCE_DIR "/resources"));
    lib->ready = fill(importer);
    lib->settings = std::make_unique<ReaderSettingsStore>(lib->database);
    return lib;
}

bool BenchLibrary::import(const EPUBImporter& importer, const QString& path, const EPUBImporter::Options& options)
{
    auto imported = importer.importEPUB(path, options);
    if (!imported)
        std::fprintf(stderr, "import failed: %s\n", imported.error().message.toUtf8().constData());
    return imported.ok();
}
