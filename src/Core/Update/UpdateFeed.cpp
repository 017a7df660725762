/*
 * Picks the address of the update feed and decides which addresses may be used. url() takes the
 * environment's address before the built-in one and passes its choice through validate(), which
 * relies on isSecure() for network addresses.
 */
#include "Core/Update/UpdateFeed.h"

#include <QHostAddress>

#ifndef VERDANTH_UPDATE_FEED_URL
#define VERDANTH_UPDATE_FEED_URL ""
#endif

QString UpdateFeed::FeedError::message() const
{
    if (kind == Kind::insecure)
        return QStringLiteral("The update feed must use https (%1).").arg(text);
    return QStringLiteral("No update feed is configured.");
}

QString UpdateFeed::builtInAddress()
{
    return QStringLiteral(VERDANTH_UPDATE_FEED_URL);
}

Result<QUrl, UpdateFeed::FeedError> UpdateFeed::url(const QString& builtIn, const QProcessEnvironment& environment)
{
    const QString configured = environment.value(QStringLiteral("VERDANTH_UPDATE_FEED"));
    // A configured address that is refused is reported as an error; the built-in one does not step
    // in for it.
    if (!configured.isEmpty())
        return validate(configured);
    if (!builtIn.isEmpty())
        return validate(builtIn);
    return fail(FeedError { FeedError::Kind::missing, QString() });
}

Result<QUrl, UpdateFeed::FeedError> UpdateFeed::validate(const QString& text)
{
    // Comes before the parsing because a bare path has no scheme and would be refused below.
    if (text.startsWith(QLatin1Char('/')))
        return QUrl::fromLocalFile(text);
    const QUrl parsed(text, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || scheme.isEmpty())
        return fail(FeedError { FeedError::Kind::insecure, text });
    if (scheme == QLatin1String("file") || isSecure(parsed))
        return parsed;
    return fail(FeedError { FeedError::Kind::insecure, text });
}

bool UpdateFeed::isSecure(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme != QLatin1String("http"))
        return false;
    const QHostAddress host(url.host());
    return !host.isNull() && host.isLoopback();
}
