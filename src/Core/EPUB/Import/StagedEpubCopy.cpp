/*
 * Writes bytes to a hidden file beside the destination and renames it over the destination on
 * commit(). An empty m_temporary means there is nothing to move or remove; stage() returns that
 * state when source and destination are the same file, and commit(), discard() and being moved
 * from all lead to it. Repeated calls and the destructor then do nothing.
 */
#include "Core/EPUB/Import/StagedEpubCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>
#include <utility>

namespace {

bool sameFile(const QString& a, const QString& b)
{
    if (QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath()))
        return true;
    // Canonical paths also resolve symbolic links. They are empty for a missing file, so two
    // missing files do not count as the same.
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

} // namespace

StagedEpubCopy::StagedEpubCopy(QString temporary, QString destination)
    : m_temporary(std::move(temporary))
    , m_destination(std::move(destination))
{
}

StagedEpubCopy::StagedEpubCopy(StagedEpubCopy&& other) noexcept
    : m_temporary(std::exchange(other.m_temporary, QString()))
    , m_destination(std::move(other.m_destination))
{
}

StagedEpubCopy& StagedEpubCopy::operator=(StagedEpubCopy&& other) noexcept
{
    if (this != &other) {
        // The copy held so far is dropped first; once its path is overwritten nothing could remove
        // that file.
        discard();
        m_temporary = std::exchange(other.m_temporary, QString());
        m_destination = std::move(other.m_destination);
    }
    return *this;
}

StagedEpubCopy::~StagedEpubCopy()
{
    discard();
}

Result<StagedEpubCopy> StagedEpubCopy::stage(
    const QString& sourcePath, const QString& destination, const QByteArray& bytes)
{
    if (sameFile(sourcePath, destination))
        return StagedEpubCopy(QString(), destination);
    const QFileInfo target(destination);
    // The same directory keeps the rename within one file system. For "book.epub" the template is
    // ".book.epub.XXXXXX", whose X's are replaced to make the name unique.
    QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return fail(
            QString(QStringLiteral("Could not write ") + destination + QStringLiteral(": ") + file.errorString()));
    // write() may only fill a buffer, so a full disk can first show up in flush().
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        return fail(QString(QStringLiteral("Could not write ") + destination + QStringLiteral(": ") + error));
    }
    // Automatic removal stays on until all bytes are written, so the failure returns above leave
    // no file behind.
    file.setAutoRemove(false);
    const QString temporary = file.fileName();
    file.close();
    return StagedEpubCopy(temporary, destination);
}

Status StagedEpubCopy::commit()
{
    if (m_temporary.isEmpty())
        return {};
    std::error_code error;
    // rename(2) replaces the destination atomically; QFile::rename refuses an existing destination.
    std::filesystem::rename(
        QFile::encodeName(m_temporary).toStdString(), QFile::encodeName(m_destination).toStdString(), error);
    if (error) {
        discard();
        return fail(QString(QStringLiteral("Could not store ") + m_destination + QStringLiteral(": ")
            + QString::fromStdString(error.message())));
    }
    m_temporary.clear();
    return {};
}

void StagedEpubCopy::discard()
{
    if (!m_temporary.isEmpty())
        QFile::remove(m_temporary);
    m_temporary.clear();
}
