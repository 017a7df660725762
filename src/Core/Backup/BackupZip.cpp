#include "Core/Backup/BackupZip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

struct ZipCloser
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct EntryCloser
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryHandle = std::unique_ptr<zip_file_t, EntryCloser>;

QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

QString archiveError(zip_t* archive)
{
    return QString::fromUtf8(zip_error_strerror(zip_get_error(archive)));
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The error code of a failure to write below the folder: the errno when the disk refused, 0 when the archive's own
// names clash (a name given twice, a file where a folder goes), which is the archive's fault.
int diskCode(int code)
{
    return code == EEXIST || code == ENOTDIR || code == EISDIR || code == ELOOP ? 0 : code;
}

// A file below the folder, opened for writing only when nothing exists at that name yet.
int createFile(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// The name's parts when it is a plain relative path; a trailing "/" marks a folder.
Result<QStringList> relativeParts(const QString& name, bool& folder)
{
    folder = name.endsWith(QLatin1Char('/'));
    QStringList parts = name.split(QLatin1Char('/'));
    if (folder)
        parts.removeLast();
    if (name.startsWith(QLatin1Char('/')) || parts.contains(QLatin1String("..")))
        return fail(QStringLiteral("%1: not a relative name").arg(name), BackupZip::kNameLeadsOutside);
    if (name.isEmpty() || parts.contains(QString()) || parts.contains(QLatin1String(".")))
        return fail(QStringLiteral("%1: not a plain name").arg(name), BackupZip::kUnusableName);
    return parts;
}

// The mode a program tree's file gets: the read and execute bits its entry records, and always the owner's read.
mode_t releaseFileMode(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 || system != ZIP_OPSYS_UNIX)
        return 0444;
    return (mode_t(attributes >> 16) & 0555) | 0400;
}

// Whether the entry's recorded file type, when it records one, agrees with a plain file or folder.
Status plainKind(zip_t* archive, zip_uint64_t index, bool folder, const QString& name)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return fail(QStringLiteral("%1: %2").arg(name, QString::fromUtf8(zip_error_strerror(zip_get_error(archive)))));
    if (system != ZIP_OPSYS_UNIX)
        return {};
    const mode_t type = mode_t(attributes >> 16) & S_IFMT;
    if (type == 0 || type == (folder ? S_IFDIR : S_IFREG))
        return {};
    return fail(QStringLiteral("%1: not a plain file or folder").arg(name),
        type == S_IFLNK ? BackupZip::kSymbolicLink : BackupZip::kSpecialFile);
}

// Two entries that would land on one path (the same name twice, or a file where a folder must be): the later one
// would overwrite or fail on the earlier, so the archive is refused before anything is written.
class PathClaims
{
public:
    Status claim(const QStringList& parts, bool folder)
    {
        QString path;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            path += (i ? QStringLiteral("/") : QString()) + parts[i];
            const bool asFolder = i < parts.size() - 1 || folder;
            const auto known = m_claims.constFind(path);
            if (known != m_claims.constEnd() && (!asFolder || !*known))
                return fail(QStringLiteral("%1: given twice").arg(path), BackupZip::kSameName);
            m_claims.insert(path, asFolder);
        }
        return {};
    }

private:
    // Path: whether it is a folder.
    QHash<QString, bool> m_claims;
};

Status makeFolder(const QString& path, mode_t mode)
{
    // chmod after mkdir, so the umask does not take bits away.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) {
        if (mode != 0700 && ::chmod(QFile::encodeName(path).constData(), mode) != 0)
            return fail(QStringLiteral("%1: %2").arg(path, systemError(errno)), diskCode(errno));
        return {};
    }
    const int code = errno;
    struct stat info;
    if (code == EEXIST && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return {};
    return fail(QStringLiteral("%1: %2").arg(path, systemError(code)), diskCode(code));
}

Status makeFolders(const QString& folder, const QStringList& parts, mode_t mode)
{
    QString path = folder;
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        if (Status made = makeFolder(path, mode); !made)
            return made;
    }
    return {};
}

