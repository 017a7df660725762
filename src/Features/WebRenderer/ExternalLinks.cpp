/*
 * Decides which addresses may leave the application and hands those to the desktop or to a test's
 * replacement. open() checks again by itself, so a caller need not have gone through
 * parseAllowed().
 */
#include "Features/WebRenderer/ExternalLinks.h"

#include <QDesktopServices>

namespace {

std::function<void(const QUrl&)>& opener()
{
    static std::function<void(const QUrl&)> instance;
    return instance;
}

} // namespace

bool ExternalLinks::isAllowed(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

std::optional<QUrl> ExternalLinks::parseAllowed(const QString& text)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    // No colon (-1) or a leading one (0) means there is no scheme to compare.
    if (colon <= 0)
        return std::nullopt;
    const QStringView scheme = QStringView(text).left(colon);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto"))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !isAllowed(url))
        return std::nullopt;
    return url;
}

bool ExternalLinks::open(const QUrl& url)
{
    if (!isAllowed(url))
        return false;
    if (opener())
        opener()(url);
    else
        QDesktopServices::openUrl(url);
    // True says that the address was allowed; the result of openUrl() is not passed on.
    return true;
}

void ExternalLinks::setOpenerForTesting(std::function<void(const QUrl&)> replacement)
{
    opener() = std::move(replacement);
}
