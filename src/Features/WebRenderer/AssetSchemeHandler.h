#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <optional>

// Serves asset://<file name> from one folder (the data root's assets folder) to the pages, streaming the file.
// Only the last path component of the address counts, so an address can never leave the folder; the engine
// lower-cases the host, so names are looked up without regard to case. Runs on the main thread.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    explicit AssetSchemeHandler(QString assetsDirectory, QObject* parent = nullptr);

    // Registers the "asset" scheme with the engine. Must run before the application object is created.
    static void registerScheme();

    // The MIME type for a file extension (without the dot), case-insensitive.
    static QString mimeType(const QString& extension);

    // The file an address names inside the folder: the last component of host and path, matched without
    // regard to case, resolved through links and still inside the folder, and a readable regular file.
    static std::optional<QString> resolve(const QUrl& url, const QString& assetsDirectory);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    QString m_directory;
};
