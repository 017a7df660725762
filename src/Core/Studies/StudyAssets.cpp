/*
 * Finds the images in a Markdown text, checks that each local address leads to a regular file in
 * the session folder, copies that file under a new name and rewrites the address. Matches and
 * captions are read from the original text while the replacements go into a second copy, so the
 * match positions stay usable throughout. An image that fails at any step is skipped and its text
 * is left alone.
 */
#include "Core/Studies/StudyAssets.h"

#include "Core/WebRenderer/AssetMime.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace {

// Group 1 is the alternative text and group 2 the address, which ends at white space or a closing
// bracket. A quoted title after the address is matched but not captured, so the rewritten image no
// longer has it.
const QRegularExpression& imagePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"re(!\[([^\]]*)\]\(([^)\s]+)(?:\s+"[^"]*")?\))re"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression& sourcePattern()
{
    // The address stops before an asterisk, so the one that closes an emphasised caption does not
    // become part of it.
    static const QRegularExpression pattern(
        QStringLiteral(R"re(https?://[^\s*)]+)re"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// The added slash makes this a comparison of whole folder names: "/s/ab/x" is not inside "/s/a",
// and neither is "/s/a" itself.
bool isInside(const QString& path, const QString& folder)
{
    return path.startsWith(folder + u'/');
}

QString trimmed(QStringView text, QStringView characters)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && characters.contains(text[start]))
        ++start;
    while (end > start && characters.contains(text[end - 1]))
        --end;
    return text.sliced(start, end - start).toString();
}

// The file an address names, when it is a regular file inside the session folder; its path as written (for the
// extension) and the path it really resolves to (what is copied).
struct Source
{
    QString written;
    QString resolved;
};

std::optional<Source> resolve(const QString& address, const QString& sessionFolder)
{
    QString path;
    if (address.startsWith(QLatin1String("file://"))) {
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile())
            return std::nullopt;
        path = url.toLocalFile();
    } else {
        // Relative to the session folder, also an address that begins with "/".
        path = sessionFolder + u'/' + address;
    }
    // Cleaning folds ".." away before the comparison, so "../x.png" turns into a path beside the
    // folder and is refused without touching the disk.
    const QString written = QDir::cleanPath(path);
    const QString folder = QDir::cleanPath(sessionFolder);
    if (!isInside(written, folder))
        return std::nullopt;
    // The text alone is not enough: a link inside the folder can lead anywhere.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    // The canonical path is empty for a file that does not exist or a link that leads nowhere.
    // Both sides must be canonical, since the session folder may itself be reached through a link.
    const QFileInfo target(QFileInfo(written).canonicalFilePath());
    if (canonicalFolder.isEmpty() || target.filePath().isEmpty() || !isInside(target.filePath(), canonicalFolder)
        || !target.isFile())
        return std::nullopt;
    return Source { written, target.filePath() };
}

std::optional<QString> captionLine(const QString& markdown, qsizetype after)
{
    // Empty lines between image and caption are skipped, but a line holding just spaces counts as
    // the first piece and means no caption. So does other text following the image on its own
    // line.
    const QStringList pieces = markdown.mid(after).split(u'\n', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    const QString line = trimmed(pieces.first(), u" \t");
    if (!line.startsWith(QLatin1String("*Source:")))
        return std::nullopt;
    return line;
}

} // namespace

StudyAssets::Copied StudyAssets::importImages(
    const QString& markdown, const std::optional<QString>& sessionFolder, const QString& assetsDir)
{
    Copied copied { markdown, {} };
    if (!sessionFolder)
        return copied;
    QList<QRegularExpressionMatch> matches;
    for (auto it = imagePattern().globalMatch(markdown); it.hasNext();)
        matches.append(it.next());
    // QFile::copy does not create folders, so the target has to exist before the loop.
    QDir().mkpath(assetsDir);

    // From the last to the first, so each replacement leaves the positions before it valid.
    for (auto match = matches.crbegin(); match != matches.crend(); ++match) {
        const QString address = match->captured(2);
        if (address.startsWith(QLatin1String("asset://")) || address.startsWith(QLatin1String("http"))
            || address.startsWith(QLatin1String("data:")))
            continue;
        const auto source = resolve(address, *sessionFolder);
        if (!source)
            continue;

        AssetRecord asset;
        asset.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString suffix = QFileInfo(source->written).suffix().toLower();
        const QString extension = suffix.isEmpty() ? QStringLiteral("img") : suffix;
        // The web engine lower-cases the host of asset://<name>, so names are made in lower case.
        asset.filename = asset.id.toLower() + u'.' + extension;
        // Copying comes before the record and the replacement, so the text never points at an
        // asset that was not written.
        if (!QFile::copy(source->resolved, QDir(assetsDir).filePath(asset.filename)))
            continue;
        if (const auto caption = captionLine(markdown, match->capturedEnd(0))) {
            const QRegularExpressionMatch url = sourcePattern().match(*caption);
            if (url.hasMatch())
                asset.sourceUrl = url.captured(0);
            // The caption "*Source: Atlas*" is recorded as "Source: Atlas"; the line in the
            // Markdown keeps its asterisks.
            asset.attribution = trimmed(*caption, u"* ");
        }
        asset.mime = AssetMime::forExtension(extension);
        asset.createdAt = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC);

        copied.markdown.replace(match->capturedStart(0), match->capturedLength(0),
            QStringLiteral("![") + match->captured(1) + QStringLiteral("](asset://") + asset.filename + u')');
        // The loop runs backwards, so prepending restores the text order.
        copied.assets.prepend(std::move(asset));
    }
    return copied;
}
