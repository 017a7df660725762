#pragma once

#include "Core/Support/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

// The backup archive's ZIP side (libzip): a folder written as stored entries, and an archive unpacked into a
// private folder without trusting anything it says. Synchronous on the calling thread; touches no database.
namespace BackupZip {

// A folder whose contents go into the archive: below `prefix` (itself an entry), or at the top when it is empty.
struct Source
{
    QString folder;
    QString prefix;
};

// Error codes of a write or an extraction stopped on purpose or by the limits. A failure to write below the folder
// carries its errno (positive): it says nothing about the archive. Other failures carry code 0.
inline constexpr int kCancelled = -6120;
// The extraction would need more than the free space of the folder's file system. Its text is for users.
inline constexpr int kNotEnoughSpace = -6121;
// The archive unpacks to more than the limits allow: too many bytes or entries, or an entry that expands far beyond
// what a backup's would.
inline constexpr int kTooLarge = -6122;
// An entry does not start with the bytes its name requires.
inline constexpr int kWrongContent = -6123;
// Entries no honest archive holds, each refused before anything is written: a name that is absolute or has a ".."
// part, a name with an empty or "." part, a symbolic link, another special file, two entries on one path (the same
// name twice, or a file where a folder must be), an encrypted entry.
inline constexpr int kNameLeadsOutside = -6124;
inline constexpr int kUnusableName = -6125;
inline constexpr int kSymbolicLink = -6126;
inline constexpr int kSpecialFile = -6127;
inline constexpr int kSameName = -6128;
inline constexpr int kEncrypted = -6129;

// Who watches a long write or extraction: a fraction from 0 to 1 reported on the calling thread, and a flag
// that stops the work at its next check (failing with kCancelled).
struct Observer
{
    std::function<void(double fraction)> progress;
    const std::atomic_bool* cancelled = nullptr;

    bool isCancelled() const { return cancelled && cancelled->load(); }
    void report(double fraction) const
    {
        if (progress)
            progress(fraction);
    }
};

// Writes every folder and file below the sources into a new archive at `target`, which must not exist yet.
// Entries are stored (no compression), named with "/" relative to their source and in name order; folders are
// entries of their own, recorded as 0755, and files as 0644, or 0755 when their owner may execute them. Files are
// read as the archive is closed. Symbolic links are followed; a fifo, socket or
// device fails the write. On failure nothing is left at `target`.
Status write(const QList<Source>& sources, const QString& target, const Observer& observer = {});

struct Limits
{
    // Bytes the extraction writes at most, over all entries, whatever the archive declares: this many…
    qint64 maxTotalBytes = qint64(64) << 30;
    // …and no more than this many times the archive's own size (a backup's entries are stored, not compressed),
    // though always up to minimumAllowance.
    qint64 maxExpansion = 32;
    qint64 minimumAllowance = qint64(16) << 20;
    // A compressed entry may declare at most this many times its compressed size, or smallEntryBytes: checked
    // before anything is inflated, so a few kilobytes that claim gigabytes write nothing. 0: no bound.
    qint64 maxEntryExpansion = 32;
    qint64 smallEntryBytes = qint64(1) << 20;
    qint64 maxEntries = 200000;
    // Bytes free in the file system that holds the folder; empty: statvfs(3). The extraction never plans to
    // write more than that.
    std::function<std::optional<qint64>(const QString& folder)> freeBytes;
    // For a program tree: a file keeps the read and execute bits its entry records (never a write, setuid, setgid
    // or sticky bit; the owner can always read it) and a folder is 0755. Otherwise files are 0600 and folders 0700.
    bool keepReadAndExecuteBits = false;
    // What the archive is, in the free-space failure's words: "this backup", "this update".
    QString subject = QStringLiteral("this backup");
    // Entries (by name) that must start with these bytes; checked before any of the entry is written.
    QList<std::pair<QString, QByteArray>> requiredHeads;
};

// Unpacks the archive into `folder` (an existing, empty, private folder). Accepts only folders and regular files
// with relative names: an absolute name, a ".." or empty part, a symbolic link or any other kind of entry, an
// encrypted entry, a file name given twice, more bytes than the limits or the free space (kTooLarge,
// kNotEnoughSpace), an entry that inflates past the size it declares or starts otherwise than it must
// (kWrongContent), and a CRC-32 mismatch all fail it. A file that fails part-way is deleted; what was
// extracted before stays for the caller to remove. The error tells which entry and why, for the log.
Status extract(const QString& archive, const QString& folder, const Limits& limits = {}, const Observer& observer = {});

} // namespace BackupZip
