#include "Core/EPUB/ZipArchive.h"

#include <zip.h>

#include <sys/stat.h>

#include <cstring>

namespace {

// Code page 437, bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr char16_t kCp437High[128] = { 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB,
    0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1,
    0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C,
    0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219,
    0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0 };

QString entryName(zip_t* archive, zip_uint64_t index)
{
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw)
        return {};
    const QByteArray rawName(raw);
    // libzip hands the raw bytes back under the strict rule only when they are ASCII or flagged as UTF-8;
    // everything else is code page 437, which we decode ourselves.
    const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (strict && rawName == strict)
        return QString::fromUtf8(rawName);
    return ZipArchive::decodeCp437(rawName);
}

ZipArchive::EntryKind entryKind(zip_t* archive, zip_uint64_t index, const QString& name)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX
        && ((attributes >> 16) & S_IFMT) == S_IFLNK)
        return ZipArchive::EntryKind::symlink;
    return name.endsWith(QLatin1Char('/')) ? ZipArchive::EntryKind::folder : ZipArchive::EntryKind::file;
}

// One chunk of an open entry: the bytes read, 0 at the end, or -1 with `error` set. libzip checks the CRC only
// after it has delivered every byte; EPUB reading does not verify it, so a CRC error ends the entry.
zip_int64_t readChunk(zip_file_t* file, char* into, zip_uint64_t length, QString& error)
{
    const zip_int64_t read = zip_fread(file, into, length);
    if (read >= 0)
        return read;
    if (zip_error_code_zip(zip_file_get_error(file)) == ZIP_ER_CRC)
        return 0;
    error = QString::fromUtf8(zip_file_strerror(file));
    return -1;
}

qint64 declaredSize(zip_t* archive, zip_uint64_t index)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
        return qint64(stat.size);
    return -1;
}

} // namespace

void ZipArchive::Closer::operator()(zip* archive) const
{
    zip_discard(archive);
}

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

QString ZipArchive::decodeCp437(const QByteArray& raw)
{
    QString out;
    out.reserve(raw.size());
    for (char ch : raw) {
        const auto byte = static_cast<unsigned char>(ch);
        out.append(byte < 0x80 ? QChar(byte) : QChar(kCp437High[byte - 0x80]));
    }
    return out;
}

Result<ZipArchive> ZipArchive::open(const QByteArray& bytes)
{
    // libzip takes no bytes at all for an empty archive; a file without an end record is no ZIP archive.
    if (bytes.isEmpty())
        return fail(QStringLiteral("The file is empty."), kNotAZip);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    if (!source) {
        const QString message = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return fail(message, kNotAZip);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        const QString message = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return fail(message, kNotAZip);
    }
    zip_error_fini(&error);

    ZipArchive result;
    result.m_bytes = bytes;
    result.m_archive.reset(archive);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    result.m_entries.reserve(qsizetype(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        Entry entry;
        entry.index = zip_uint64_t(i);
        entry.path = entryName(archive, entry.index);
        entry.kind = entryKind(archive, entry.index, entry.path);
        if (entry.kind == EntryKind::file) {
            if (!result.m_byPath.contains(entry.path))
                result.m_byPath.insert(entry.path, result.m_entries.size());
            else if (!result.m_duplicates.contains(entry.path))
                result.m_duplicates.append(entry.path);
        }
        result.m_entries.append(std::move(entry));
    }
    return result;
}

const ZipArchive::Entry* ZipArchive::find(const QString& path) const
{
    const auto it = m_byPath.constFind(path);
    return it == m_byPath.constEnd() ? nullptr : &m_entries[*it];
}

Result<QByteArray> ZipArchive::extract(const Entry& entry, qint64 maxBytes, std::atomic<qint64>* budget) const
{
    return readEntry(entry, maxBytes, false, budget);
}

Result<QByteArray> ZipArchive::extractHead(const Entry& entry, qint64 maxBytes) const
{
    return readEntry(entry, maxBytes, true, nullptr);
}

Result<QByteArray> ZipArchive::readEntry(
    const Entry& entry, qint64 maxBytes, bool headOnly, std::atomic<qint64>* budget) const
{
    zip_t* archive = m_archive.get();
    const qint64 expected = declaredSize(archive, entry.index);
    if (!headOnly && expected > maxBytes)
        return fail(entry.path, kTooLarge);
    if (budget && expected > budget->load())
        return fail(entry.path, kTotalTooLarge);

    zip_file_t* file = zip_fopen_index(archive, entry.index, 0);
    if (!file)
        return fail(QString::fromUtf8(zip_strerror(archive)), kReadFailed);

    // Chunks land straight in the result, which starts with room for what the header declares and grows only if
    // it lied, so a small entry does not cost the whole cap. A whole entry has one chunk more of room: the bytes
    // beyond the cap are what tells an entry that is too large.
    const qint64 limit = std::max<qint64>(maxBytes, 0);
    const qint64 room = headOnly ? limit : limit + kChunkSize;
    const qint64 first = expected >= 0 ? expected + (headOnly ? 0 : kChunkSize) : kChunkSize;
    QByteArray out(qsizetype(std::min(room, first)), Qt::Uninitialized);
    qsizetype size = 0;
    QString error;
    const auto failWith = [&](const QString& message, int code) -> Result<QByteArray> {
        zip_fclose(file);
        return fail(message, code);
    };
    while (!headOnly || size < limit) {
        if (size == out.size())
            out.resize(qsizetype(std::min<qint64>(room, std::max<qint64>(qint64(out.size()) * 2, kChunkSize))));
        const zip_int64_t read
            = readChunk(file, out.data() + size, zip_uint64_t(std::min<qint64>(kChunkSize, out.size() - size)), error);
        if (read == 0)
            break;
        if (read < 0)
            return failWith(error, kReadFailed);
        size += qsizetype(read);
        if (!headOnly && size > maxBytes)
            return failWith(entry.path, kTooLarge);
        if (budget && budget->fetch_sub(read) - read < 0)
            return failWith(entry.path, kTotalTooLarge);
    }
    out.resize(size);
    zip_fclose(file);
    return out;
}
