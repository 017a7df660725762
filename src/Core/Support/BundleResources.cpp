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

} // namespace

QString BundleResources::directory()
{
    static const QString dir = [] {
        const QString installed = QDir(executableDir()).absoluteFilePath(QStringLiteral("../share/verdanth"));
        if (QFileInfo(QDir(installed).filePath(QStringLiteral("canon"))).isDir())
            return QDir::cleanPath(installed);
        return QStringLiteral(VERDANTH_SOURCE_RESOURCE_DIR);
    }();
    return dir;
}

QString BundleResources::path(const QString& relative)
{
    return QDir(directory()).filePath(relative);
}
