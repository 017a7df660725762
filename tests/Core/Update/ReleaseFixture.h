#pragma once

#include "Core/Update/ReleaseInfo.h"
#include "Core/Update/UpdateManifest.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// Releases the update tests make and sign with throwaway keys.
namespace ReleaseFixture {

struct KeyPair
{
    QByteArray publicKey; // 32 bytes
    QByteArray secretKey; // 64 bytes
    static KeyPair generate();
};

QByteArray sign(const QByteArray& data, const QByteArray& secretKey);
QByteArray sha256Hex(const QByteArray& data);

// A small release tree as `top`/…: its release file, an executable bin/verdanth and a resource file.
QByteArray treeArchive(const QString& top, const ReleaseInfo& info);
// The feed's release for these archive bytes, served at `url` and signed with the key.
LinuxRelease release(
    const QByteArray& archive, const QUrl& url, const QString& version, qint64 build, const QByteArray& secretKey);

// Every file and folder below `folder` with its mode and contents' digest, one line each in name order: equal
// listings mean the trees are the same byte for byte.
QString treeListing(const QString& folder, const QStringList& skip = {});
// Writes a small install tree at `folder`: its release file (unless info is empty), bin/verdanth (a shell script
// that writes `launched` beside it when run), share/verdanth/data.txt and the built exchange helper.
void writeInstallTree(const QString& folder, const std::optional<ReleaseInfo>& info);

} // namespace ReleaseFixture
