/*
 * Takes a release from the update feed to an unpacked tree that is ready to install. download
 * fills the staging folder, then verifyAndUnpack matches the archive with the feed's entry, checks
 * its signature, has unzip write the "app" subfolder and has validate compare the result with the
 * expected id, version and build. Each step runs only after the one before it succeeded. stage
 * runs the whole chain, while existingStaged repeats everything but the download on an archive
 * already on disk. No object carries state between the calls; they share the staging folder, whose
 * path follows from the release.
 */
#include "Core/Update/UpdateStager.h"

#include "Core/Backup/BackupZip.h"
#include "Core/Update/ReleaseInfo.h"
#include "Core/Update/UpdateHttp.h"
#include "Core/Update/UpdateIntegrity.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

using StageError = UpdateStager::StageError;

// Bounds of an unpacked release tree: far above a real one, far below what fills a disk.
constexpr qint64 kMaxTreeBytes = qint64(4) << 30;
constexpr qint64 kMaxTreeEntries = 100000;

// What `value` holds depends on the kind: a sentence, a count, an app id or a version with its
// build.
Failure<Error> stageFailure(StageError::Kind kind, const QString& value)
{
    return fail(StageError { kind, value }.toError());
}

// A decimal integer with an optional sign and digits only.
std::optional<qint64> decimal(const QString& text)
{
    // toLongLong by itself would also accept leading spaces, so the form is tested first.
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // Twenty nines match the pattern but pass 64 bits; `ok` is then false and the result is empty.
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Appends a line to the update log, as the install script writes its own; a log that can't be written is no
// reason to fail anything.
void appendToLog(const QString& logFile, const QString& line)
{
    // mkpath also succeeds when the folder is already there, so the first line logged creates it
    // and later ones go straight on.
    if (logFile.isEmpty() || !QDir().mkpath(QFileInfo(logFile).path()))
        return;
    QFile log(logFile);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")).toUtf8() + line.toUtf8()
            + '\n');
}

// What went wrong in an unpacking, in a sentence for users: the disk's space, the disk itself, or the archive.
QString unzipSentence(int code)
{
    // Tested before the sign of the code, so a lack of space keeps its own sentence whatever value
    // the constant has.
    if (code == BackupZip::kNotEnoughSpace)
        return QStringLiteral("There isn't enough free space to unpack it.");
    // A positive code is the errno of a disk that refused the bytes.
    if (code > 0)
        return QStringLiteral("Its files couldn't be written to the updates folder.");
    return QStringLiteral("The archive holds something a Verdanth release never contains.");
}

} // namespace

QString UpdateStager::StageError::message() const
{
    // There is no default label, so a compiler that warns about unhandled enum values can point
    // out a new kind; without its own case it would get the signature text below.
    switch (kind) {
    case Kind::unzip:
        return QStringLiteral("The update couldn't be unzipped. ") + value;
    case Kind::appCount:
        return QStringLiteral("The update should contain one app, but it has %1.").arg(value);
    case Kind::bundleId:
        return QStringLiteral("The update is a different app (%1).").arg(value);
    case Kind::version:
        return QStringLiteral("The update's version (%1) doesn't match the update feed.").arg(value);
    case Kind::signature:
        break;
    }
    return QStringLiteral("The update's code signature is invalid. ") + value;
}

Error UpdateStager::StageError::toError() const
{
    // Codes count down from the base: unzip is -7200, appCount -7201 and signature -7204.
    // Reordering Kind therefore changes the codes.
    return Error { message(), kStageErrorBase - int(kind) };
}

QString UpdateStager::archiveName(const QUrl& url)
{
    // The first character can't be a dot, which rules out "." and ".."; the rest adds at most 99
    // characters.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$"));
    // The last part as the address encodes it, decoded only then: an encoded "/" stays inside the name.
    const QString encoded = url.path(QUrl::FullyEncoded).section(QLatin1Char('/'), -1);
    // A path ending in "x%2Fy.zip" yields "x/y.zip" here, which the pattern refuses, so the name
    // becomes "update.zip". Decoding before the split would have given "y.zip".
    const QString name = QUrl::fromPercentEncoding(encoded.toLatin1());
    return plain.match(name).hasMatch() ? name : QStringLiteral("update.zip");
}

QString UpdateStager::stagingFolder(const QString& updatesFolder, const LinuxRelease& release)
{
    // Depends on nothing but the folder and the release key, so a later run computes the same path
    // and can find the archive again.
    return updatesFolder + QLatin1Char('/') + release.key();
}

Status UpdateStager::unzip(const QString& archive, const QString& destination, const QString& logFile)
{
    // Files of an earlier unpacking would otherwise stay among the new ones, and validate could
    // count a second tree.
    QDir(destination).removeRecursively();
    if (!QDir().mkpath(destination))
        return fail(QStringLiteral("Could not create %1.").arg(destination));
    BackupZip::Limits limits;
    limits.maxTotalBytes = kMaxTreeBytes;
    limits.minimumAllowance = kMaxTreeBytes;
    // A program tree is deflated, and some of its files far more than a backup's; the archive's signature was
    // checked before this, and the tree's own bound still holds.
    limits.maxEntryExpansion = 0;
    limits.maxEntries = kMaxTreeEntries;
    // The tree holds programs, which couldn't be started once installed without their execute
    // bits.
    limits.keepReadAndExecuteBits = true;
    limits.subject = QStringLiteral("this update");
    const Status extracted = BackupZip::extract(archive, destination, limits);
    if (!extracted) {
        // The log gets the archive's path and the extractor's own message; the user gets a general
        // sentence chosen by the error code.
        appendToLog(logFile, QStringLiteral("unpacking %1 failed: %2").arg(archive, extracted.error().message));
        QString sentence = unzipSentence(extracted.error().code);
        if (!logFile.isEmpty())
            sentence += QStringLiteral(" The details are in %1.").arg(QFileInfo(logFile).fileName());
        return stageFailure(StageError::Kind::unzip, sentence);
    }
    return {};
}

