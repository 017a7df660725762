// A child importer that dies by SIGKILL, as a user's kill -9 or a power cut would end it, when the save reaches the
// step named on its command line, or in the middle of writing the library file itself: "mid-checkpoint" while the
// write-ahead log is copied into it, "mid-commit" once it has taken some of the new pages. ImportKillTest starts it
// once per step. Like the headless import, it is the library's only user and saves with direct bulk writes.
//
// import_kill_child <data root> <resources folder> <epub> <step> [<version id>]
#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"

#include <QCoreApplication>
#include <QFile>

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

const char* stopAt = nullptr;
// Writes to the library file still allowed before the child dies; negative while not counting.
std::atomic<int> writesLeft = -1;
constexpr int kWritesBeforeDeath = 2;

void stopHere(const char* step)
{
    if (std::strcmp(step, stopAt) == 0)
        std::raise(SIGKILL);
    // Leaving the write-ahead log for the save first copies the log into the file, then the commit writes the new
    // pages.
    if ((std::strcmp(stopAt, "mid-checkpoint") == 0 && std::strcmp(step, "staged") == 0)
        || (std::strcmp(stopAt, "mid-commit") == 0 && std::strcmp(step, "rows-written") == 0))
        writesLeft = kWritesBeforeDeath;
}

// A file system shim over SQLite's own that counts the writes to main database files.
sqlite3_vfs* base = nullptr;
sqlite3_vfs shim;
sqlite3_io_methods methods;

struct ShimFile
{
    sqlite3_file file;
    bool mainDatabase;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

ShimFile* shimOf(sqlite3_file* file)
{
    return reinterpret_cast<ShimFile*>(file);
}

int shimWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    ShimFile* shimFile = shimOf(file);
    if (shimFile->mainDatabase && writesLeft >= 0 && writesLeft-- == 0)
        std::raise(SIGKILL);
    return shimFile->real()->pMethods->xWrite(shimFile->real(), data, amount, offset);
}

int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    ShimFile* shimFile = shimOf(file);
    shimFile->file.pMethods = nullptr;
    const int rc = base->xOpen(base, name, shimFile->real(), flags, outFlags);
    if (rc != SQLITE_OK || !shimFile->real()->pMethods)
        return rc;
    const sqlite3_io_methods* real = shimFile->real()->pMethods;
    methods = *real;
    // Every method but the write goes straight to the real file.
    methods.xClose = [](sqlite3_file* f) { return shimOf(f)->real()->pMethods->xClose(shimOf(f)->real()); };
    methods.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
        return shimOf(f)->real()->pMethods->xRead(shimOf(f)->real(), data, amount, offset);
    };
    methods.xWrite = shimWrite;
    methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
        return shimOf(f)->real()->pMethods->xTruncate(shimOf(f)->real(), size);
    };
    methods.xSync
        = [](sqlite3_file* f, int flags) { return shimOf(f)->real()->pMethods->xSync(shimOf(f)->real(), flags); };
    methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
        return shimOf(f)->real()->pMethods->xFileSize(shimOf(f)->real(), size);
    };
    methods.xLock
        = [](sqlite3_file* f, int lock) { return shimOf(f)->real()->pMethods->xLock(shimOf(f)->real(), lock); };
    methods.xUnlock
        = [](sqlite3_file* f, int lock) { return shimOf(f)->real()->pMethods->xUnlock(shimOf(f)->real(), lock); };
    methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
        return shimOf(f)->real()->pMethods->xCheckReservedLock(shimOf(f)->real(), out);
    };
    methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return shimOf(f)->real()->pMethods->xFileControl(shimOf(f)->real(), op, arg);
    };
    methods.xSectorSize = [](sqlite3_file* f) { return shimOf(f)->real()->pMethods->xSectorSize(shimOf(f)->real()); };
    methods.xDeviceCharacteristics
        = [](sqlite3_file* f) { return shimOf(f)->real()->pMethods->xDeviceCharacteristics(shimOf(f)->real()); };
    methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return shimOf(f)->real()->pMethods->xShmMap(shimOf(f)->real(), page, size, extend, out);
    };
    methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
        return shimOf(f)->real()->pMethods->xShmLock(shimOf(f)->real(), offset, n, flags);
    };
    methods.xShmBarrier = [](sqlite3_file* f) { shimOf(f)->real()->pMethods->xShmBarrier(shimOf(f)->real()); };
    methods.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
        return shimOf(f)->real()->pMethods->xShmUnmap(shimOf(f)->real(), deleteFlag);
    };
    methods.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
        return shimOf(f)->real()->pMethods->xFetch(shimOf(f)->real(), offset, amount, out);
    };
    methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
        return shimOf(f)->real()->pMethods->xUnfetch(shimOf(f)->real(), offset, page);
    };
    shimFile->mainDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    shimFile->file.pMethods = &methods;
    return rc;
}

void installShim()
{
    base = sqlite3_vfs_find(nullptr);
    shim = *base;
    shim.zName = "import-kill-shim";
    shim.szOsFile = int(sizeof(ShimFile)) + base->szOsFile;
    shim.xOpen = shimOpen;
    sqlite3_vfs_register(&shim, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fputs("usage: import_kill_child ROOT RESOURCES EPUB STEP [VERSION-ID]\n", stderr);
        return 2;
    }
    const AppPaths paths(QFile::decodeName(argv[1]));
    const QString resources = QFile::decodeName(argv[2]);
    stopAt = argv[4];
    installShim();
    auto database = AppDatabase::open(paths);
    if (!database) {
        std::fputs(qPrintable(database.error().message), stderr);
        return 2;
    }
    (*database)->writer().allowDirectBulkWrites(true);
    const Canon canon = Canon::loadOrEmpty(resources);
    EPUBImporter::Options options;
    if (argc > 5) {
        options.versionId = QString::fromUtf8(argv[5]);
        options.allowDuplicate = true;
    }
    EPUBImporter::setSaveStepHook(stopHere);
    auto imported = EPUBImporter(*database, paths, canon, resources).importEPUB(QFile::decodeName(argv[3]), options);
    if (!imported) {
        std::fputs(qPrintable(imported.error().message), stderr);
        return 1;
    }
    // Every step was passed without dying: the step named is not one of the save's.
    return 3;
}
