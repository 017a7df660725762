/*
 * Maps version ids and stored relative paths to files directly inside the epubs folder, handing
 * back an error for input that would name something else. Ids are checked before a path is built
 * from them, while stored paths are checked as text, normalized and checked again. No step but
 * isMissing looks at the disk.
 */
#include "Core/Store/StoredEpubPath.h"

#include <QDir>
#include <QFileInfo>

namespace StoredEpubPath {

namespace {
const QString kFolder = QStringLiteral("epubs");
}

Status checkId(const QString& versionId)
{
    if (versionId.isEmpty())
        return fail(QStringLiteral("The version id is empty."));
    if (versionId == QStringLiteral(".") || versionId == QStringLiteral("..") || versionId.contains(QLatin1Char('/'))
        || versionId.contains(QLatin1Char('\\')) || versionId.contains(QChar(0)))
        return fail(
            QString(QStringLiteral("The version id \"") + versionId + QStringLiteral("\" cannot name a file.")));
    return {};
}

Result<QString> relativePath(const QString& versionId)
{
    if (auto checked = checkId(versionId); !checked)
        return fail(checked.error());
    return QString(kFolder + QLatin1Char('/') + versionId + QStringLiteral(".epub"));
}

Result<QString> absolutePath(const AppPaths& paths, const QString& versionId)
{
    auto relative = relativePath(versionId);
    if (!relative)
        return relative;
    return paths.path(*relative);
}

Result<QString> resolve(const AppPaths& paths, const QString& epubPath)
{
    const auto refuse = [&]() -> Result<QString> {
        return fail(
            QString(QStringLiteral("The stored EPUB path \"") + epubPath + QStringLiteral("\" is not inside epubs.")));
    };
    if (epubPath.contains(QChar(0)) || epubPath.contains(QLatin1Char('\\')) || QDir::isAbsolutePath(epubPath))
        return refuse();
    // Cleaning comes before the prefix test so that dot segments cannot hide the real target:
    // "epubs/../a.epub" becomes "a.epub" and is refused, while "epubs/./a.epub" becomes
    // "epubs/a.epub" and passes.
    const QString cleaned = QDir::cleanPath(epubPath);
    const QString prefix = kFolder + QLatin1Char('/');
    if (!cleaned.startsWith(prefix))
        return refuse();
    const QString name = cleaned.mid(prefix.size());
    // A slash left in the name means a subfolder, as in "epubs/x/a.epub".
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QStringLiteral(".")
        || name == QStringLiteral(".."))
        return refuse();
    return QDir(paths.epubsDir()).filePath(name);
}

Result<QString> fileOf(const AppPaths& paths, const VersionRecord& version)
{
    return version.epubPath ? resolve(paths, *version.epubPath) : absolutePath(paths, version.id);
}

bool isMissing(const AppPaths& paths, const VersionRecord& version)
{
    // A path that is refused counts as missing too, and so does a directory of that name.
    auto file = fileOf(paths, version);
    return !file || !QFileInfo(*file).isFile();
}

} // namespace StoredEpubPath
