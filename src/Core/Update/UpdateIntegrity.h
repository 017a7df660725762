#pragma once

#include "Core/Support/Result.h"
#include "Core/Update/UpdateManifest.h"

#include <QByteArray>
#include <QString>

// Proves that a downloaded archive is the file the feed announced (its size and SHA-256) and that the release key
// signed it, before anything is unpacked.
namespace UpdateIntegrity {

inline constexpr int kSizeMismatch = -7101; // "The download has the wrong size (<actual> bytes, expected <n>)."
inline constexpr int kDigestMismatch = -7102; // "The download is damaged (its SHA-256 doesn't match the update feed)."
inline constexpr int kPublicKeyBytes = 32;

// 64 lower-case hexadecimal digits, read in 1 MiB chunks.
Result<QString> sha256(const QString& path);
// Size first (from the file system, without reading), then the digest.
Status verify(const QString& path, const UpdateFile& file);
// Whether `signature` is the release key's Ed25519 signature over the whole file (read through a mapping). False
// for a key or signature of the wrong length and for a file that cannot be read.
bool signatureValid(const QString& path, const QByteArray& signature, const QByteArray& publicKey);
// The public key built in with the CMake setting VERDANTH_RELEASE_PUBLIC_KEY; empty when none or not a key.
QByteArray builtInPublicKey();

} // namespace UpdateIntegrity
