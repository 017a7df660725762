// The updater's waits, each step on its own for a 100 MB release: the download over the loopback server, size and
// SHA-256, the Ed25519 signature, and the unpacking with validation; then the library backup taken after "Restart
// Now" (both real Bibles), which the user waits for before the application quits.
#include "BackupLibrary.h"
#include "BenchMain.h"
#include "Core/Backup/BackupZip.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Update/InstallLock.h"
#include "Core/Update/ReleaseInfo.h"
#include "Core/Update/UpdateBackup.h"
#include "Core/Update/UpdateHttp.h"
#include "Core/Update/UpdateIntegrity.h"
#include "Core/Update/UpdateStager.h"
#include "ReleaseFixture.h"
#include "Support/LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Compiled in as an absolute prefix by the build, so the test Bibles are found whatever the
// working directory is.
const QString kShared = QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata");
const QString kId = QStringLiteral("org.verdanth.Verdanth");
constexpr int kFiles = 20;
// Twenty files of 5,000,000 bytes make the 100 MB. The size must stay a multiple of four, because
// the random fill below writes whole 32-bit words: 5,000,000 / 4 = 1,250,000 of them.
constexpr qint64 kFileBytes = 5 * 1000 * 1000;

// A signed release of 100 MB (stored entries of random bytes, as a build's binaries barely compress), built once.
struct Release
{
    // Declared first because the default value of the archive path reads it; members are
    // initialised in this order. The key pair likewise exists before the constructor body signs
    // with it.
    QTemporaryDir dir;
    QString archive = dir.filePath(QStringLiteral("Verdanth-1.5-30.zip"));
    QByteArray archiveBytes;
    ReleaseFixture::KeyPair key = ReleaseFixture::KeyPair::generate();
    LinuxRelease release;

    static Release& shared()
    {
        // Made on the first call and kept until the process ends. The benchmarks call this before
        // their timing loops, so the cost of making 100 MB never lands in a measurement.
        static Release made;
        return made;
    }

private:
    Release()
    {
        const QString tree = dir.filePath(QStringLiteral("tree"));
        QDir().mkpath(tree + QStringLiteral("/bin"));
        QFile info(tree + QLatin1Char('/') + QLatin1String(ReleaseInfo::kFileName));
        info.open(QIODevice::WriteOnly);
        info.write(ReleaseInfo { kId, QStringLiteral("1.5"), QStringLiteral("30") }.toJson());
        // Closed by hand so that the buffered JSON is on disk before the tree is zipped; the part
        // files get the same from their destructor at the end of each round.
        info.close();
        QByteArray block(kFileBytes, Qt::Uninitialized);
        for (int i = 0; i < kFiles; ++i) {
            // Each part gets fresh random bytes in the same buffer. This also overwrites all of
            // the uninitialised block before it is first written out.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            QFile file(tree + QStringLiteral("/bin/part-%1").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(block);
        }
        if (!BackupZip::write({ BackupZip::Source { tree, QStringLiteral("Verdanth-1.5") } }, archive))
            std::abort();
        QFile file(archive);
        file.open(QIODevice::ReadOnly);
        archiveBytes = file.readAll();
        // Version 1.5 and build 30 repeat what the info file in the tree says, and the unpacking
        // benchmark validates against the same pair, so the three places must change together.
        release = ReleaseFixture::release(archiveBytes, QUrl(), QStringLiteral("1.5"), 30, key.secretKey);
    }
};

// The server answers on a thread of its own, so the download on this thread measures the client alone.
struct ServerThread
{
    QThread thread;
    // Has no parent, since Qt does not move an object with a parent to another thread. The
    // connection to finished below deletes it instead.
    LoopbackHttpServer* server = new LoopbackHttpServer;

    ServerThread()
    {
        server->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, server, &QObject::deleteLater);
        thread.start();
    }
    ~ServerThread()
    {
        // A QThread must not be destroyed while it runs, so the destructor asks the event loop to
        // end and then waits. The deferred deletion of the server is carried out as the thread
        // finishes.
        thread.quit();
        thread.wait();
    }
};

void setBytes(benchmark::State& state)
{
    // The library divides this total by the elapsed time to give a rate: three iterations over the
    // 100 MB archive count as about 300 MB.
    state.SetBytesProcessed(state.iterations() * Release::shared().release.file.size);
}

