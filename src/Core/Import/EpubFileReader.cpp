/*
 * Reads a file into memory up to a size limit and computes its SHA-256 in the same pass. Kind and
 * size are checked by path, again on the opened descriptor, and the size once more while reading,
 * since each earlier answer may have gone stale. Failures become sentences that show the file's
 * display name.
 */
#include "Core/Import/EpubFileReader.h"

#include "Core/Support/LocalFileName.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kChunkBytes = 1024 * 1024;

// Owns the descriptor, so each early return of read() closes it. Copying is deleted because two
// owners would close the same number twice.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

Failure<Error> failReading(const QString& path, const QString& reason)
{
    // The reason must come without a full stop, which is added here: "Could not read a.epub: it is
    // a folder."
    return fail(QString(QStringLiteral("Could not read ") + EpubFileReader::displayName(path) + QStringLiteral(": ")
                    + reason + QLatin1Char('.')),
        0);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString tooLarge(qint64 maxBytes)
{
    // Whole division: a limit of 209715200 bytes is shown as 200 MB.
    return QStringLiteral("it is larger than ") + QString::number(maxBytes / (1024 * 1024))
        + QStringLiteral(" MB, far more than any EPUB Bible");
}

// Why a file of this kind and size cannot be imported, or nothing when it can.
QString refusal(const struct stat& info, qint64 maxBytes)
{
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("it is a folder");
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("it is not a regular file");
    // A file of exactly maxBytes passes.
    if (info.st_size > maxBytes)
        return tooLarge(maxBytes);
    return {};
}

} // namespace

Result<EpubFileReader::Contents> EpubFileReader::read(const QString& path, qint64 maxBytes)
{
    if (path.isEmpty())
        return fail(QStringLiteral("No file was named."));
    const QByteArray encoded = LocalFileName::encode(path);
    struct stat info
    {
    };
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(encoded.constData(), &info) != 0)
        return failReading(path, systemError(errno));
    if (const QString reason = refusal(info, maxBytes); !reason.isEmpty())
        return failReading(path, reason);

    // Non-blocking, so a FIFO put in the file's place since the check above cannot hold the open; the opened
    // descriptor is checked again for the same reason.
    const FileDescriptor file(::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        return failReading(path, systemError(errno));
    if (::fstat(file.get(), &info) != 0)
        return failReading(path, systemError(errno));
    if (const QString reason = refusal(info, maxBytes); !reason.isEmpty())
        return failReading(path, reason);

    Contents contents;
    // Reserved only after the size check, so the reported size cannot ask for more than maxBytes.
    contents.bytes.reserve(qsizetype(info.st_size));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(qsizetype(kChunkBytes), Qt::Uninitialized);
    for (;;) {
        const ssize_t count = ::read(file.get(), chunk.data(), size_t(chunk.size()));
        // A signal interrupted the call before any data came, so it is simply repeated.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return failReading(path, systemError(errno));
        if (count == 0)
            break;
        // The size seen above is no promise: the file may grow, or be one whose size reads as 0 (/proc).
        if (contents.bytes.size() + count > maxBytes)
            return failReading(path, tooLarge(maxBytes));
        // Only the first `count` bytes of the chunk are valid, as a read may return less than
        // asked for.
        hash.addData(QByteArrayView(chunk.constData(), count));
        contents.bytes.append(chunk.constData(), qsizetype(count));
    }
    contents.contentHash = QString::fromLatin1(hash.result().toHex());
    return contents;
}

QString EpubFileReader::displayName(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("\"\"");
    QString cleaned = path;
    // QFileInfo gives an empty name for a path ending in a slash, so "/books/" is cut to "/books"
    // and shown as "books". A lone "/" is kept, and the fallback below shows the path itself.
    while (cleaned.size() > 1 && cleaned.endsWith(QLatin1Char('/')))
        cleaned.chop(1);
    const QString name = QFileInfo(cleaned).fileName();
    return LocalFileName::shown(name.isEmpty() ? path : name);
}
