#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Writes ZIP archives in memory with full control over what real tools get right: raw name bytes with or without
// the UTF-8 flag, wrong CRC-32 values, lying sizes, symbolic links and stored or deflated data.
class ZipBuilder
{
public:
    struct Entry
    {
        QByteArray name; // raw bytes as stored
        QByteArray data;
        bool deflate = false;
        bool utf8Flag = false;
        std::optional<quint32> crcOverride;
        std::optional<quint32> declaredSizeOverride;
        bool symlink = false;
        // The Unix file mode to record instead of the one the name and `symlink` imply.
        std::optional<quint32> unixMode;
    };

    ZipBuilder& add(const QString& name, const QByteArray& data, bool deflate = true);
    ZipBuilder& add(Entry entry);
    // A deflated entry of `size` zero bytes, compressed without ever holding them all in memory.
    ZipBuilder& addZeros(const QString& name, qint64 size, std::optional<quint32> declaredSize = std::nullopt);
    // A deflated entry of head, `count` copies of unit, then tail, compressed without ever holding it whole.
    ZipBuilder& addRepeated(
        const QString& name, const QByteArray& head, const QByteArray& unit, qint64 count, const QByteArray& tail);
    // A deflated entry whose compressed bytes, CRC-32 and declared size are given as they are.
    ZipBuilder& addDeflated(const QString& name, QByteArray compressed, quint32 crc, quint32 declaredSize);
    QByteArray build() const;

    static quint32 crc32(const QByteArray& data);
    static QByteArray deflateRaw(const QByteArray& data);
    // A raw deflate stream of `mebibytes` MiB of zeros: one fully flushed block of a MiB, repeated, and an empty
    // last block. It is valid because a full flush lets no block refer back to an earlier one; it stays a few
    // megabytes, made in no time.
    static QByteArray deflatedZeros(int mebibytes);
    // The CRC-32 of that many MiB of zeros.
    static quint32 crc32OfZeros(int mebibytes);

private:
    struct Stored
    {
        Entry entry;
        QByteArray compressed;
        quint32 crc = 0;
        quint32 size = 0;
    };
    QList<Stored> m_entries;
};

// An EPUB in memory: mimetype, container, package document, optional navigation document, and the given files.
struct EpubSpec
{
    QString opfPath = QStringLiteral("OEBPS/content.opf");
    QString metadataXml; // inside <metadata>
    // id, href (relative to the package folder), media type, properties, content
    struct Item
    {
        QString id;
        QString href;
        QByteArray content;
        QString mediaType = QStringLiteral("application/xhtml+xml");
        QString properties;
        bool inSpine = true;
    };
    QList<Item> items;
    QString spineAttributes;
    QByteArray build() const;
};

// The XHTML of one document with the given body markup.
QByteArray xhtml(const QString& body, const QString& title = QStringLiteral("Doc"));
