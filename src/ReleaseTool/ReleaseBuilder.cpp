#include "ReleaseTool/ReleaseBuilder.h"

#include "Core/Backup/BackupZip.h"
#include "Core/Support/AppLog.h"
#include "Core/Update/UpdateIntegrity.h"
#include "Core/Update/UpdateVersion.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

#include <sodium.h>

#ifndef VERDANTH_VERSION
#define VERDANTH_VERSION "0"
#endif

Result<QByteArray> ReleaseBuilder::readSecretKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    const auto decoded
        = QByteArray::fromBase64Encoding(file.read(4096).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto_sign_SECRETKEYBYTES)
        return fail(QStringLiteral("%1 does not hold a release key (Base64 of 64 bytes).").arg(path));
    return decoded.decoded;
}

Result<QByteArray> ReleaseBuilder::signFile(const QString& path, const QByteArray& secretKey)
{
    if (sodium_init() < 0 || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return fail(QStringLiteral("The signing key is unusable."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    const uchar* data = file.map(0, file.size());
    if (!data)
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, data,
        (unsigned long long)file.size(), reinterpret_cast<const unsigned char*>(secretKey.constData()));
    file.unmap(const_cast<uchar*>(data));
    return signature;
}

Result<ReleaseBuilder::Release> ReleaseBuilder::make(const Options& options)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    if (!number.match(options.build).hasMatch())
        return fail(QStringLiteral("The build number must be a whole number (%1).").arg(options.build));
    const QString version = options.version.isEmpty() ? QStringLiteral(VERDANTH_VERSION) : options.version;
    if (!UpdateVersion::parts(version))
        return fail(QStringLiteral("The version must be dotted numbers (%1).").arg(version));
    const Result<QByteArray> secretKey = readSecretKey(options.secretKeyFile);
    if (!secretKey)
        return fail(secretKey.error());

    const QString name = QStringLiteral("Verdanth-%1-%2").arg(version, options.build);
    const QString tree = options.outputDir + QLatin1Char('/') + name;
    const QString archive = tree + QStringLiteral(".zip");
    if (QFileInfo::exists(tree) || QFileInfo::exists(archive))
        return fail(QStringLiteral("%1 already exists.").arg(QFileInfo::exists(tree) ? tree : archive));
    if (!QDir().mkpath(options.outputDir))
        return fail(QStringLiteral("Could not create %1.").arg(options.outputDir));

    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(
        QStringLiteral("cmake"), { QStringLiteral("--install"), options.buildDir, QStringLiteral("--prefix"), tree });
    if (!install.waitForFinished(600000) || install.exitStatus() != QProcess::NormalExit || install.exitCode() != 0)
        return fail(
            QStringLiteral("cmake --install failed: %1").arg(QString::fromLocal8Bit(install.readAll()).trimmed()));

    const ReleaseInfo info { QString::fromLatin1(AppLog::kBundleIdentifier), version, options.build };
    QFile releaseFile(tree + QLatin1Char('/') + QLatin1String(ReleaseInfo::kFileName));
    if (!releaseFile.open(QIODevice::WriteOnly) || releaseFile.write(info.toJson()) < 0 || !releaseFile.flush())
        return fail(QStringLiteral("%1: %2").arg(releaseFile.fileName(), releaseFile.errorString()));
    releaseFile.close();

    if (const Status written = BackupZip::write({ BackupZip::Source { tree, name } }, archive); !written)
        return fail(written.error());
    const Result<QByteArray> signature = signFile(archive, *secretKey);
    if (!signature)
        return fail(signature.error());
    const Result<QString> digest = UpdateIntegrity::sha256(archive);
    if (!digest)
        return fail(digest.error());

    const QJsonObject file { { QStringLiteral("url"),
                                 options.url.isEmpty() ? name + QStringLiteral(".zip") : options.url },
        { QStringLiteral("size"), double(QFileInfo(archive).size()) }, { QStringLiteral("sha256"), *digest },
        { QStringLiteral("signature"), QString::fromLatin1(signature->toBase64()) } };
    QJsonObject entry { { QStringLiteral("version"), version }, { QStringLiteral("build"), options.build.toLongLong() },
        { QStringLiteral("minimumOS"), options.minimumOS.isEmpty() ? UpdateVersion::libcVersion() : options.minimumOS },
        { QStringLiteral("published"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) },
        { QStringLiteral("notes"), options.notes }, { QStringLiteral("file"), file } };
    return Release { tree, archive, entry };
}

QByteArray ReleaseBuilder::feed(const QJsonObject& entry)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("schema"), 1 }, { QStringLiteral("linux"), entry } })
        .toJson(QJsonDocument::Indented);
}
