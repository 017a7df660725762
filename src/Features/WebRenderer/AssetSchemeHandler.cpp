/*
 * Answers page requests for the asset scheme with files from one folder. registerScheme makes the
 * scheme known to the engine; after that requestStarted passes each address through resolve, opens
 * the file found and hands the open device to the job. An address that names no usable file and a
 * file that fails to open end in the same "not found" answer.
 */
#include "Features/WebRenderer/AssetSchemeHandler.h"

#include "Core/WebRenderer/AssetMime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace {

const QByteArray kScheme = QByteArrayLiteral("asset");

// The added slash keeps a sibling out: "/data/assets2/a.png" starts with "/data/assets" but not
// with "/data/assets/". The comparison is purely textual, so both paths must already be canonical.
bool isInside(const QString& path, const QString& folder)
{
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

} // namespace

AssetSchemeHandler::AssetSchemeHandler(QString assetsDirectory, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_directory(std::move(assetsDirectory))
{
}

void AssetSchemeHandler::registerScheme()
{
    // An unknown name yields a scheme with an empty name, so the test fails on the first call and
    // a repeated call changes nothing.
    if (QWebEngineUrlScheme::schemeByName(kScheme).name() == kScheme)
        return;
    QWebEngineUrlScheme scheme(kScheme);
    // Host syntax allows a host but no port or user information, which lets a bare file name stand
    // in the host's place.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QString AssetSchemeHandler::mimeType(const QString& extension)
{
    return AssetMime::forExtension(extension);
}

std::optional<QString> AssetSchemeHandler::resolve(const QUrl& url, const QString& assetsDirectory)
{
    const QString joined = url.host(QUrl::FullyDecoded) + url.path(QUrl::FullyDecoded);
    // The engine writes asset://x.png as host "x.png" and path "/"; the name is the last non-empty part.
    const QStringList parts = joined.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString name = parts.isEmpty() ? QString() : parts.constLast();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;

    // Empty when the folder doesn't exist. The links in it are resolved because the candidate's
    // are as well; otherwise a linked assets folder would fail the isInside test for its own
    // files.
    const QString folder = QFileInfo(assetsDirectory).canonicalFilePath();
    if (folder.isEmpty())
        return std::nullopt;
    QString candidate = QDir(folder).filePath(name);
    // An exact match wins; only without one is the folder listed, and the first entry equal apart
    // from case is taken.
    if (!QFileInfo::exists(candidate)) {
        // Names reach us lower-cased by the engine; files written by older builds may carry capitals.
        const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        candidate.clear();
        for (const QString& entry : entries) {
            if (entry.compare(name, Qt::CaseInsensitive) == 0) {
                candidate = QDir(folder).filePath(entry);
                break;
            }
        }
        if (candidate.isEmpty())
            return std::nullopt;
    }
    // A link inside the folder must not lead out of it.
    const QFileInfo info(QFileInfo(candidate).canonicalFilePath());
    // A dangling link has an empty canonical path and is refused here, as is a directory whose
    // name matched exactly.
    if (info.filePath().isEmpty() || !isInside(info.filePath(), folder) || !info.isFile() || !info.isReadable())
        return std::nullopt;
    return info.filePath();
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const auto path = resolve(job->requestUrl(), m_directory);
    if (!path) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* file = new QFile(*path);
    // The file can vanish or change after resolve has looked at it, so opening may still fail.
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The engine reads the device on its own schedule; it lives as long as the job.
    connect(job, &QObject::destroyed, file, &QObject::deleteLater);
    // Taken from the resolved path, so a link named "cover" that points to "a.png" is served with
    // the type for "png".
    const QString extension = QFileInfo(*path).suffix();
    job->reply(mimeType(extension).toUtf8(), file);
}
