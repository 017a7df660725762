/*
 * Settles the data root once, in the constructor, and derives the fixed names below it. The
 * sources are tried in order, and the outcome is kept as m_root or, on failure, as m_problem;
 * path() and ensureDirectories() work from these two alone. Under a unit-test host the root is a
 * temporary folder whose removal is registered to run at process exit.
 */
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

// The folder for temporary files: TMPDIR, else /tmp. A TMPDIR that names no folder is an error, not a
// reason to fall back to some other place (the current folder among them).
Result<QString> temporaryFolder()
{
    const QString named = qEnvironmentVariable("TMPDIR");
    const QString folder = named.isEmpty() ? QStringLiteral("/tmp") : named;
    if (!QDir::isAbsolutePath(folder) || !QFileInfo(folder).isDir())
        return fail(QStringLiteral("No private data folder could be made: the temporary folder %1%2 is not a folder.")
                        .arg(folder, named.isEmpty() ? QString() : QStringLiteral(" (TMPDIR)")));
    return QDir::cleanPath(folder);
}

std::string& madeTestHostRoot()
{
    static std::string path;
    return path;
}

void removeTestHostRoot()
{
    // The overload taking an error code does not throw, which matters in an exit handler, where
    // nobody could receive the failure.
    std::error_code ignored;
    std::filesystem::remove_all(madeTestHostRoot(), ignored);
}

// A fresh folder made with mkdtemp (mode 0700), so no other user can have created it first. Made once per
// process and removed when the process exits; a failure is reported, never replaced by a predictable name.
Result<QString> unitTestHostRoot()
{
    static std::mutex mutex;
    static QString made;
    std::lock_guard lock(mutex);
    // Only a success is remembered; after a failure the next call tries again.
    if (!made.isEmpty())
        return made;
    auto temporary = temporaryFolder();
    if (!temporary)
        return fail(temporary.error());
    const QByteArray pattern
        = QDir(*temporary).filePath(QStringLiteral("VerdanthTestHost-%1-XXXXXX").arg(getpid())).toLocal8Bit();
    // mkdtemp overwrites the six X characters in place, so it needs a writable copy. Process 4242
    // starts from "VerdanthTestHost-4242-XXXXXX".
    std::string buffer(pattern.constData());
    if (!mkdtemp(buffer.data()))
        return fail(QStringLiteral("No private data folder could be made in %1 (%2).")
                        .arg(*temporary, QString::fromLocal8Bit(std::strerror(errno))));
    made = QString::fromLocal8Bit(buffer.c_str());
    // Has to come before atexit: the static string is then constructed first and destroyed only
    // after the handler has read it.
    madeTestHostRoot() = buffer.c_str();
    std::atexit(removeTestHostRoot);
    return made;
}

Result<QString> xdgDataRoot()
{
    // A relative XDG_DATA_HOME is treated as unset. "/srv/data" gives "/srv/data/Verdanth";
    // without it, a HOME of "/home/me" gives "/home/me/.local/share/Verdanth".
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir(xdg).filePath(QStringLiteral("Verdanth"));
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        return fail(QStringLiteral("No data folder for the library: HOME is not set to a folder. Set HOME, "
                                   "XDG_DATA_HOME or VERDANTH_DATA_DIR."));
    return QDir(home).filePath(QStringLiteral(".local/share/Verdanth"));
}

} // namespace

AppPaths::AppPaths(std::optional<QString> root)
{
    // A given root is taken as it is, even an empty one, which leaves m_problem empty as well;
    // ensureDirectories() has its own message for that case.
    if (root) {
        m_root = *root;
        return;
    }
    const QString fromEnvironment = qEnvironmentVariable("VERDANTH_DATA_DIR");
    if (!fromEnvironment.isEmpty()) {
        // A relative value is fixed against the current folder now, so a later change of folder
        // does not move the root.
        m_root = QDir::cleanPath(QDir::current().absoluteFilePath(fromEnvironment));
        return;
    }
    auto resolved = isUnitTestHost() ? unitTestHostRoot() : xdgDataRoot();
    if (resolved)
        m_root = *resolved;
    else
        m_problem = resolved.error().message;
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
    // QDir treats an empty path as the current folder, so without this test the name would point
    // into the working folder.
    return m_root.isEmpty() ? QString() : QDir(m_root).filePath(name);
}

Status AppPaths::ensureDirectories() const
{
    if (m_root.isEmpty())
        return fail(m_problem.isEmpty() ? QStringLiteral("No data folder for the library was given.") : m_problem);
    for (const QString& folder : { m_root, epubsDir(), assetsDir(), claudeWorkspaceDir(), logsDir() }) {
        std::error_code error;
        std::filesystem::create_directories(folder.toStdString(), error);
        // A folder that already exists is no error, so the call can be repeated.
        if (error)
            return fail(QStringLiteral("The folder %1 could not be created (%2).")
                            .arg(folder, QString::fromLocal8Bit(error.message().c_str())),
                error.value());
    }
    return {};
}