Result<QString> UpdateStager::validate(
    const QString& folder, const QString& bundleId, const QString& version, qint64 build)
{
    QStringList trees;
    // Hidden folders are listed too, so a second tree under a dotted name is counted rather than
    // overlooked.
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QFileInfo release(entry.filePath() + QLatin1Char('/') + QLatin1String(ReleaseInfo::kFileName));
        // isFile() follows links, so links are ruled out separately: the tree and its release file
        // must lie in the folder itself, not where a link points.
        if (!entry.isSymLink() && release.isFile() && !release.isSymLink())
            trees << entry.filePath();
    }
    // An archive with two trees reports 2; one whose top folder lacks a release file reports 0.
    if (trees.size() != 1)
        return stageFailure(StageError::Kind::appCount, QString::number(trees.size()));
    // An unreadable release file is replaced by question marks, so it fails the id comparison
    // below and the message shows "?".
    const ReleaseInfo info
        = ReleaseInfo::read(trees.first())
              .value_or(ReleaseInfo { QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?") });
    if (info.id != bundleId)
        return stageFailure(StageError::Kind::bundleId, info.id);
    // The version is compared as text, so "1.4" doesn't match "1.4.0"; the build is compared as a
    // number, so "042" matches 42. A build that isn't a decimal integer gives an empty optional,
    // which equals no number.
    if (info.version != version || decimal(info.build) != build)
        return stageFailure(StageError::Kind::version, QStringLiteral("%1 (%2)").arg(info.version, info.build));
    return trees.first();
}

Result<QString> UpdateStager::download(
    const LinuxRelease& release, const QString& stagingFolder, const QString& userAgent)
{
    // An archive or "app" tree from an earlier attempt at this release must not mix with the new
    // download.
    QDir(stagingFolder).removeRecursively();
    if (!QDir().mkpath(stagingFolder))
        return fail(QStringLiteral("Could not create %1.").arg(stagingFolder));
    const QString archive = stagingFolder + QLatin1Char('/') + archiveName(release.file.url);
    const Status downloaded = UpdateHttp::download(release.file.url, archive, userAgent, release.file.size);
    if (!downloaded)
        return fail(downloaded.error());
    return archive;
}

Result<StagedUpdate> UpdateStager::verifyAndUnpack(const LinuxRelease& release, const QString& stagingFolder,
    const QString& archive, const QString& bundleId, const QByteArray& publicKey, const QString& logFile)
{
    // Comes before the signature check, so a cut or altered download is reported as a mismatch
    // with the feed, not as a bad signature.
    if (const Status verified = UpdateIntegrity::verify(archive, release.file); !verified)
        return fail(verified.error());
    // A key of any other length stops here with its own sentence, so signatureValid is called with
    // a key of the expected size.
    if (publicKey.size() != UpdateIntegrity::kPublicKeyBytes)
        return stageFailure(StageError::Kind::signature, QStringLiteral("This copy of Verdanth has no release key."));
    if (!UpdateIntegrity::signatureValid(archive, release.file.signature, publicKey))
        return stageFailure(
            StageError::Kind::signature, QStringLiteral("The archive is not signed with Verdanth's release key."));
    // The tree gets its own subfolder because unzip removes its destination first, which would
    // delete the archive if both shared a folder.
    const QString appFolder = stagingFolder + QStringLiteral("/app");
    if (const Status unzipped = unzip(archive, appFolder, logFile); !unzipped)
        return fail(unzipped.error());
    const Result<QString> app = validate(appFolder, bundleId, release.version, release.build);
    if (!app)
        return fail(app.error());
    return StagedUpdate { release, stagingFolder, archive, *app };
}

Result<StagedUpdate> UpdateStager::stage(const LinuxRelease& release, const QString& updatesFolder,
    const QString& bundleId, const QString& userAgent, const QByteArray& publicKey, const QString& logFile)
{
    const QString folder = stagingFolder(updatesFolder, release);
    Result<QString> archive = download(release, folder, userAgent);
    // The archive's path is read only when the download succeeded; otherwise its error becomes the
    // result.
    Result<StagedUpdate> staged = archive ? verifyAndUnpack(release, folder, *archive, bundleId, publicKey, logFile)
                                          : Result<StagedUpdate>(fail(archive.error()));
    // Removes the archive and any partial tree together. existingStaged, in contrast, leaves its
    // folder in place when a check fails.
    if (!staged)
        QDir(folder).removeRecursively();
    return staged;
}

std::optional<StagedUpdate> UpdateStager::existingStaged(const LinuxRelease& release, const QString& updatesFolder,
    const QString& bundleId, const QByteArray& publicKey, const QString& logFile)
{
    const QString folder = stagingFolder(updatesFolder, release);
    // The name is worked out from the address again, so an archive stored under another name isn't
    // found.
    const QString archive = folder + QLatin1Char('/') + archiveName(release.file.url);
    if (!QFileInfo(archive).isFile())
        return std::nullopt;
    Result<StagedUpdate> staged = verifyAndUnpack(release, folder, archive, bundleId, publicKey, logFile);
    // The reason is dropped, since the caller learns only that nothing can be reused; a failed
    // unpacking is still logged when a log file is given.
    if (!staged)
        return std::nullopt;
    return std::move(staged).value();
}
