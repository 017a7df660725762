#pragma once

#include "Core/Support/Result.h"
#include "Core/Update/UpdateManifest.h"

#include <QString>

#include <optional>

// A release that is downloaded, verified, signed by the release key, unpacked and validated: ready to install.
struct StagedUpdate
{
    LinuxRelease release;
    QString folder; // the staging folder, updates/<version key>
    QString zip; // the verified archive in it
    QString app; // the release tree inside its "app" folder

    bool operator==(const StagedUpdate&) const = default;
};

// Downloading, verifying, unpacking and validating a release in its staging folder. Synchronous: the update
// controller runs these on a worker thread; they touch nothing but the staging folder they are given.
namespace UpdateStager {

// Why staging refused an archive; its message is the text users see.
struct StageError
{
    enum class Kind { unzip, appCount, bundleId, version, signature };
    Kind kind = Kind::unzip;
    QString value;
    QString message() const;
    Error toError() const;
    bool operator==(const StageError&) const = default;
};
// Error::code of each kind, in the order of StageError::Kind.
inline constexpr int kStageErrorBase = -7200;

// The archive's name in the staging folder: the address's last part when it is a plain file name (letters,
// digits, ".", "_", "-", not starting with "."), else "update.zip". Never a name that leaves the folder.
QString archiveName(const QUrl& url);
// updates/<version key>.
QString stagingFolder(const QString& updatesFolder, const LinuxRelease& release);

// Unpacks the archive into `destination` (removed first and made again): only plain files and folders with
// relative names, each at the size it declares, with read and execute bits only. Fails with `unzip`, whose text
// says in a sentence what went wrong; the entry and the system's words go to `logFile` (logs/update.log) when one
// is given.
Status unzip(const QString& archive, const QString& destination, const QString& logFile = QString());
// The one top folder of `folder` that holds a release file, when that file names `bundleId`, `version` (as text)
// and `build` (a decimal integer); its path. Fails with appCount, bundleId or version.
Result<QString> validate(const QString& folder, const QString& bundleId, const QString& version, qint64 build);

// Steps of a staging: the staging folder emptied and made again, then the archive downloaded into it, stopping
// past the feed's size.
Result<QString> download(const LinuxRelease& release, const QString& stagingFolder, const QString& userAgent);
// The worker's body after the download: size, SHA-256, then the release key's signature, checked before anything
// is unpacked; then unpacked into "app" and validated. Fails with the mismatch, StageError or file error.
Result<StagedUpdate> verifyAndUnpack(const LinuxRelease& release, const QString& stagingFolder, const QString& archive,
    const QString& bundleId, const QByteArray& publicKey, const QString& logFile = QString());
// Download and worker body in one, for callers that wait for the whole staging on one thread; on failure the
// staging folder is removed.
Result<StagedUpdate> stage(const LinuxRelease& release, const QString& updatesFolder, const QString& bundleId,
    const QString& userAgent, const QByteArray& publicKey, const QString& logFile = QString());
// A staging left by an earlier run, when its archive is still there and verifies: checked again (signature
// included) and unpacked again, so nothing changed in "app" since is trusted. Nothing when it is absent or fails.
std::optional<StagedUpdate> existingStaged(const LinuxRelease& release, const QString& updatesFolder,
    const QString& bundleId, const QByteArray& publicKey, const QString& logFile = QString());

} // namespace UpdateStager
