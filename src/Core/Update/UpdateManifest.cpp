/*
 * Turns the feed's bytes into a manifest or into the first error met. parse checks the length, the
 * JSON and the schema, then hands the "linux" object to parseRelease, which checks its fields and
 * passes "file" on to parseFile; an error from below travels up unchanged. The feed's own address
 * goes down the same path, because resolve needs it to complete the archive's address and to
 * decide which schemes are allowed.
 */
#include "Core/Update/UpdateManifest.h"

#include "Core/Update/UpdateFeed.h"
#include "Core/Update/UpdateVersion.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace {

using ParseError = UpdateManifest::ParseError;

constexpr int kSignatureBytes = 64;

Failure<ParseError> invalid(const QString& field)
{
    return fail(ParseError { ParseError::Kind::invalid, 0, field });
}

// The integer value of a JSON number (fraction dropped; true and false are 1 and 0); nothing for any other type
// and for a number outside 64 bits.
std::optional<qint64> integerOf(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (!value.isDouble())
        return std::nullopt;
    // Truncation comes before the callers' range checks, so a size of 0.5 becomes 0 and is
    // refused, while 3.9 counts as 3.
    const double number = std::trunc(value.toDouble());
    // The limit lies just under 2^63 (about 9.223e18), since converting a double outside the range
    // of qint64 is undefined.
    if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18)
        return std::nullopt;
    return qint64(number);
}

// The internet date-time form: whole seconds, "Z" or a numeric offset.
std::optional<QDateTime> publishedDate(const QJsonValue& value)
{
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!value.isString() || !form.match(value.toString()).hasMatch())
        return std::nullopt;
    // The pattern checks only the shape: month 13 matches it and is caught by isValid() below.
    const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// True for an empty text as well, so parseFile checks the length of 64 itself.
bool isLowerHex(const QString& text)
{
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

Result<UpdateFile, ParseError> parseFile(const QJsonObject& object, const QUrl& feedUrl)
{
    const QJsonValue url = object.value(QLatin1String("url"));
    if (!url.isString() || url.toString().isEmpty())
        return invalid(QStringLiteral("file.url"));
    // The address is resolved here, so an UpdateFile holds only an absolute one that passed the
    // scheme rules.
    const std::optional<QUrl> resolved = UpdateManifest::resolve(url.toString(), feedUrl);
    if (!resolved)
        return invalid(QStringLiteral("file.url ") + url.toString());
    const std::optional<qint64> size = integerOf(object.value(QLatin1String("size")));
    if (!size || *size <= 0)
        return invalid(QStringLiteral("file.size"));
    const QJsonValue digest = object.value(QLatin1String("sha256"));
    // Lowered before the check, so a feed may write the digest in capitals. A value that isn't a
    // string becomes an empty text and is refused below.
    const QString sha256 = digest.toString().toLower();
    if (!digest.isString() || sha256.size() != 64 || !isLowerHex(sha256))
        return invalid(QStringLiteral("file.sha256"));
    const QJsonValue signatureText = object.value(QLatin1String("signature"));
    // Without the abort option, characters outside the alphabet would be skipped and a damaged
    // signature could still decode to something.
    const auto decoded = QByteArray::fromBase64Encoding(
        signatureText.toString().toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!signatureText.isString() || !decoded || decoded.decoded.size() != kSignatureBytes)
        return invalid(QStringLiteral("file.signature"));
    return UpdateFile { *resolved, *size, sha256, decoded.decoded };
}

Result<LinuxRelease, ParseError> parseRelease(const QJsonObject& object, const QUrl& feedUrl)
{
    LinuxRelease release;
    const QJsonValue version = object.value(QLatin1String("version"));
    // A version that UpdateVersion can't split into parts is refused here, before it can become
    // part of the release's key.
    if (!version.isString() || !UpdateVersion::parts(version.toString()))
        return invalid(QStringLiteral("linux.version"));
    release.version = version.toString();
    const std::optional<qint64> build = integerOf(object.value(QLatin1String("build")));
    if (!build || *build < 0)
        return invalid(QStringLiteral("linux.build"));
    release.build = *build;
    const QJsonValue file = object.value(QLatin1String("file"));
    if (!file.isObject())
        return invalid(QStringLiteral("linux.file"));
    // The date, the minimum system and the notes are optional: a missing or malformed one is left
    // empty and doesn't refuse the feed, unlike the version, build and file.
    release.published = publishedDate(object.value(QLatin1String("published")));
    const QJsonValue minimum = object.value(QLatin1String("minimumOS"));
    if (minimum.isString())
        release.minimumOS = minimum.toString();
    release.notes = object.value(QLatin1String("notes")).toString();
    auto parsedFile = parseFile(file.toObject(), feedUrl);
    if (!parsedFile)
        return fail(parsedFile.error());
    release.file = std::move(parsedFile).value();
    return release;
}

} // namespace

QString UpdateManifest::ParseError::message() const
{
    switch (kind) {
    case Kind::futureSchema:
        return QStringLiteral("The update feed uses a newer format (schema %1); this version can't read it.")
            .arg(schema);
    case Kind::invalid:
        return QStringLiteral("The update feed is invalid: %1.").arg(field);
    case Kind::notJSON:
        break;
    }
    return QStringLiteral("The update feed isn't valid JSON.");
}

Result<UpdateManifest, UpdateManifest::ParseError> UpdateManifest::parse(const QByteArray& bytes, const QUrl& feedUrl)
{
    // Refused before parsing, and reported as notJSON like any unreadable document.
    if (bytes.size() > kMaxBytes)
        return fail(ParseError { ParseError::Kind::notJSON, 0, QString() });
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return fail(ParseError { ParseError::Kind::notJSON, 0, QString() });
    const QJsonObject top = document.object();
    const std::optional<qint64> schema = integerOf(top.value(QLatin1String("schema")));
    if (!schema)
        return invalid(QStringLiteral("no schema"));
    // Tested before "linux" is looked at, so a feed of schema 2 with changed fields is reported as
    // a newer format and not as an invalid field.
    if (*schema > 1)
        return fail(ParseError { ParseError::Kind::futureSchema, *schema, QString() });
    UpdateManifest manifest;
    manifest.schema = *schema;
    const QJsonValue release = top.value(QLatin1String("linux"));
    // A feed without a "linux" object is valid and gives a manifest with no release; only a fault
    // inside the object refuses the document.
    if (release.isObject()) {
        auto parsed = parseRelease(release.toObject(), feedUrl);
        if (!parsed)
            return fail(parsed.error());
        manifest.release = std::move(parsed).value();
    }
    return manifest;
}

std::optional<QUrl> UpdateManifest::resolve(const QString& text, const QUrl& feedUrl)
{
    const QUrl relative(text, QUrl::StrictMode);
    if (!relative.isValid())
        return std::nullopt;
    const QUrl absolute = feedUrl.resolved(relative);
    const QString scheme = absolute.scheme().toLower();
    if (scheme.isEmpty() || !absolute.isValid())
        return std::nullopt;
    // A feed fetched over the network must not point the updater at a file on this machine.
    if (scheme == QLatin1String("file"))
        return feedUrl.isLocalFile() ? std::optional<QUrl>(absolute) : std::nullopt;
    if (!UpdateFeed::isSecure(absolute))
        return std::nullopt;
    return absolute;
}
