#include "Core/ClaudeBridge/OpenRouterKeyStore.h"

#include "Core/Support/AppPaths.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStringDecoder>
#include <qt6keychain/keychain.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::function<void(const QString&)>& beforeReplaceHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// Runs a keyring job to its end in a local event loop and leaves the finished job to the caller.
void runToEnd(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QLatin1String(OpenRouterKeyStore::kAccount));
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString systemError(const QString& what, int error)
{
    return what + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
}

// The key goes to a private temporary file first (created 0600 with O_EXCL, so it is never readable by others,
// whatever the umask), is flushed, and then replaces the key file in one rename.
Status writeKeyFile(const QString& path, const QByteArray& bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(folder)));
    QByteArray pattern = QFile::encodeName(path) + ".tmp-XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(systemError(QStringLiteral("The key file could not be created"), errno), errno);
    const QString temporary = QFile::decodeName(pattern);
    auto abandon = [&](const QString& what) {
        const int error = errno;
        ::close(fd);
        ::unlink(pattern.constData());
        return fail(systemError(what, error), error);
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return abandon(QStringLiteral("The key file's permissions could not be set"));
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return abandon(QStringLiteral("The key file could not be written"));
        written += n;
    }
    if (::fsync(fd) != 0)
        return abandon(QStringLiteral("The key file could not be written"));
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(pattern.constData());
        return fail(systemError(QStringLiteral("The key file could not be written"), error), error);
    }
    if (beforeReplaceHook())
        beforeReplaceHook()(temporary);
    if (::rename(pattern.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(pattern.constData());
        return fail(systemError(QStringLiteral("The key file could not be replaced"), error), error);
    }
    return {};
}

std::optional<QString> readKeyFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = QString(decoder.decode(file.readAll())).trimmed();
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

bool OpenRouterKeyStore::overrideMode()
{
    return !qEnvironmentVariableIsEmpty("VERDANTH_DATA_DIR") || AppPaths::isUnitTestHost();
}

std::optional<QString> OpenRouterKeyStore::overrideFile()
{
    if (!overrideMode())
        return std::nullopt;
    return AppPaths::shared().openRouterKeyFile();
}

std::optional<QString> OpenRouterKeyStore::load()
{
    const QString fromEnvironment = qEnvironmentVariable("VERDANTH_OPENROUTER_KEY");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (const auto file = overrideFile())
        return readKeyFile(*file);
    QKeychain::ReadPasswordJob job { QString::fromLatin1(kService) };
    runToEnd(job);
    if (job.error() != QKeychain::NoError)
        return std::nullopt;
    const QString key = job.textData();
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

Status OpenRouterKeyStore::save(const QString& key)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty()) {
        remove();
        return {};
    }
    if (const auto file = overrideFile())
        return writeKeyFile(*file, trimmed.toUtf8());
    QKeychain::WritePasswordJob job { QString::fromLatin1(kService) };
    job.setTextData(trimmed);
    runToEnd(job);
    if (job.error() != QKeychain::NoError)
        return fail(QStringLiteral("Couldn't save the key in the keyring: ") + job.errorString(), int(job.error()));
    return {};
}

void OpenRouterKeyStore::remove()
{
    if (const auto file = overrideFile()) {
        QFile::remove(*file);
        return;
    }
    QKeychain::DeletePasswordJob job { QString::fromLatin1(kService) };
    runToEnd(job);
}

void OpenRouterKeyStore::setBeforeReplaceHookForTesting(std::function<void(const QString&)> hook)
{
    beforeReplaceHook() = std::move(hook);
}
