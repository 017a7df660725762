#pragma once

#include "Core/Support/Result.h"

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

// Where the update feed is: VERDANTH_UPDATE_FEED when set and not empty, else the address built in with the
// CMake setting VERDANTH_UPDATE_FEED_URL. Only https, a local file, or http to a loopback host (tests) is taken.
namespace UpdateFeed {

struct FeedError
{
    enum class Kind { insecure, missing };
    Kind kind = Kind::missing;
    QString text; // insecure: the configured address as given
    QString message() const;
    bool operator==(const FeedError&) const = default;
};

// The address built into this program; empty when none was configured.
QString builtInAddress();
Result<QUrl, FeedError> url(const QString& builtIn, const QProcessEnvironment& environment);
// A text beginning with "/" is a local file; otherwise an address whose scheme is https or file (any case), or
// http to a loopback host.
Result<QUrl, FeedError> validate(const QString& text);
// https, or http to 127.0.0.0/8 or ::1.
bool isSecure(const QUrl& url);

} // namespace UpdateFeed
