#include "Core/Support/BundleResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString executableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

// Symbolic links resolved where the path exists, so two spellings of one folder compare equal.
QString resolved(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(path).absolutePath()) : canonical;
}

} // namespace

bool BundleResources::inBuildTree(const QString& executableDirectory)
{
    const QString tree = resolved(QStringLiteral(VERDANTH_BUILD_TREE_DIR));
    const QString dir = resolved(executableDirectory);
    // A copy installed into a staging prefix inside the tree is laid out, and reads, as an installed one.
    if (QFileInfo(dir).fileName() == QLatin1String("bin"))
        return false;
    return dir == tree || dir.startsWith(tree + QLatin1Char('/'));
}

QString BundleResources::directoryFor(const QString& executableDirectory)
{
    if (inBuildTree(executableDirectory))
        return QStringLiteral(VERDANTH_SOURCE_RESOURCE_DIR);
    return QDir::cleanPath(QDir(executableDirectory).absoluteFilePath(QStringLiteral("../share/verdanth")));
}

QString BundleResources::directory()
{
    static const QString dir = directoryFor(executableDir());
    return dir;
}

QString BundleResources::path(const QString& relative)
{
    return QDir(directory()).filePath(relative);
}
