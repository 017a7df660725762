/*
 * Builds a small EPUB 3 archive in memory and saves it as a file. Markup from stories or from the
 * caller becomes a whole page in page, and write names each page in the manifest and spine, adds
 * the container and package entries, and zips the lot. Strings go into the markup as they are, so
 * callers pass text that is already valid XML.
 */
#include "StoryEpub.h"

#include "Core/EPUB/ZipBuilder.h"

#include <QFile>

#include <vector>

namespace StoryEpub {

QString page(const QString& body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                          "<head><title>Story</title></head><body>")
        + body + QStringLiteral("</body></html>");
}

QString stories(const QStringList& citations)
{
    QString body;
    for (qsizetype i = 0; i < citations.size(); ++i) {
        // The number fills both %1 marks first and the citation goes in last, so a percent sign in
        // a citation stays as it is.
        body += QStringLiteral("<h4>STORY %1</h4><p class=\"sidenote\">%2</p><p>The story told for the %1. time.</p>")
                    .arg(i + 1)
                    .arg(citations[i]);
    }
    return body;
}

bool write(const QString& path, const Book& book)
{
    QStringList manifest;
    QStringList spine;
    std::vector<std::pair<QString, QByteArray>> entries;
    const auto addDocument = [&](const QString& name) {
        // The id comes from the manifest's size before the append, so two documents get d0 and d1,
        // and a missing one after them gets d2.
        const QString id = QStringLiteral("d%1").arg(manifest.size());
        manifest << QStringLiteral("<item id=\"%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>").arg(id, name);
        spine << QStringLiteral("<itemref idref=\"%1\"/>").arg(id);
    };
    for (qsizetype i = 0; i < book.documents.size(); ++i) {
        const QString name = QStringLiteral("text/doc%1.xhtml").arg(i);
        addDocument(name);
        entries.push_back({ QStringLiteral("OEBPS/") + name, page(book.documents[i]).toUtf8() });
    }
    for (const QString& name : book.missingDocuments)
        addDocument(name);
    const QString rights
        = book.rights.isEmpty() ? QString() : QStringLiteral("<dc:rights>%1</dc:rights>").arg(book.rights);
    const QString opf
        = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">"
            "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier id=\"id\">%1</dc:identifier>"
            "<dc:title>%2</dc:title><dc:language>%3</dc:language>%4</metadata>"
            "<manifest>%5</manifest><spine>%6</spine></package>")
              .arg(book.identifier, book.title, book.language, rights, manifest.join(QString()), spine.join(QString()));
    // EPUB wants mimetype as the first entry, stored without compression, so it goes in at the
    // front and is the one entry added with a false flag below.
    entries.insert(entries.begin(),
        { { QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip") },
            { QStringLiteral("META-INF/container.xml"),
                QByteArrayLiteral("<?xml version=\"1.0\"?><container version=\"1.0\" "
                                  "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                                  "<rootfile full-path=\"OEBPS/content.opf\" "
                                  "media-type=\"application/oebps-package+xml\"/></rootfiles></container>") },
            { QStringLiteral("OEBPS/content.opf"), opf.toUtf8() } });

    ZipBuilder zip;
    for (const auto& [name, data] : entries)
        zip.add(name, data, name != QLatin1String("mimetype"));
    QFile file(path);
    const QByteArray bytes = zip.build();
    // A short write counts as a failure too.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace StoryEpub
