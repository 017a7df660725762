/*
 * Creates, loads and checks the Ed25519 key pair that signs releases, using libsodium. generate
 * writes the secret half as one line of Base64 text, and readSecret takes that text back.
 * publicHalf is the shared check: readSecret uses it to see that the two halves of a stored key
 * belong together, and checkMatchesBuild uses it to compare the key with the one found in the
 * build's CMake cache. Failures come back as a Result or Status that carries a message for the
 * user.
 */
#include "ReleaseTool/ReleaseKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes the code as an argument so that a caller can save errno before its clean-up calls change
// it.
QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Makes each missing folder above `path` for its owner only; existing folders are left as they are.
Status makePrivateParents(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    QStringList missing;
    // Walks up to the nearest folder that exists and prepends, so outer folders come first. With
    // only /a present, /a/b/c/key gives /a/b, then /a/b/c, the order mkdir needs.
    for (QString folder = parent; !QFileInfo::exists(folder); folder = QFileInfo(folder).absolutePath())
        missing.prepend(folder);
    for (const QString& folder : missing) {
        // EEXIST is accepted because another process may have made the folder since the walk
        // above.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return fail(QStringLiteral("%1: %2").arg(folder, systemError(errno)));
    }
    return {};
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than it was given, so each round goes on from `done`. A call
        // cut short by a signal is repeated; a result of zero counts as failure, which keeps the
        // loop from spinning.
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

QByteArray ReleaseKey::publicHalf(const QByteArray& secretKey)
{
    // An empty array is the only sign of failure here: a key of the wrong size, or a library that
    // did not start.
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES || sodium_init() < 0)
        return {};
    // Derived from the seed, not copied from the key's second half, which a damaged file could change alone.
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    QByteArray derivedSecret(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    // Reads only the seed, the first 32 of the 64 bytes. It also writes a full secret key, which
    // is why a second buffer is needed and then wiped.
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
        reinterpret_cast<unsigned char*>(derivedSecret.data()),
        reinterpret_cast<const unsigned char*>(secretKey.constData()));
    sodium_memzero(derivedSecret.data(), size_t(derivedSecret.size()));
    return publicKey;
}

Result<QByteArray> ReleaseKey::generate(const QString& path)
{
    if (sodium_init() < 0)
        return fail(QStringLiteral("The cryptography library could not start."));
    // exists() follows links and is false for one whose target is gone, so links are tested
    // separately.
    if (QFileInfo(path).isSymLink() || QFileInfo::exists(path))
        return fail(QStringLiteral("%1 already exists; a release key is never overwritten.").arg(path));
    if (const Status made = makePrivateParents(path); !made)
        return fail(made.error());

    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    crypto_sign_keypair(
        reinterpret_cast<unsigned char*>(publicKey.data()), reinterpret_cast<unsigned char*>(secretKey.data()));
    // 64 bytes become 88 Base64 characters, plus a newline that readSecret trims off.
    QByteArray text = secretKey.toBase64() + '\n';
    sodium_memzero(secretKey.data(), size_t(secretKey.size()));

    // O_EXCL refuses an existing file or link that appeared since the test above; 0600 holds from creation on.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved at once, since the calls that follow may change errno.
        const int code = errno;
        sodium_memzero(text.data(), size_t(text.size()));
        if (code == EEXIST)
            return fail(QStringLiteral("%1 already exists; a release key is never overwritten.").arg(path));
        return fail(QStringLiteral("%1: %2").arg(path, systemError(code)));
    }
    // The umask can take bits away from the mode given to open, so fchmod sets it exactly. The
    // chain stops at the first failure, which leaves that step's errno for the next line; fsync
    // makes success mean that the key has reached the disk.
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    const int code = errno;
    sodium_memzero(text.data(), size_t(text.size()));
    // close stands first so that it runs even after a failed write. The incomplete file is then
    // removed, or the next attempt would be refused because the path exists.
    if (::close(fd) != 0 || !written) {
        ::unlink(name.constData());
        return fail(QStringLiteral("%1: %2").arg(path, systemError(written ? errno : code)));
    }
    return publicKey;
}

Result<QByteArray> ReleaseKey::readSecret(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // 4096 bytes are ample for 88 characters and keep a large file named by mistake from being
    // read whole. Without the abort option the decoder would skip invalid characters instead of
    // reporting them.
    const auto decoded
        = QByteArray::fromBase64Encoding(file.read(4096).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto_sign_SECRETKEYBYTES
        || publicHalf(decoded.decoded) != decoded.decoded.right(crypto_sign_PUBLICKEYBYTES))
        return fail(QStringLiteral("%1 does not hold a release key (Base64 of 64 bytes).").arg(path));
    return decoded.decoded;
}

Result<QByteArray> ReleaseKey::configuredPublicKey(const QString& buildDir)
{
    QFile cache(QDir(buildDir).filePath(QStringLiteral("CMakeCache.txt")));
    if (!cache.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(QStringLiteral("%1 is not a CMake build folder (it has no CMakeCache.txt).").arg(buildDir));
    // Cache lines have the form NAME:TYPE=VALUE. The colon at the end keeps longer names that
    // begin the same way from matching.
    static const QByteArray entry = QByteArrayLiteral("VERDANTH_RELEASE_PUBLIC_KEY:");
    while (!cache.atEnd()) {
        const QByteArray line = cache.readLine().trimmed();
        if (!line.startsWith(entry))
            continue;
        // Cuts at the first '=', so the one that pads the 44 characters of a 32-byte key stays in
        // the value.
        const auto decoded = QByteArray::fromBase64Encoding(
            line.mid(line.indexOf('=') + 1).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        if (line.indexOf('=') < 0 || !decoded || decoded.decoded.size() != crypto_sign_PUBLICKEYBYTES)
            return QByteArray();
        return decoded.decoded;
    }
    return QByteArray();
}

Status ReleaseKey::checkMatchesBuild(const QByteArray& secretKey, const QString& buildDir, bool allowOther)
{
    // Returns before the cache is read, so with this option even a folder without a CMake cache
    // passes.
    if (allowOther)
        return {};
    const Result<QByteArray> configured = configuredPublicKey(buildDir);
    if (!configured)
        return fail(configured.error());
    const QByteArray mine = publicHalf(secretKey);
    if (*configured == mine)
        return {};
    const QString signing = QString::fromLatin1(mine.toBase64());
    // No key at all gets a message of its own, as there is no second key to show. Both values go
    // into one arg call, so a "%2" inside the folder's name is not taken for a marker.
    if (configured->isEmpty())
        return fail(QStringLiteral("The build in %1 has no release key, so no copy of it can check this release. "
                                   "Configure it with -DVERDANTH_RELEASE_PUBLIC_KEY=%2 and build it again.")
                        .arg(buildDir, signing));
    return fail(QStringLiteral("The key's public half (%1) is not the build's VERDANTH_RELEASE_PUBLIC_KEY (%2): every "
                               "copy built with that key would refuse this release. Configure the build with "
                               "-DVERDANTH_RELEASE_PUBLIC_KEY=%1 and build it again, or pass --allow-other-key when "
                               "the release is meant for copies built with another key.")
                    .arg(signing, QString::fromLatin1(configured->toBase64())));
}