void BM_UpdateDownload(benchmark::State& state)
{
    Release& release = Release::shared();
    ServerThread server;
    // The route is added on the server's own thread. The blocking call returns only once that is
    // done, so the first download finds the route and the references captured by the lambda are
    // still alive.
    QMetaObject::invokeMethod(
        server.server,
        [&] { server.server->route("/dl/Verdanth-1.5-30.zip", LoopbackHttpServer::Response::file(release.archive)); },
        Qt::BlockingQueuedConnection);
    QTemporaryDir out;
    // Every iteration downloads to this same path, so from the second one on a finished file from
    // the round before is already there.
    const QString target = out.filePath(QStringLiteral("update.zip"));
    for (auto _ : state) {
        const Status done = UpdateHttp::download(server.server->url(QStringLiteral("/dl/Verdanth-1.5-30.zip")), target,
            QStringLiteral("bench"), release.release.file.size);
        if (!done)
            state.SkipWithError(done.error().message.toUtf8().constData());
    }
    setBytes(state);
}
// The count is fixed because one pass over 100 MB is long enough to time, and the library would
// otherwise choose the number of rounds itself.
BENCHMARK(BM_UpdateDownload)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpdateVerifySizeAndDigest(benchmark::State& state)
{
    Release& release = Release::shared();
    for (auto _ : state) {
        if (!UpdateIntegrity::verify(release.archive, release.release.file))
            state.SkipWithError("verification failed");
    }
    setBytes(state);
}
BENCHMARK(BM_UpdateVerifySizeAndDigest)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpdateVerifySignature(benchmark::State& state)
{
    Release& release = Release::shared();
    for (auto _ : state) {
        // The fixture signed the archive with the secret half of this same pair, so a refusal
        // means that signing and checking disagree, not that the key is unknown.
        if (!UpdateIntegrity::signatureValid(release.archive, release.release.file.signature, release.key.publicKey))
            state.SkipWithError("signature refused");
    }
    setBytes(state);
}
BENCHMARK(BM_UpdateVerifySignature)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpdateUnpackAndValidate(benchmark::State& state)
{
    Release& release = Release::shared();
    QTemporaryDir out;
    const QString app = out.filePath(QStringLiteral("app"));
    for (auto _ : state) {
        // Validation runs only when the unpacking succeeded, and the time covers both. The folder
        // is not emptied between rounds, so the second and third unpack over what the first left
        // there.
        if (!UpdateStager::unzip(release.archive, app) || !UpdateStager::validate(app, kId, QStringLiteral("1.5"), 30))
            state.SkipWithError("unpacking failed");
    }
    setBytes(state);
}
BENCHMARK(BM_UpdateUnpackAndValidate)->Unit(benchmark::kMillisecond)->Iterations(3);

// Both real Bibles, as the library the backup copies.
struct Library
{
    QTemporaryDir dir;
    // Built from the temporary folder above it, so the order of these members matters. On
    // destruction the database pointer goes first and the folder last.
    AppPaths paths { dir.filePath(QStringLiteral("data")) };
    std::shared_ptr<AppDatabase> database;

    static Library& shared()
    {
        static Library made;
        return made;
    }

private:
    Library()
    {
        // Opening and importing happen once, outside the timed loop; a failure ends the process,
        // as there would be no library to back up.
        auto opened = AppDatabase::open(paths);
        if (!opened)
            std::abort();
        database = *opened;
        if (!BackupLibrary::importBibles(database, paths,
                { kShared + QStringLiteral("/epub/ebible/eng-kjv.epub"),
                    kShared + QStringLiteral("/epub/gutenberg/pg10-images-3.epub") }))
            std::abort();
    }
};

void BM_UpdateBackupBeforeInstall(benchmark::State& state)
{
    Library& library = Library::shared();
    for (auto _ : state) {
        const auto backup = UpdateInstaller::backupDatabase(
            library.database->writer(), library.paths.updatesDir(), QStringLiteral("1.4"), QStringLiteral("27"));
        if (!backup)
            state.SkipWithError(backup.error().message.toUtf8().constData());
    }
    // Reports the size of the live database file, not of the backup, in units of a million bytes,
    // so that the time can be read against the amount copied.
    state.counters["MB"] = double(QFileInfo(library.paths.databaseFile()).size()) / 1e6;
}
BENCHMARK(BM_UpdateBackupBeforeInstall)->Unit(benchmark::kMillisecond)->Iterations(5);

// What every start pays to learn whether an install is under way: usually the lock file does not exist, else
// nobody holds it.
void BM_UpdateStartLooksForAnInstall(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString updates = dir.filePath(QStringLiteral("updates"));
    QDir().mkpath(updates);
    // Argument 0 leaves the folder empty; argument 1 creates an empty lock file. The QFile closes
    // at the end of this block, so the file exists during the loop but nothing here holds it.
    if (state.range(0) == 1) {
        QFile lock(dir.filePath(QStringLiteral("updates/install.lock")));
        lock.open(QIODevice::WriteOnly);
    }
    for (auto _ : state) {
        if (UpdateInstaller::installUnderWay(updates))
            state.SkipWithError("the lock is held");
    }
}
BENCHMARK(BM_UpdateStartLooksForAnInstall)->ArgName("lockFile")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, true);
}
