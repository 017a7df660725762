/*
 * Makes a signed release from a finished build. make() checks its options and the key, then
 * installs the tree, archives it, signs and hashes the archive and prepares the feed, with tree
 * and archive kept in a temporary folder. Only then are these two renamed into place and the feed
 * committed, so a return before that point leaves nothing under the final names. signFile() and
 * feed() supply the signature and the JSON.
 */
#include "ReleaseTool/ReleaseBuilder.h"

#include "Core/Backup/BackupZip.h"
#include "Core/Support/AppLog.h"
#include "Core/Update/UpdateIntegrity.h"
#include "Core/Update/UpdateVersion.h"
#include "ReleaseTool/ReleaseKey.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <optional>

#include <sodium.h>

#ifndef VERDANTH_VERSION
#define VERDANTH_VERSION "0"
#endif

Result<QByteArray> ReleaseBuilder::signFile(const QString& path, const QByteArray& secretKey)
{
    // sodium_init() returns 1 when it has already run, so only a negative result is a failure. The
    // size check matters because crypto_sign_detached() takes no key length and would read past a
    // short key.
    if (sodium_init() < 0 || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return fail(QStringLiteral("The signing key is unusable."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    const uchar* data = file.map(0, file.size());
    if (!data)
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // crypto_sign_detached() fills the whole fixed length, so the buffer needs no clearing and the
    // length output can be null.
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, data,
        (unsigned long long)file.size(), reinterpret_cast<const unsigned char*>(secretKey.constData()));
    file.unmap(const_cast<uchar*>(data));
    return signature;
}

namespace {

// The folders of `path` that did not exist yet, made now; removed again (when still empty) on failure.
class MadeFolders
{
public:
    bool make(const QString& path)
    {
        // With only /a present, /a/b/c records /a/b and then /a/b/c. The list is filled before
        // mkpath() runs, so folders from a partly failed attempt are removed as well.
        for (QString folder = path; !QFileInfo::exists(folder); folder = QFileInfo(folder).absolutePath())
            m_made.prepend(folder);
        return QDir().mkpath(path);
    }
    void keep() { m_made.clear(); }
    ~MadeFolders()
    {
        // Innermost first, because rmdir() refuses a folder that still holds another.
        for (auto folder = m_made.crbegin(); folder != m_made.crend(); ++folder)
            QDir().rmdir(*folder);
    }

private:
    QStringList m_made;
};

} // namespace

Result<ReleaseBuilder::Release> ReleaseBuilder::make(const Options& options)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    if (!number.match(options.build).hasMatch())
        return fail(QStringLiteral("The build number must be a whole number (%1).").arg(options.build));
    const QString version = options.version.isEmpty() ? QStringLiteral(VERDANTH_VERSION) : options.version;
    if (!UpdateVersion::parts(version))
        return fail(QStringLiteral("The version must be dotted numbers (%1).").arg(version));
    const Result<QByteArray> secretKey = ReleaseKey::readSecret(options.secretKeyFile);
    if (!secretKey)
        return fail(secretKey.error());
    // Relative folders are taken from the working folder here, once: cmake and the archive writer would each
    // resolve them against a folder of their own.
    const QString buildDir = QDir::cleanPath(QFileInfo(options.buildDir).absoluteFilePath());
    const QString outputDir = QDir::cleanPath(QFileInfo(options.outputDir).absoluteFilePath());
    if (const Status matches = ReleaseKey::checkMatchesBuild(*secretKey, buildDir, options.allowOtherKey); !matches)
        return fail(matches.error());

    // Version 1.2 and build 34 give the folder Verdanth-1.2-34 and the archive
    // Verdanth-1.2-34.zip.
    const QString name = QStringLiteral("Verdanth-%1-%2").arg(version, options.build);
    const QString tree = outputDir + QLatin1Char('/') + name;
    const QString archive = tree + QStringLiteral(".zip");
    if (QFileInfo::exists(tree) || QFileInfo::exists(archive))
        return fail(QStringLiteral("%1 already exists.").arg(QFileInfo::exists(tree) ? tree : archive));
    // Declared before the work folder and so destroyed after it: a newly made output folder is
    // empty again by the time its removal is tried.
    MadeFolders made;
    if (!made.make(outputDir))
        return fail(QStringLiteral("Could not create %1.").arg(outputDir));
    // Placed inside the output folder so that the final renames stay on one filesystem and copy
    // nothing.
    QTemporaryDir work(outputDir + QStringLiteral("/.") + name + QStringLiteral("-XXXXXX"));
    if (!work.isValid())
        return fail(QStringLiteral("Could not create a folder in %1: %2").arg(outputDir, work.errorString()));
    const QString workTree = work.filePath(name);
    const QString workArchive = workTree + QStringLiteral(".zip");
    const auto interrupted = [&] { return options.interrupted && options.interrupted->load(); };
    const Error stopped { QStringLiteral("Interrupted; nothing was written.") };

    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(
        QStringLiteral("cmake"), { QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), workTree });
    QDeadlineTimer installLimit(600000);
    // Wakes every 100 ms to look at the interrupt flag, with ten minutes as the limit. The state
    // test ends the loop when the process is not running, where waitForFinished() also returns
    // false.
    while (!install.waitForFinished(100) && install.state() != QProcess::NotRunning) {
        if (interrupted() || installLimit.hasExpired()) {
            install.kill();
            // Waits for the killed process, so that it is gone before the work folder is removed.
            install.waitForFinished();
            break;
        }
    }
    // Asked before the exit status, since an install killed on request would otherwise be reported
    // as a cmake failure.
    if (interrupted())
        return fail(stopped);
    if (install.exitStatus() != QProcess::NormalExit || install.exitCode() != 0)
        return fail(
            QStringLiteral("cmake --install failed: %1").arg(QString::fromLocal8Bit(install.readAll()).trimmed()));

    // Written into the tree before archiving, so the folder and the zip both carry it.
    const ReleaseInfo info { QString::fromLatin1(AppLog::kBundleIdentifier), version, options.build };
    QFile releaseFile(workTree + QLatin1Char('/') + QLatin1String(ReleaseInfo::kFileName));
    if (!releaseFile.open(QIODevice::WriteOnly) || releaseFile.write(info.toJson()) < 0 || !releaseFile.flush())
        return fail(QStringLiteral("%1: %2").arg(releaseFile.fileName(), releaseFile.errorString()));
    releaseFile.close();

    BackupZip::Observer observer;
    observer.cancelled = options.interrupted;
    if (const Status written = BackupZip::write({ BackupZip::Source { workTree, name } }, workArchive, observer);
        !written)
        return fail(interrupted() ? stopped : written.error());
    const Result<QByteArray> signature = signFile(workArchive, *secretKey);
    if (!signature)
        return fail(signature.error());
    const Result<QString> digest = UpdateIntegrity::sha256(workArchive);
    if (!digest)
        return fail(digest.error());

    const QJsonObject file { { QStringLiteral("url"),
                                 options.url.isEmpty() ? name + QStringLiteral(".zip") : options.url },
        { QStringLiteral("size"), double(QFileInfo(workArchive).size()) }, { QStringLiteral("sha256"), *digest },
        { QStringLiteral("signature"), QString::fromLatin1(signature->toBase64()) } };
    QJsonObject entry { { QStringLiteral("version"), version }, { QStringLiteral("build"), options.build.toLongLong() },
        { QStringLiteral("minimumOS"), options.minimumOS.isEmpty() ? UpdateVersion::libcVersion() : options.minimumOS },
        { QStringLiteral("published"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) },
        { QStringLiteral("notes"), options.notes }, { QStringLiteral("file"), file } };

    // QSaveFile writes to a temporary file and replaces the old feed on commit(). Writing here
    // brings out errors while nothing has moved yet, and any return before the commit leaves the
    // old feed in place.
    std::optional<QSaveFile> feedFile;
    if (!options.feedFile.isEmpty()) {
        feedFile.emplace(QFileInfo(options.feedFile).absoluteFilePath());
        const QByteArray bytes = feed(entry);
        if (!feedFile->open(QIODevice::WriteOnly) || feedFile->write(bytes) != bytes.size())
            return fail(QStringLiteral("%1: %2").arg(options.feedFile, feedFile->errorString()));
    }
    // The last look at the flag: once the renames start they run to the end or are undone on an
    // error.
    if (interrupted())
        return fail(stopped);
    if (!QFile::rename(workTree, tree))
        return fail(QStringLiteral("Could not move the tree to %1.").arg(tree));
    // The feed goes last, so it does not name an archive that is not yet in place. If the archive
    // exists, its rename worked and the commit is what failed, which picks the message.
    if (!QFile::rename(workArchive, archive) || (feedFile && !feedFile->commit())) {
        const QString error = QFileInfo::exists(archive)
            ? QStringLiteral("%1: %2").arg(options.feedFile, feedFile->errorString())
            : QStringLiteral("Could not move the archive to %1.").arg(archive);
        // Back into the work folder, which goes with everything in it.
        QFile::rename(tree, workTree);
        QFile::rename(archive, workArchive);
        return fail(error);
    }
    made.keep();
    return Release { tree, archive, entry };
}

QByteArray ReleaseBuilder::feed(const QJsonObject& entry)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("schema"), 1 }, { QStringLiteral("linux"), entry } })
        .toJson(QJsonDocument::Indented);
}
