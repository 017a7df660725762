#pragma once

#include "Core/Support/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// The downloadable archive of a release, as the feed announces it.
struct UpdateFile
{
    QUrl url; // absolute, after resolution against the feed's address
    qint64 size = 0; // exact length in bytes, above 0
    QString sha256; // 64 lower-case hexadecimal digits
    QByteArray signature; // the raw Ed25519 signature over the archive (64 bytes)

    bool operator==(const UpdateFile&) const = default;
};

// The release for Linux that the feed announces.
struct LinuxRelease
{
    QString version; // as written in the feed
    qint64 build = 0;
    std::optional<QString> minimumOS; // the lowest glibc version it runs on
    std::optional<QDateTime> published;
    QString notes; // Markdown, possibly empty
    UpdateFile file;

    // The version key, "<version>-<build>": names the release in the settings and its staging folder.
    QString key() const { return version + QLatin1Char('-') + QString::number(build); }
    bool operator==(const LinuxRelease&) const = default;
};

struct UpdateManifest
{
    // Why a feed document was refused, with the text users see.
    struct ParseError
    {
        enum class Kind { futureSchema, invalid, notJSON };
        Kind kind = Kind::notJSON;
        qint64 schema = 0; // futureSchema
        QString field; // invalid: the name of the offending field
        QString message() const;
        bool operator==(const ParseError&) const = default;
    };

    // The largest feed document the updater reads.
    static constexpr qint64 kMaxBytes = qint64(1) << 20; // as UpdateHttp::kFeedMaxBytes reads at most

    qint64 schema = 0;
    std::optional<LinuxRelease> release; // the feed's "linux" object

    // Reads the feed's bytes; `feedUrl` (the feed's own address) resolves a relative archive address. Nothing is
    // accepted in part: a fault inside "linux" or "file" refuses the whole document.
    static Result<UpdateManifest, ParseError> parse(const QByteArray& bytes, const QUrl& feedUrl);
    // The archive's address resolved against the feed's: https (or http to a loopback host) always, file only
    // for a feed read from a file; nothing otherwise.
    static std::optional<QUrl> resolve(const QString& text, const QUrl& feedUrl);
};
