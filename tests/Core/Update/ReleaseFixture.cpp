/*
 * Builds the signed archives, release descriptions and install trees that update tests run
 * against. A key pair comes first, its secret half signs the archive bytes, and the release
 * carries the size, digest and signature of those same bytes, so changing an archive afterwards
 * makes its release stale. The functions share no state; they hand back values or write below the
 * folder they are given.
 */
#include "ReleaseFixture.h"

#include "Core/EPUB/ZipBuilder.h"
#include "Core/Update/UpdateScript.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>
#include <sys/stat.h>

ReleaseFixture::KeyPair ReleaseFixture::KeyPair::generate()
{
    // sodium_init returns 1 when the library is already set up, so just a negative result is a
    // failure; the caller then gets a pair of empty keys.
    if (sodium_init() < 0)
        return {};
    KeyPair pair;
    pair.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    pair.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pair.publicKey.data()),
        reinterpret_cast<unsigned char*>(pair.secretKey.data()));
    return pair;
}

QByteArray ReleaseFixture::sign(const QByteArray& data, const QByteArray& secretKey)
{
    // Left uninitialized because the signing call fills the 64 bytes itself; the signature has a
    // fixed length, hence no length is asked for.
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(data.constData()), (unsigned long long)data.size(),
        reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return signature;
}

QByteArray ReleaseFixture::sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray ReleaseFixture::treeArchive(const QString& top, const ReleaseInfo& info)
{
    ZipBuilder zip;
    ZipBuilder::Entry folder;
    // The trailing slash marks the ZIP entry as a folder.
    folder.name = (top + QLatin1Char('/')).toUtf8();
    zip.add(folder);
    zip.add(top + QLatin1Char('/') + QLatin1String(ReleaseInfo::kFileName), info.toJson());
    ZipBuilder::Entry program;
    program.name = (top + QStringLiteral("/bin/verdanth")).toUtf8();
    program.data = "#!/bin/sh\necho new\n";
    program.unixMode = 0104755; // setuid, which unpacking drops
    zip.add(program);
    zip.add(top + QStringLiteral("/share/verdanth/data.txt"), QByteArray(5000, 'd'));
    return zip.build();
}

LinuxRelease ReleaseFixture::release(
    const QByteArray& archive, const QUrl& url, const QString& version, qint64 build, const QByteArray& secretKey)
{
    LinuxRelease r;
    r.version = version;
    r.build = build;
    r.file.url = url;
    r.file.size = archive.size();
    r.file.sha256 = QString::fromLatin1(sha256Hex(archive));
    r.file.signature = sign(archive, secretKey);
    return r;
}

QString ReleaseFixture::treeListing(const QString& folder, const QStringList& skip)
{
    QStringList lines;
    // Hidden and System bring in dot files and broken links, which would otherwise be missing from
    // the listing.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        bool skipped = false;
        // The slash keeps a skip of `bin` from also hiding `binary`, while `bin/verdanth` is still
        // covered.
        for (const QString& s : skip)
            skipped = skipped || relative == s || relative.startsWith(s + QLatin1Char('/'));
        if (skipped)
            continue;
        // lstat describes a link itself rather than its target, so swapping a file for a link to
        // equal contents shows up.
        struct stat info;
        ::lstat(QFile::encodeName(path).constData(), &info);
        // Octal with the file type bits: an executable program reads `bin/verdanth 100755`, then
        // its digest.
        QString line = relative + QStringLiteral(" %1").arg(info.st_mode, 0, 8);
        if (S_ISREG(info.st_mode)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            line += QLatin1Char(' ') + QString::fromLatin1(sha256Hex(file.readAll()));
        }
        lines << line;
    }
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}

void ReleaseFixture::writeInstallTree(const QString& folder, const std::optional<ReleaseInfo>& info)
{
    QDir().mkpath(folder + QStringLiteral("/bin"));
    QDir().mkpath(folder + QStringLiteral("/share/verdanth"));
    if (info) {
        QFile release(folder + QLatin1Char('/') + QLatin1String(ReleaseInfo::kFileName));
        release.open(QIODevice::WriteOnly);
        release.write(info->toJson());
    }
    QFile program(folder + QStringLiteral("/bin/verdanth"));
    program.open(QIODevice::WriteOnly);
    program.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/launched\"\n");
    program.setPermissions(program.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    QFile data(folder + QStringLiteral("/share/verdanth/data.txt"));
    data.open(QIODevice::WriteOnly);
    data.write("old data\n");
    const QString helper = UpdateInstaller::swapHelper(folder);
    QDir().mkpath(QFileInfo(helper).path());
    // QFile::copy won't overwrite, so a helper from an earlier call has to go first.
    QFile::remove(helper);
    QFile::copy(QStringLiteral(VERDANTH_SWAP_HELPER_BINARY), helper);
}
