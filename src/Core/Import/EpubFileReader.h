#pragma once

#include "Core/Support/Result.h"

#include <QByteArray>
#include <QString>

// Reads the file an import starts from, once: refuses anything but a regular file without ever blocking on it (a
// FIFO, a device such as /dev/zero, a folder), stops at a byte bound, and hashes the bytes as they arrive.
class EpubFileReader
{
public:
    // Real EPUB Bibles are a few megabytes and richly illustrated books some tens; the bound leaves a wide margin
    // over both while keeping the one in-memory copy of the file (plus the archive's entries) within reach of an
    // ordinary computer.
    static constexpr qint64 kMaxBytes = 512LL * 1024 * 1024;

    struct Contents
    {
        QByteArray bytes;
        // SHA-256 of the bytes, 64 lowercase hexadecimal digits.
        QString contentHash;
    };

    static Result<Contents> read(const QString& path, qint64 maxBytes = kMaxBytes);

    // The name a path is shown under: its last component ("dir/" gives "dir"), the path itself when it has none
    // ("/"), and "\"\"" for an empty path; bytes of the name that are not UTF-8 show as U+FFFD.
    static QString displayName(const QString& path);
};
