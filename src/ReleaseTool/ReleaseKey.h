#pragma once

#include "Core/Support/Result.h"

#include <QByteArray>
#include <QString>

// The release key: its secret half lives in a file of the publisher's, never in the repository; its public half
// is the build's VERDANTH_RELEASE_PUBLIC_KEY, which every installed copy checks update archives against.
namespace ReleaseKey {

// Writes a new key's secret half (Base64 of libsodium's 64-byte secret key) to `path`, created for its owner
// only before a byte is written, and never over an existing file; missing parent folders are made private.
// Returns the public half.
Result<QByteArray> generate(const QString& path);
// The secret half from its file (Base64, blanks around it allowed). Fails on anything but 64 bytes whose second
// half is the public key of the first.
Result<QByteArray> readSecret(const QString& path);
QByteArray publicHalf(const QByteArray& secretKey);
// The build's VERDANTH_RELEASE_PUBLIC_KEY as its CMakeCache.txt records it, decoded; empty when the build sets none
// or sets something that is not a key. Fails when the folder holds no CMake cache.
Result<QByteArray> configuredPublicKey(const QString& buildDir);
// Fails with what to do when the secret key's public half is not the build's key, unless `allowOther`: a release
// signed with another key is refused by every copy of this build.
Status checkMatchesBuild(const QByteArray& secretKey, const QString& buildDir, bool allowOther);

} // namespace ReleaseKey
