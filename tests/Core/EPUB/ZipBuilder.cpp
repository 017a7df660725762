/*
 * Builds ZIP archives and small EPUB books as byte arrays for tests. The add methods turn each
 * input into a stored record holding the compressed bytes plus the CRC and size to declare, and
 * build() later writes those records out without looking at the original data. That separation
 * lets the declared values differ from the real content. The large-entry methods compress in
 * steps, so the uncompressed data is never whole in memory. EpubSpec::build sits on top and
 * assembles the package files from its items.
 */
#include "ZipBuilder.h"

#include <zlib.h>

#include <algorithm>

namespace {

// Writes the low 16 bits, least significant byte first, as ZIP requires; higher bits are dropped.
void put16(QByteArray& out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

// The low half goes first, so 0x04034b50 comes out as the bytes 50 4B 03 04.
void put32(QByteArray& out, quint32 value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

} // namespace

quint32 ZipBuilder::crc32(const QByteArray& data)
{
    return quint32(::crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

QByteArray ZipBuilder::deflatedZeros(int mebibytes)
{
    z_stream stream {};
    // The negative window size selects raw deflate without the zlib header and trailer, which is
    // the form a ZIP entry holds.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Makes one deflate call, so the output has to fit in 64 KiB. A MiB of zeros shrinks to about
    // one KiB. The stream state carries over from one call to the next.
    const auto run = [&](QByteArray input, int flush) {
        QByteArray out(1 << 16, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = uInt(input.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        deflate(&stream, flush);
        out.resize(out.size() - qsizetype(stream.avail_out));
        return out;
    };
    // The full flush also ends the output on a byte boundary, so copies can be joined as plain
    // bytes.
    const QByteArray block = run(QByteArray(1 << 20, '\0'), Z_FULL_FLUSH);
    const QByteArray last = run(QByteArray(), Z_FINISH);
    deflateEnd(&stream);
    return block.repeated(mebibytes) + last;
}

quint32 ZipBuilder::crc32OfZeros(int mebibytes)
{
    const uLong block = crc32(QByteArray(1 << 20, '\0'));
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // Combining needs only the two checksums and the length of the second part, so no zeros are
    // read again. A count of 0 leaves the CRC of empty data.
    for (int i = 0; i < mebibytes; ++i)
        crc = ::crc32_combine(crc, block, 1 << 20);
    return quint32(crc);
}

QByteArray ZipBuilder::deflateRaw(const QByteArray& data)
{
    z_stream stream {};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size for this stream's settings, so it must follow the
    // init call, and one Z_FINISH call is then enough.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

ZipBuilder& ZipBuilder::add(const QString& name, const QByteArray& data, bool deflate)
{
    Entry entry;
    entry.name = name.toUtf8();
    entry.data = data;
    entry.deflate = deflate;
    // Plain ASCII names leave the flag unset; a single character above 0x7F sets it.
    entry.utf8Flag = std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() > 0x7F; });
    return add(std::move(entry));
}

ZipBuilder& ZipBuilder::add(Entry entry)
{
    Stored stored;
    // Overrides change only what the headers declare, and the data is compressed as it is. The CRC
    // and size describe the uncompressed bytes, and all of this must be read before entry is moved
    // from below.
    stored.crc = entry.crcOverride.value_or(crc32(entry.data));
    stored.size = entry.declaredSizeOverride.value_or(quint32(entry.data.size()));
    stored.compressed = entry.deflate ? deflateRaw(entry.data) : entry.data;
    stored.entry = std::move(entry);
    m_entries.append(std::move(stored));
    return *this;
}

ZipBuilder& ZipBuilder::addZeros(const QString& name, qint64 size, std::optional<quint32> declaredSize)
{
    z_stream stream {};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    uLong crc = ::crc32(0L, Z_NULL, 0);
    qint64 left = size;
    while (left > 0 || stream.avail_in > 0) {
        // Every step reads the same MiB of zeros. A size of 2.5 MiB takes chunks of 1, 1 and 0.5
        // MiB, and the last one finishes the stream.
        const qint64 chunk = std::min<qint64>(left, zeros.size());
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(chunk);
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(chunk));
        left -= chunk;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full buffer means deflate may have more to give, so it is called again until some room
        // is left over.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&stream);
    Stored stored;
    stored.entry.name = name.toUtf8();
    stored.entry.deflate = true;
    stored.crc = quint32(crc);
    // The header field has 32 bits, so a larger size is recorded as 0xFFFFFFFF unless the caller
    // declares another.
    stored.size = declaredSize.value_or(quint32(std::min<qint64>(size, 0xFFFFFFFFLL)));
    stored.compressed = out;
    m_entries.append(std::move(stored));
    return *this;
}

ZipBuilder& ZipBuilder::addRepeated(
    const QString& name, const QByteArray& head, const QByteArray& unit, qint64 count, const QByteArray& tail)
{
    z_stream stream {};
    // The fastest level: these entries are hundreds of megabytes of the same few bytes.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // About a megabyte of units per step.
    const qint64 perChunk = std::max<qint64>(1, (1 << 20) / std::max<qsizetype>(1, unit.size()));
    const QByteArray chunk = unit.repeated(qsizetype(std::min(perChunk, std::max<qint64>(count, 1))));
    QByteArray out;
    char buffer[1 << 16];
    uLong crc = ::crc32(0L, Z_NULL, 0);
    qint64 size = 0;
    // Updates stream, CRC and size together, so the order of the calls is the order of the entry's
    // content. Only the final call may pass last, as it closes the stream.
    auto feed = [&](const QByteArray& data, bool last) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        stream.avail_in = uInt(data.size());
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
        size += data.size();
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0 || (last && stream.avail_in > 0));
    };
    feed(head, false);
    // With a 10-byte unit a step is 104857 copies, so a count of 250000 takes two full chunks and
    // then 40286 copies.
    for (qint64 left = count; left > 0; left -= perChunk)
        feed(left >= perChunk ? chunk : unit.repeated(qsizetype(left)), false);
    feed(tail, true);
    deflateEnd(&stream);
    Stored stored;
    stored.entry.name = name.toUtf8();
    stored.entry.deflate = true;
    stored.crc = quint32(crc);
    stored.size = quint32(std::min<qint64>(size, 0xFFFFFFFFLL));
    stored.compressed = out;
    m_entries.append(std::move(stored));
    return *this;
}

// Nothing is checked or computed here. Together with deflatedZeros and crc32OfZeros for the same
// number of MiB, it makes a huge entry cheaply.
ZipBuilder& ZipBuilder::addDeflated(const QString& name, QByteArray compressed, quint32 crc, quint32 declaredSize)
{
    Stored stored;
    stored.entry.name = name.toUtf8();
    stored.entry.deflate = true;
    stored.crc = crc;
    stored.size = declaredSize;
    stored.compressed = std::move(compressed);
    m_entries.append(std::move(stored));
    return *this;
}

// Local headers and data go straight to out while the central directory grows beside it, to be
// appended after the last entry. The stored records are not changed, so it can be called
// repeatedly.
QByteArray ZipBuilder::build() const
{
    QByteArray out;
    QByteArray central;
    for (const Stored& stored : m_entries) {
        const Entry& entry = stored.entry;
        // Taken before the local header is written, because the central record must point at that
        // header's start.
        const quint32 offset = quint32(out.size());
        const quint32 flags = entry.utf8Flag ? 0x0800 : 0;
        const quint32 method = entry.deflate ? 8 : 0;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, method);
        // Time and date are constants, so the archive does not depend on when it is built.
        put16(out, 0);
        put16(out, 0x21);
        put32(out, stored.crc);
        put32(out, quint32(stored.compressed.size()));
        put32(out, stored.size);
        put16(out, quint32(entry.name.size()));
        put16(out, 0);
        out.append(entry.name);
        out.append(stored.compressed);

        put32(central, 0x02014b50);
        put16(central, (3 << 8) | 20); // made on Unix, so external attributes carry the file mode
        put16(central, 20);
        put16(central, flags);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        // The same stored values as in the local header, so an overridden CRC or size agrees in
        // both places.
        put32(central, stored.crc);
        put32(central, quint32(stored.compressed.size()));
        put32(central, stored.size);
        put16(central, quint32(entry.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // An explicit mode wins, then the symlink flag, then a trailing slash for a directory; the
        // rest are regular files.
        const quint32 mode = entry.unixMode.value_or(entry.symlink ? 0120777
                : entry.name.endsWith('/')                         ? 040755
                                                                   : 0100644);
        // The mode sits in the upper 16 bits: 0100644 is 0x81A4 and is written as 0x81A40000.
        put32(central, mode << 16);
        put32(central, offset);
        central.append(entry.name);
    }
    // Has to be read before central is appended, when out ends exactly where the directory will
    // begin.
    const quint32 centralOffset = quint32(out.size());
    out.append(central);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(m_entries.size()));
    put16(out, quint32(m_entries.size()));
    put32(out, quint32(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

QByteArray EpubSpec::build() const
{
    ZipBuilder zip;
    // EPUB requires this entry to come first and uncompressed, hence the false.
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", false);
    zip.add(QStringLiteral("META-INF/container.xml"),
        QStringLiteral("<?xml version=\"1.0\"?><container version=\"1.0\" "
                       "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                       "full-path=\"%1\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>")
            .arg(opfPath)
            .toUtf8());
    const qsizetype slash = opfPath.lastIndexOf(QLatin1Char('/'));
    // Keeps the slash: OEBPS/content.opf gives OEBPS/, and a path without a slash gives an empty
    // prefix. Item hrefs are appended to it.
    const QString folder = slash < 0 ? QString() : opfPath.left(slash + 1);
    QString manifest;
    QString spine;
    for (const Item& item : items) {
        manifest += QStringLiteral("<item id=\"%1\" href=\"%2\" media-type=\"%3\"%4/>")
                        .arg(item.id, item.href, item.mediaType,
                            item.properties.isEmpty() ? QString()
                                                      : QStringLiteral(" properties=\"%1\"").arg(item.properties));
        // An item outside the spine is still listed in the manifest and written to the archive.
        // Spine order is the order of items.
        if (item.inSpine)
            spine += QStringLiteral("<itemref idref=\"%1\"/>").arg(item.id);
        zip.add(folder + item.href, item.content);
    }
    // The values are inserted as raw XML, and spineAttributes directly follows the element name,
    // so it needs its own leading space. Passing all four to one arg call keeps a %1 inside a
    // value from being replaced.
    const QString opf = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><package "
                                       "xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata "
                                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">%1</metadata><manifest>%2"
                                       "</manifest><spine%3>%4</spine></package>")
                            .arg(metadataXml, manifest, spineAttributes, spine);
    zip.add(opfPath, opf.toUtf8());
    return zip.build();
}

// Body and title go in as markup without escaping, so callers supply well-formed XML.
QByteArray xhtml(const QString& body, const QString& title)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html "
                          "xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"><head>"
                          "<meta charset=\"utf-8\"/><title>%1</title></head><body>%2</body></html>")
        .arg(title, body)
        .toUtf8();
}
