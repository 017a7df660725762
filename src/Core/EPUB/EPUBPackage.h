#pragma once

#include "Core/EPUB/EPUBError.h"
#include "Core/Scripture/PackageMetadata.h"
#include "Core/Support/Result.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <optional>

// An EPUB file held whole in memory, with what its package declares: Dublin Core metadata, manifest, spine and
// table of contents, and the set of files in the archive. It holds no open archive: every read opens its own view
// of the bytes, so any read may run on several threads at once.
class EPUBPackage
{
public:
    using Metadata = PackageMetadata;

    struct ManifestItem
    {
        QString id;
        // The archive path that the item's href resolves to.
        QString href;
        QString mediaType;
        QString properties;
        bool operator==(const ManifestItem&) const = default;
    };

    struct TOCEntry
    {
        QString title;
        QString path;
        // What follows the first "#" of the link, as written; absent when the link has none.
        std::optional<QString> fragment;
        int depth = 0;
        bool operator==(const TOCEntry&) const = default;
    };

    // Bounds on what one package may inflate, so a decompression bomb fails instead of exhausting memory. Real
    // Bibles unpack to about 11 MB in all, their largest document under 2 MB; the parser's memory grows with these
    // bounds (a parsed document takes several times its text), so they leave a wide margin and no more. Both count
    // the inflated bytes as they come and the growth of repairing invalid UTF-8 before it is made.
    struct Limits
    {
        // One entry, and the documents of one book together.
        qint64 maxEntryBytes = 16LL * 1024 * 1024;
        // Every entry of one reading (the opening, or one strings() call) together.
        qint64 maxTotalBytes = 64LL * 1024 * 1024;
    };
    // Table-of-contents titles are cut to this many bytes: a title is a line of text, and nested labels would
    // otherwise copy the same text once per level.
    static constexpr size_t kMaxTitleBytes = 1024;

    // Fails with cancelled when *cancel turns true while the package opens.
    static Result<EPUBPackage, EPUBError> open(
        const QByteArray& data, Limits limits, const std::atomic<bool>* cancel = nullptr);
    static Result<EPUBPackage, EPUBError> open(const QByteArray& data, const std::atomic<bool>* cancel = nullptr)
    {
        return open(data, Limits(), cancel);
    }
    const Limits& limits() const { return m_limits; }

    const Metadata& metadata() const { return m_metadata; }
    // Keyed by item id; iteration follows the ids' order.
    const std::map<QString, ManifestItem>& manifest() const { return m_manifest; }
    const QStringList& spine() const { return m_spine; }
    const QList<TOCEntry>& toc() const { return m_toc; }
    // Paths of every file entry; folders and symbolic links are left out.
    const QSet<QString>& files() const { return m_files; }
    // Paths that more than one file entry of the archive has; only the first entry of each is read.
    const QStringList& duplicateEntries() const { return m_duplicateEntries; }

    Result<QByteArray, EPUBError> data(const QString& path) const;
    // Strict UTF-8 with a leading byte-order mark dropped; invalid bytes decode with U+FFFD as they come.
    Result<QString, EPUBError> string(const QString& path) const;
    // As string(), but of an entry larger than the entry limit only its first maxEntryBytes: for looking into a
    // document without refusing it yet.
    Result<QString, EPUBError> head(const QString& path) const;
    // Many entries in one opening of the archive; paths that name no entry are left out.
    Result<QHash<QString, QString>, EPUBError> strings(const QStringList& paths) const;
    // As strings(), but as repaired UTF-8 bytes (what the HTML parser reads), inflated on up to `threads` threads.
    Result<QHash<QString, QByteArray>, EPUBError> utf8Strings(const QStringList& paths, int threads = 1) const;

    static QString resolve(const QString& href, const QString& base);
    // The path resolved against base, and the fragment after the first "#" when there is one.
    static std::pair<QString, std::optional<QString>> splitHref(const QString& href, const QString& base);
    // Both read the document in one walk; they stop with what they have when *cancel turns true.
    static QList<TOCEntry> parseNav(
        const QByteArray& text, const QString& path, const std::atomic<bool>* cancel = nullptr);
    static QList<TOCEntry> parseNCX(
        const QByteArray& text, const QString& path, const std::atomic<bool>* cancel = nullptr);

private:
    EPUBPackage() = default;

    Metadata m_metadata;
    std::map<QString, ManifestItem> m_manifest;
    QStringList m_spine;
    QList<TOCEntry> m_toc;
    QSet<QString> m_files;
    QStringList m_duplicateEntries;
    QByteArray m_archiveData;
    Limits m_limits;
};

size_t qHash(const EPUBPackage::TOCEntry& entry, size_t seed = 0);