std::optional<qint64> freeBytesOf(const QString& folder)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

Error cancelledError()
{
    return Error { QStringLiteral("cancelled"), BackupZip::kCancelled };
}

// What the extraction of all entries shares: the bytes it may still write and the progress made.
struct Extraction
{
    qint64 budget = 0;
    qint64 done = 0;
    qint64 total = 1;
    qint64 lastReported = 0;
    const BackupZip::Observer& observer;

    void advance(qint64 bytes)
    {
        done += bytes;
        // About two hundred reports over the whole extraction, not one per buffer.
        if (done - lastReported >= total / 200 || done == total) {
            lastReported = done;
            observer.report(std::min(1.0, double(done) / double(total)));
        }
    }
};

Status extractFile(zip_t* archive, zip_uint64_t index, const QString& name, const QString& path, qint64 declared,
    std::optional<mode_t> mode, const QByteArray& head, Extraction& run)
{
    EntryHandle entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        return fail(QStringLiteral("%1: %2").arg(name, archiveError(archive)));
    const int fd = createFile(path);
    if (fd < 0)
        return fail(QStringLiteral("%1: %2").arg(name, systemError(errno)), diskCode(errno));
    std::unique_ptr<char[]> buffer(new char[65536]);
    QString problem;
    int problemCode = 0;
    qint64 written = 0;
    for (;;) {
        if (run.observer.isCancelled()) {
            problem = cancelledError().message;
            problemCode = BackupZip::kCancelled;
            break;
        }
        const zip_int64_t read = zip_fread(entry.get(), buffer.get(), 65536);
        if (read < 0) {
            // libzip reports a CRC-32 mismatch here, after the last bytes were handed out.
            problem = QString::fromUtf8(zip_error_strerror(zip_file_get_error(entry.get())));
            break;
        }
        if (read == 0)
            break;
        // Checked on the first buffer, so a wrong file is refused before any of it reaches the disk.
        if (written == 0 && !head.isEmpty()
            && QByteArray::fromRawData(buffer.get(), qsizetype(read)).left(head.size()) != head) {
            problem = QStringLiteral("does not start as it must");
            problemCode = BackupZip::kWrongContent;
            break;
        }
        // libzip inflates as long as the compressed data goes on: the declared size is what stops a bomb.
        if (read > declared - written) {
            problem = QStringLiteral("inflates past the %1 bytes it declares").arg(declared);
            break;
        }
        run.budget -= read;
        if (run.budget < 0) {
            problem = QStringLiteral("the archive holds more than the extraction allows");
            problemCode = BackupZip::kTooLarge;
            break;
        }
        if (!writeAll(fd, buffer.get(), read)) {
            problemCode = errno;
            problem = systemError(problemCode);
            break;
        }
        written += read;
        run.advance(read);
    }
    if (problem.isEmpty() && written < head.size()) {
        problem = QStringLiteral("does not start as it must");
        problemCode = BackupZip::kWrongContent;
    }
    if (problem.isEmpty() && written != declared)
        problem = QStringLiteral("ends after %1 of the %2 bytes it declares").arg(written).arg(declared);
    if (problem.isEmpty() && mode && ::fchmod(fd, *mode) != 0) {
        problemCode = errno;
        problem = systemError(problemCode);
    }
    if (::close(fd) != 0 && problem.isEmpty()) {
        problemCode = errno;
        problem = systemError(problemCode);
    }
    if (problem.isEmpty() && zip_fclose(entry.release()) != 0)
        problem = QStringLiteral("the entry did not read to its end");
    if (!problem.isEmpty()) {
        ::unlink(QFile::encodeName(path).constData());
        return fail(QStringLiteral("%1: %2").arg(name, problem), problemCode);
    }
    return {};
}

} // namespace

