/*
 * Checks a downloaded archive in two separate ways: against the size and digest from the feed, and
 * against an Ed25519 signature through libsodium. verify hashes the file with sha256 only once the
 * size matches; signatureValid uses whatever key its caller passes, such as the one from
 * builtInPublicKey. Each check opens the file anew by its path, and passing one says nothing about
 * the other.
 */
#include "Core/Update/UpdateIntegrity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#ifndef VERDANTH_RELEASE_PUBLIC_KEY
#define VERDANTH_RELEASE_PUBLIC_KEY ""
#endif

Result<QString> UpdateIntegrity::sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0)
            return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
        if (read == 0)
            break;
        // The last read is usually short, so only the bytes just read are hashed: a file of
        // 1,048,586 bytes gives one full chunk and then 10 bytes.
        hash.addData(QByteArrayView(chunk.constData(), read));
    }
    return QString::fromLatin1(hash.result().toHex());
}

Status UpdateIntegrity::verify(const QString& path, const UpdateFile& file)
{
    const QFileInfo info(path);
    // A missing path or a folder counts as -1, which no size parsed from a feed (above 0) can
    // equal.
    const qint64 size = info.isFile() ? info.size() : -1;
    if (size != file.size)
        return fail(QStringLiteral("The download has the wrong size (%1 bytes, expected %2).").arg(size).arg(file.size),
            kSizeMismatch);
    const Result<QString> digest = sha256(path);
    if (!digest)
        return fail(digest.error());
    if (*digest != file.sha256.toLower())
        return fail(
            QStringLiteral("The download is damaged (its SHA-256 doesn't match the update feed)."), kDigestMismatch);
    return {};
}

bool UpdateIntegrity::signatureValid(const QString& path, const QByteArray& signature, const QByteArray& publicKey)
{
    // libsodium takes bare pointers and reads fixed lengths, so a shorter array would be read past
    // its end.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    // A result of 1 means the library was initialised before, so only a negative one is a failure.
    if (sodium_init() < 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // An empty file cannot be mapped; its signature is checked over no bytes.
    const uchar* data = size > 0 ? file.map(0, size) : reinterpret_cast<const uchar*>("");
    if (!data)
        return false;
    const bool valid = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()), data,
                           (unsigned long long)size, reinterpret_cast<const unsigned char*>(publicKey.constData()))
        == 0;
    if (size > 0)
        file.unmap(const_cast<uchar*>(data));
    return valid;
}

QByteArray UpdateIntegrity::builtInPublicKey()
{
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArrayLiteral(VERDANTH_RELEASE_PUBLIC_KEY), QByteArray::AbortOnBase64DecodingErrors);
    // The empty result fails signatureValid's length check, so without a usable key no signature
    // passes.
    if (!decoded || decoded.decoded.size() != kPublicKeyBytes)
        return {};
    return decoded.decoded;
}
