#pragma once

#include "Core/Support/Result.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

struct zip;

// A ZIP archive read from bytes held in memory (libzip). Entry names follow the ZIP rule: UTF-8 when the entry's
// language-encoding flag is set, code page 437 otherwise. Extraction does not verify CRC-32 and stops at a byte limit.
class ZipArchive
{
public:
    enum class EntryKind { file, folder, symlink };
    struct Entry
    {
        QString path;
        EntryKind kind = EntryKind::file;
        quint64 index = 0;
    };
    // Error codes of the Error values this class returns.
    enum ErrorCode { kNotAZip = 1, kReadFailed = 2, kTooLarge = 3, kNoSuchEntry = 4, kTotalTooLarge = 5 };

    static constexpr qint64 kChunkSize = 16384;

    // The bytes must stay unchanged while the archive is open; the archive keeps a shared copy of them.
    static Result<ZipArchive> open(const QByteArray& bytes);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // Entries in archive order.
    const QList<Entry>& entries() const { return m_entries; }
    // The first file entry with exactly this path.
    const Entry* find(const QString& path) const;
    // The paths that more than one file entry has, each once, in archive order; find() reads the first entry.
    const QStringList& duplicatePaths() const { return m_duplicates; }
    // The uncompressed bytes of one entry, read in chunks of kChunkSize. Fails with kTooLarge once the entry would
    // exceed maxBytes. With `budget`, every chunk is also taken from that count of bytes, shared by the entries of
    // one reading, and the read fails with kTotalTooLarge once the count would go below zero.
    Result<QByteArray> extract(const Entry& entry, qint64 maxBytes, std::atomic<qint64>* budget = nullptr) const;
    // The entry's first maxBytes bytes at most (all of them when it is no longer).
    Result<QByteArray> extractHead(const Entry& entry, qint64 maxBytes) const;

    static QString decodeCp437(const QByteArray& raw);

private:
    struct Closer
    {
        void operator()(zip* archive) const;
    };
    ZipArchive() = default;
    // The one read loop under both extractions, so the bounds on what an entry may inflate are kept in one place.
    // `headOnly`: the first maxBytes bytes, else the whole entry or kTooLarge.
    Result<QByteArray> readEntry(const Entry& entry, qint64 maxBytes, bool headOnly, std::atomic<qint64>* budget) const;

    QByteArray m_bytes;
    std::unique_ptr<zip, Closer> m_archive;
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_byPath;
    QStringList m_duplicates;
};