Status BackupZip::write(const QList<Source>& sources, const QString& target, const Observer& observer)
{
    // Name and path of every entry, folders before what they hold.
    QList<std::pair<QString, QString>> entries;
    for (const Source& source : sources) {
        QStringList names;
        QDirIterator it(source.folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            it.next();
            names << QDir(source.folder).relativeFilePath(it.filePath());
        }
        names.sort();
        if (!source.prefix.isEmpty())
            entries.append({ source.prefix, source.folder });
        for (const QString& name : names) {
            entries.append({ source.prefix.isEmpty() ? name : source.prefix + QLatin1Char('/') + name,
                source.folder + QLatin1Char('/') + name });
        }
    }

    int code = 0;
    ZipHandle archive(zip_open(QFile::encodeName(target).constData(), ZIP_CREATE | ZIP_EXCL, &code));
    if (!archive)
        return fail(QStringLiteral("%1: %2").arg(target, zipErrorText(code)));
    for (const auto& [name, path] : entries) {
        const QFileInfo info(path);
        const QByteArray utf8 = name.toUtf8();
        zip_int64_t index = -1;
        zip_uint32_t mode = 0;
        if (info.isDir()) {
            index = zip_dir_add(archive.get(), utf8.constData(), ZIP_FL_ENC_UTF_8);
            mode = S_IFDIR | 0755;
        } else if (info.isFile()) {
            zip_source_t* source = zip_source_file(archive.get(), QFile::encodeName(path).constData(), 0, -1);
            if (!source)
                return fail(QStringLiteral("%1: %2").arg(path, archiveError(archive.get())));
            index = zip_file_add(archive.get(), utf8.constData(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0)
                zip_source_free(source);
            // Execute bits are kept, so a program tree written here unpacks runnable.
            mode = S_IFREG | 0644 | (info.permission(QFile::ExeOwner) ? 0111 : 0);
        } else {
            return fail(QStringLiteral("%1 is not a file or folder").arg(path));
        }
        if (index < 0 || zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_STORE, 0) != 0
            || zip_file_set_external_attributes(archive.get(), zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
            return fail(QStringLiteral("%1: %2").arg(name, archiveError(archive.get())));
    }
    // The files are read while the archive closes, which is where nearly all the time goes.
    zip_register_progress_callback_with_state(
        archive.get(), 0.005,
        [](zip_t*, double fraction, void* state) { static_cast<const Observer*>(state)->report(fraction); }, nullptr,
        const_cast<Observer*>(&observer));
    zip_register_cancel_callback_with_state(
        archive.get(), [](zip_t*, void* state) { return static_cast<const Observer*>(state)->isCancelled() ? 1 : 0; },
        nullptr, const_cast<Observer*>(&observer));
    if (observer.isCancelled())
        return fail(cancelledError());
    // zip_close writes the whole archive to a temporary file beside the target and renames it into place.
    if (zip_close(archive.get()) != 0) {
        const bool cancelled = zip_error_code_zip(zip_get_error(archive.get())) == ZIP_ER_CANCELLED;
        const QString problem = archiveError(archive.get());
        ::unlink(QFile::encodeName(target).constData());
        if (cancelled)
            return fail(cancelledError());
        return fail(QStringLiteral("%1: %2").arg(target, problem));
    }
    (void)archive.release();
    observer.report(1);
    return {};
}

Status BackupZip::extract(
    const QString& archivePath, const QString& folder, const Limits& limits, const Observer& observer)
{
    int code = 0;
    ZipHandle archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    // libzip itself refuses an archive that names one entry twice.
    if (!archive)
        return fail(QStringLiteral("%1: %2").arg(archivePath, zipErrorText(code)), code == ZIP_ER_EXISTS ? kSameName : 0);
    const qint64 allowed = std::min(
        limits.maxTotalBytes, std::max(limits.minimumAllowance, QFileInfo(archivePath).size() * limits.maxExpansion));
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        return fail(QStringLiteral("%1: %2").arg(archivePath, archiveError(archive.get())));
    if (count > limits.maxEntries)
        return fail(QStringLiteral("%1 has too many entries").arg(archivePath), kTooLarge);

    // First every entry is checked, so a hostile name stops the extraction before anything is written.
    struct Planned
    {
        zip_uint64_t index;
        QString name;
        QStringList parts;
        bool folder;
        qint64 size;
    };
    std::vector<Planned> planned;
    planned.reserve(size_t(count));
    PathClaims claims;
    qint64 declared = 0;
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_STRICT, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            return fail(QStringLiteral("entry %1: %2").arg(i).arg(archiveError(archive.get())));
        const QString name = QString::fromUtf8(stat.name);
        bool folder = false;
        auto parts = relativeParts(name, folder);
        if (!parts)
            return fail(parts.error());
        if (Status plain = plainKind(archive.get(), i, folder, name); !plain)
            return plain;
        if (Status claimed = claims.claim(*parts, folder); !claimed)
            return claimed;
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            return fail(QStringLiteral("%1: encrypted").arg(name), kEncrypted);
        if (!(stat.valid & ZIP_STAT_SIZE))
            return fail(QStringLiteral("%1: no size").arg(name));
        const qint64 size = qint64(std::min<zip_uint64_t>(stat.size, zip_uint64_t(allowed) + 1));
        // What a compressed entry claims is judged against the bytes it really has, before any are inflated.
        if (!folder && limits.maxEntryExpansion > 0 && (stat.valid & ZIP_STAT_COMP_METHOD)
            && stat.comp_method != ZIP_CM_STORE) {
            if (!(stat.valid & ZIP_STAT_COMP_SIZE))
                return fail(QStringLiteral("%1: no compressed size").arg(name));
            const qint64 compressed = qint64(std::min<zip_uint64_t>(stat.comp_size, zip_uint64_t(allowed)));
            if (size > std::max(limits.smallEntryBytes, compressed * limits.maxEntryExpansion))
                return fail(QStringLiteral("%1: declares %2 bytes from %3 compressed, far beyond a backup's")
                                .arg(name)
                                .arg(qulonglong(stat.size))
                                .arg(qulonglong(stat.comp_size)),
                    kTooLarge);
        }
        declared += size;
        if (declared > allowed)
            return fail(QStringLiteral("the archive holds more than the extraction allows"), kTooLarge);
        planned.push_back({ i, name, *parts, folder, folder ? 0 : size });
    }
    // The data root's disk is never filled up by a restore, whatever else the archive says.
    const std::optional<qint64> free = limits.freeBytes ? limits.freeBytes(folder) : freeBytesOf(folder);
    if (free && declared > *free) {
        const QLocale locale;
        return fail(QStringLiteral("There isn't enough free space for %1 (it needs %2, %3 are free).")
                        .arg(limits.subject, locale.formattedDataSize(declared),
                            locale.formattedDataSize(std::max<qint64>(0, *free))),
            kNotEnoughSpace);
    }

    Extraction run { std::min(allowed, free.value_or(allowed)), 0, std::max<qint64>(1, declared), 0, observer };
    const mode_t folderMode = limits.keepReadAndExecuteBits ? 0755 : 0700;
    for (const Planned& entry : planned) {
        if (observer.isCancelled())
            return fail(cancelledError());
        const QString path = folder + QLatin1Char('/') + entry.parts.join(QLatin1Char('/'));
        if (entry.folder) {
            if (Status made = makeFolders(folder, entry.parts, folderMode); !made)
                return made;
            continue;
        }
        if (Status made = makeFolders(folder, entry.parts.mid(0, entry.parts.size() - 1), folderMode); !made)
            return made;
        std::optional<mode_t> mode;
        if (limits.keepReadAndExecuteBits)
            mode = releaseFileMode(archive.get(), entry.index);
        QByteArray head;
        for (const auto& [name, bytes] : limits.requiredHeads) {
            if (name == entry.name)
                head = bytes;
        }
        if (Status written = extractFile(archive.get(), entry.index, entry.name, path, entry.size, mode, head, run);
            !written)
            return written;
    }
    observer.report(1);
    return {};
}
