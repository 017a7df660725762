#pragma once

#include "Core/Support/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// File-system steps of backup and restore that Qt does not give with the guarantees they need: folders private
// from their first moment, renames that report why they failed, and data flushed before a name is published.
namespace LibraryFiles {

// A new folder with mode 0700; fails when anything exists at the path.
Result<QString> makePrivateFolder(const QString& path);
// The path, or the path with "-2", "-3"… when it is taken, made as a new private folder.
Result<QString> makeUniqueFolder(const QString& path);
// rename(2): atomic on one file system; replaces a file at `to`.
Status rename(const QString& from, const QString& to);
// Whether anything, a dangling link included, has the name.
bool exists(const QString& path);
// fsync of every file and folder below the folder, and of the folder.
Status syncTree(const QString& folder);
Status syncFolder(const QString& folder);
Status syncFile(const QString& file);
// Those of the paths that this process holds an open descriptor of (from /proc/self/fd; empty where there is none).
QStringList openDescriptors(const QStringList& paths);
// At most 1 MiB of a file; empty when it cannot be read.
QByteArray readSmallFile(const QString& path);

} // namespace LibraryFiles
