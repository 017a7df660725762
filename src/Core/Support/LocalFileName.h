#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

class QUrl;

// File names as the system keeps them: bytes, mostly UTF-8 but not always (older archives and USB sticks carry
// Latin-1 names). Qt decodes names lossily, so a name that is not UTF-8 could not be opened again; here every
// byte of an invalid sequence becomes the lone surrogate U+DC80 + (byte - 0x80) and is turned back into that
// byte when the name is encoded, so a name survives the trip through QString unchanged.
namespace LocalFileName {

QString decode(QByteArrayView bytes);
QByteArray encode(const QString& name);

// The name for texts people read: each kept byte shows as U+FFFD.
QString shown(const QString& name);

// The local path of a file URL with the bytes of its percent-encoded path kept; empty for other URLs.
QString fromUrl(const QUrl& url);

// The process arguments, decoded losslessly.
QStringList arguments(int argc, char** argv);

// The path made absolute against the current folder (whose own name is kept byte for byte too).
QString absolute(const QString& path);

} // namespace LocalFileName
