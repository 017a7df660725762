/*
 * Builds catalogue values from three sources: the JSON document in the resources folder, a
 * built-in fallback and the public CSV list. bundled() goes through one static BundledCatalog,
 * whose get() decodes the document once and keeps either that or the fallback. parseEBibleCSV()
 * works apart from this: it finds columns by header name, drops rows that are not to be offered,
 * and derives each entry's short name, addresses and flags from its cells.
 */
#include "Features/Library/Catalog.h"

#include "Core/Support/AppLog.h"
#include "Core/Support/BundleResources.h"
#include "Features/Library/CSV.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <QUrl>

namespace {

QString httpsAddress(const QString& path)
{
    return QStringLiteral("https://") + QLatin1String(Catalog::kHost) + path;
}

// Gives an empty string both for a column the header lacks (index -1) and for a row too short to
// reach it, so callers can read optional columns without checks of their own.
QString cellAt(const QStringList& row, qsizetype column)
{
    return column >= 0 && column < row.size() ? row.at(column) : QString();
}

// An id inside a URL: every byte outside the unreserved set is percent-encoded, so an id with "/", "?", "#",
// "&" or blanks cannot change which resource or query the address names.
QString encodedId(const QString& id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// A decimal integer above 0, written with digits only (an optional sign); blanks or words make it 0.
bool isPositiveDecimal(const QString& cell)
{
    qsizetype at = 0;
    bool negative = false;
    if (at < cell.size() && (cell.at(at) == u'-' || cell.at(at) == u'+'))
        negative = cell.at(at++) == u'-';
    if (at == cell.size())
        return false;
    // Only whether a nonzero digit occurs is recorded, not the number, so a long run of digits
    // cannot overflow. "18" and "+007" give true; "0" and "-3" give false.
    bool nonZero = false;
    for (; at < cell.size(); ++at) {
        const char16_t c = cell.at(at).unicode();
        if (c < u'0' || c > u'9')
            return false;
        nonZero |= c != u'0';
    }
    return nonZero && !negative;
}

} // namespace

Catalog Catalog::fallback()
{
    Catalog catalog;
    catalog.version = 0;
    catalog.defaults = { QStringLiteral("eng-web"), QStringLiteral("engwebp"), QStringLiteral("eng-kjv") };
    catalog.ebibleCatalogUrl = httpsAddress(QStringLiteral("/Scriptures/translations.csv"));
    catalog.ebibleEpubUrlPattern = httpsAddress(QStringLiteral("/epub/{id}.epub"));
    return catalog;
}

std::optional<Catalog> Catalog::decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    Catalog catalog;
    const QJsonValue version = root.value(QLatin1String("version"));
    // JSON has a single number type, so a whole number is recognised by surviving the trip through
    // qint64: 3 and 3.0 pass, 3.5 comes back as 3 and is rejected.
    if (!version.isDouble() || version.toDouble() != static_cast<double>(static_cast<qint64>(version.toDouble())))
        return std::nullopt;
    catalog.version = static_cast<qint64>(version.toDouble());
    const QJsonValue defaults = root.value(QLatin1String("defaults"));
    if (!defaults.isObject())
        return std::nullopt;
    const QJsonObject d = defaults.toObject();
    if (!CatalogEntry::readString(d, "web", catalog.defaults.web)
        || !CatalogEntry::readString(d, "webWithoutDC", catalog.defaults.webWithoutDC)
        || !CatalogEntry::readString(d, "kjv", catalog.defaults.kjv))
        return std::nullopt;
    if (!CatalogEntry::readString(root, "ebibleCatalogUrl", catalog.ebibleCatalogUrl)
        || !CatalogEntry::readString(root, "ebibleEpubUrlPattern", catalog.ebibleEpubUrlPattern))
        return std::nullopt;
    const QJsonValue entries = root.value(QLatin1String("entries"));
    if (!entries.isArray())
        return std::nullopt;
    for (const QJsonValue& value : entries.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        std::optional<CatalogEntry> entry = CatalogEntry::fromJson(value.toObject());
        if (!entry)
            return std::nullopt;
        catalog.entries.append(std::move(*entry));
    }
    return catalog;
}

// Writes the keys that decode() insists on; a key renamed here but not there makes decode() reject
// the result.
QByteArray Catalog::encode() const
{
    QJsonArray list;
    for (const CatalogEntry& entry : entries)
        list.append(entry.toJson());
    const QJsonObject root {
        { QStringLiteral("version"), version },
        { QStringLiteral("defaults"),
            QJsonObject { { QStringLiteral("web"), defaults.web },
                { QStringLiteral("webWithoutDC"), defaults.webWithoutDC }, { QStringLiteral("kjv"), defaults.kjv } } },
        { QStringLiteral("ebibleCatalogUrl"), ebibleCatalogUrl },
        { QStringLiteral("ebibleEpubUrlPattern"), ebibleEpubUrlPattern },
        { QStringLiteral("entries"), list },
    };
    return QJsonDocument(root).toJson();
}

