#include "Core/Support/AppPaths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace {

// A fresh folder made with mkdtemp (mode 0700), so no other user can have created it first.
QString unitTestHostRoot()
{
    static std::once_flag once;
    static QString root;
    std::call_once(once, [] {
        const QByteArray pattern
            = QDir(QDir::tempPath()).filePath(QStringLiteral("VerdanthTestHost-%1-XXXXXX").arg(getpid())).toLocal8Bit();
        std::string buffer(pattern.constData());
        if (char* made = mkdtemp(buffer.data()))
            root = QString::fromLocal8Bit(made);
        else
            root = QString::fromLocal8Bit(pattern.left(pattern.size() - 7));
    });
    return root;
}

QString xdgDataRoot()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir(xdg).filePath(QStringLiteral("Verdanth"));
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    return QDir(home).filePath(QStringLiteral(".local/share/Verdanth"));
}

} // namespace

AppPaths::AppPaths(std::optional<QString> root)
{
    if (root) {
        m_root = *root;
        return;
    }
    const QString fromEnvironment = qEnvironmentVariable("VERDANTH_DATA_DIR");
    if (!fromEnvironment.isEmpty())
        m_root = QDir::cleanPath(QDir::current().absoluteFilePath(fromEnvironment));
    else if (isUnitTestHost())
        m_root = unitTestHostRoot();
    else
        m_root = xdgDataRoot();
}

const AppPaths& AppPaths::shared()
{
    static const AppPaths paths;
    return paths;
}

bool AppPaths::isUnitTestHost()
{
    return std::getenv("XCTestConfigurationFilePath") != nullptr;
}

QString AppPaths::path(const QString& name) const
{
    return QDir(m_root).filePath(name);
}

Status AppPaths::ensureDirectories() const
{
    for (const QString& folder : { m_root, epubsDir(), assetsDir(), claudeWorkspaceDir(), logsDir() }) {
        std::error_code error;
        std::filesystem::create_directories(folder.toStdString(), error);
        if (error)
            return fail(QStringLiteral("The folder %1 could not be created (%2).")
                            .arg(folder, QString::fromLocal8Bit(error.message().c_str())),
                error.value());
    }
    return {};
}
