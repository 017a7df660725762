/*
 * Reads and writes the small JSON description of a release as three text fields. Reading is
 * lenient about fields but not about the whole: an unreadable file or one that is not a JSON
 * object gives nothing, while a bad field becomes "?".
 */
#include "Core/Update/ReleaseInfo.h"

#include "Core/Support/AppLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#ifndef VERDANTH_VERSION
// Used when the build defines no version.
#define VERDANTH_VERSION "0"
#endif

namespace {

// A release file is a few dozen bytes; anything far larger is not one.
constexpr qint64 kMaxFileBytes = 64 * 1024;

QString field(const QJsonObject& object, const char* name)
{
    // A number does not count as text: a build written as 12 instead of "12" reads as "?".
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? value.toString() : QStringLiteral("?");
}

} // namespace

std::optional<ReleaseInfo> ReleaseInfo::read(const QString& folder)
{
    return readFile(folder + QLatin1Char('/') + QLatin1String(kFileName));
}

std::optional<ReleaseInfo> ReleaseInfo::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads no further than the limit, so a huge file costs little; JSON cut off there does not
    // parse and gives nothing.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxFileBytes));
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    return ReleaseInfo { field(object, "id"), field(object, "version"), field(object, "build") };
}

ReleaseInfo ReleaseInfo::builtIn()
{
    return ReleaseInfo { QString::fromLatin1(AppLog::kBundleIdentifier), QStringLiteral(VERDANTH_VERSION),
        QStringLiteral("0") };
}

QByteArray ReleaseInfo::toJson() const
{
    const QJsonObject object { { QStringLiteral("id"), id }, { QStringLiteral("version"), version },
        { QStringLiteral("build"), build } };
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