std::optional<CatalogEntry> Catalog::entry(const QString& id) const
{
    for (const CatalogEntry& entry : entries) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

BundledCatalog::BundledCatalog(QString resourcesDirectory)
    : m_directory(std::move(resourcesDirectory))
{
}

const Catalog& BundledCatalog::get()
{
    // call_once makes other threads wait until m_catalog is complete. Nothing writes it
    // afterwards, so the returned reference can be read without a lock for as long as this object
    // lives.
    std::call_once(m_once, [this] {
        std::optional<Catalog> decoded;
        if (!m_directory.isEmpty()) {
            QFile file(QDir(m_directory).filePath(QLatin1String(Catalog::kResourcePath)));
            if (file.open(QIODevice::ReadOnly))
                decoded = Catalog::decode(file.readAll());
        }
        // An empty directory name, a file that does not open and a document that decode() rejects
        // all arrive here as an empty optional.
        if (decoded) {
            m_catalog = std::move(*decoded);
        } else {
            AppLog::error(QStringLiteral("Bundled catalog missing or invalid"));
            m_catalog = Catalog::fallback();
        }
    });
    return m_catalog;
}

const Catalog& Catalog::bundled()
{
    static BundledCatalog catalog(BundleResources::directory());
    return catalog.get();
}

QString Catalog::abbreviation(const QString& id)
{
    // Both removals are case-sensitive and apply anywhere in the id, not just at its start:
    // "eng-web" becomes "WEB" and "engwebp" becomes "WEBP".
    QString rest = id;
    rest.remove(QStringLiteral("eng"));
    rest.remove(u'-');
    // Six user-perceived characters: a letter with its combining marks counts once and is never split.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, rest);
    int count = 0;
    qsizetype end = 0;
    while (count < 6) {
        const qsizetype next = graphemes.toNextBoundary();
        // The finder returns -1 once the text is used up, which ends the loop for ids with fewer
        // than six characters left.
        if (next < 0)
            break;
        end = next;
        ++count;
    }
    const QString cut = rest.left(end).toUpper();
    // An id made up only of the removed parts, such as "eng", would leave no name at all, so the
    // whole id is shown as "ENG".
    return cut.isEmpty() ? id.toUpper() : cut;
}

QList<CatalogEntry> Catalog::parseEBibleCSV(const QString& text, const QString& pattern)
{
    const QList<QStringList> rows = CSV::parse(text);
    if (rows.isEmpty())
        return {};
    const QStringList& header = rows.first();
    const qsizetype idColumn = header.indexOf(QStringLiteral("translationId"));
    const qsizetype titleColumn = header.indexOf(QStringLiteral("title"));
    const qsizetype codeColumn = header.indexOf(QStringLiteral("languageCode"));
    // These three are required; the columns looked up below are optional and keep index -1 when
    // absent.
    if (idColumn < 0 || titleColumn < 0 || codeColumn < 0)
        return {};
    const qsizetype nameColumn = header.indexOf(QStringLiteral("languageNameInEnglish"));
    const qsizetype copyrightColumn = header.indexOf(QStringLiteral("Copyright"));
    const qsizetype redistributableColumn = header.indexOf(QStringLiteral("Redistributable"));
    const qsizetype downloadableColumn = header.indexOf(QStringLiteral("downloadable"));
    const qsizetype dcColumn = header.indexOf(QStringLiteral("DCbooks"));

    QList<CatalogEntry> entries;
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QStringList& row = rows.at(r);
        if (idColumn >= row.size())
            continue;
        // The two flags treat a missing cell differently. Redistribution must be stated as exactly
        // "True", so a list without that column yields no entries; a download is ruled out only by
        // an explicit "False", so a blank or missing cell keeps the row.
        if (cellAt(row, redistributableColumn) != QLatin1String("True"))
            continue;
        if (cellAt(row, downloadableColumn) == QLatin1String("False"))
            continue;
        CatalogEntry entry;
        entry.id = row.at(idColumn);
        entry.abbrev = abbreviation(entry.id);
        const QString code = cellAt(row, codeColumn);
        const QString name = cellAt(row, nameColumn);
        // Gives "English (eng)" when the list has a name and the bare code otherwise. The browser
        // filters, sorts and picks its default language by this text, so its form matters beyond
        // display.
        entry.language = name.isEmpty() ? code : name + QStringLiteral(" (") + code + u')';
        entry.title = cellAt(row, titleColumn);
        entry.source = QStringLiteral("ebible");
        QString url = pattern;
        entry.url = url.replace(QStringLiteral("{id}"), encodedId(entry.id));
        entry.detailsUrl = httpsAddress(QStringLiteral("/find/details.php?id=")) + encodedId(entry.id);
        entry.license = cellAt(row, copyrightColumn);
        entry.hasDeuterocanon = isPositiveDecimal(cellAt(row, dcColumn));
        // The id alone decides the scheme: "dra" anywhere in it, in either case, selects vulgate,
        // and everything else gets kjv.
        entry.versificationScheme
            = entry.id.toLower().contains(QStringLiteral("dra")) ? QStringLiteral("vulgate") : QStringLiteral("kjv");
        entry.sizeEstimate = 0;
        entries.append(std::move(entry));
    }
    return entries;
}
