// A child importer that dies by SIGKILL, as a user's kill -9 or a power cut would end it, when the save reaches the
// step named on its command line. ImportKillTest starts it once per step.
//
// import_kill_child <data root> <resources folder> <epub> <step> [<version id>]
#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

const char* stopAt = nullptr;

void stopHere(const char* step)
{
    if (std::strcmp(step, stopAt) == 0)
        std::raise(SIGKILL);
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
    auto database = AppDatabase::open(paths);
    if (!database) {
        std::fputs(qPrintable(database.error().message), stderr);
        return 2;
    }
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
