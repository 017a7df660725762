/*
 * Turns a Bible structure into an EPUB file on disk. write() asks three generators for the
 * package, the navigation and one document per book, and zips them behind the fixed container
 * entries. The parts refer to each other by book id: it forms the file name, the manifest href and
 * the contents link, so a change to one has to be made in all of them. sample() supplies a small
 * Bible to start from.
 */
#include "MiniBible.h"

#include <QFile>

#include "Core/EPUB/ZipBuilder.h"

namespace MiniBible {

namespace {

// Covers &, <, > and the double quote but not the single quote, so its result is used as element
// content and not in the single-quoted attributes of bookDocument().
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// An empty value drops the element altogether: a Bible without rights has no dc:rights line. Name
// and value are filled in by one arg() call, so a percent sign in a title stays as it is.
QString element(const char* name, const QString& value)
{
    const QString tag = QLatin1String(name);
    return value.isEmpty() ? QString() : QStringLiteral("<dc:%1>%2</dc:%1>\n").arg(tag, escaped(value));
}

// Manifest ids get an "x" in front because an XML id may not begin with a digit: a book id like
// 1CO becomes x1CO. The spine follows the order of bible.books, and the navigation document is
// left out of it.
QString packageDocument(const Bible& bible)
{
    QString manifest = QStringLiteral(
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n");
    QString spine;
    for (const Book& book : bible.books) {
        manifest += QStringLiteral("<item id=\"x%1\" href=\"%1.xhtml\" media-type=\"application/xhtml+xml\"/>\n")
                        .arg(book.id);
        spine += QStringLiteral("<itemref idref=\"x%1\"/>\n").arg(book.id);
    }
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">\n"
                          "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n")
        + element("identifier", bible.identifier) + element("title", bible.title) + element("language", bible.language)
        + element("rights", bible.rights) + QStringLiteral("</metadata>\n<manifest>\n") + manifest
        + QStringLiteral("</manifest>\n<spine>\n") + spine + QStringLiteral("</spine>\n</package>\n");
}

QString navDocument(const Bible& bible)
{
    QString items;
    // One link per book, in spine order, with no chapter level.
    for (const Book& book : bible.books)
        items += QStringLiteral("<li><a href=\"%1.xhtml\">%2</a></li>\n").arg(book.id, escaped(book.name));
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                          "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Contents</title></head><body>\n"
                          "<nav epub:type=\"toc\"><ol>\n")
        + items + QStringLiteral("</ol></nav>\n</body></html>\n");
}

QString bookDocument(const Bible& bible, const Book& book)
{
    // GEN gives GE, and the ids GE0_0, GE1_0 and GE1_1. Books that share their first two letters
    // get the same ids, which don't clash because every book has its own file.
    const QString code = book.id.left(2);
    // Joined with + because "%10_0" would be read by arg() as placeholder 10.
    QString body = QStringLiteral("<div class='main' id='") + code + QStringLiteral("0_0'>\n<div class='mt'>")
        + escaped(book.name) + QStringLiteral("</div>\n");
    for (qsizetype c = 0; c < book.chapters.size(); ++c) {
        // Lists count from 0 and the ids and labels from 1, for chapters as for verses.
        const qsizetype chapter = c + 1;
        body += QStringLiteral("<div class='psalmlabel' id='%1%2_0'> %2</div>\n<div class='p'>\n")
                    .arg(code)
                    .arg(chapter);
        for (qsizetype v = 0; v < book.chapters[c].size(); ++v) {
            // The verse text is substituted last, so a percent sign followed by a digit in it is
            // not replaced by a later arg().
            body += QStringLiteral("<span class=\"verse\" id=\"%1%2_%3\">%3&#160;</span> %4\n")
                        .arg(code)
                        .arg(chapter)
                        .arg(v + 1)
                        .arg(escaped(book.chapters[c][v]));
        }
        body += QStringLiteral("</div>\n");
    }
    // arg() applies to this opening literal alone, before the body is appended, so the body is
    // never searched for placeholders. The title reads like "Mini Bible Genesis 1".
    return QStringLiteral("<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\"><head>"
                          "<meta charset=\"UTF-8\" /><title>%1 %2 1</title></head><body dir='ltr'>\n")
               .arg(escaped(bible.title), escaped(book.name))
        + body + QStringLiteral("</div>\n</body></html>\n");
}

} // namespace

// Different words give Bibles of the same shape, five verses in all, with different text. The
// title and identifier keep their defaults, so two samples share an identifier unless the caller
// sets another.
Bible sample(const QString& word)
{
    Bible bible;
    bible.books = {
        { QStringLiteral("GEN"), QStringLiteral("Genesis"),
            { { QStringLiteral("In the beginning %1 was made.").arg(word),
                  QStringLiteral("And the %1 was good.").arg(word) },
                { QStringLiteral("Thus the %1 was finished.").arg(word) } } },
        { QStringLiteral("EXO"), QStringLiteral("Exodus"),
            { { QStringLiteral("These are the names of %1.").arg(word) } } },
        { QStringLiteral("MAT"), QStringLiteral("Matthew"), { { QStringLiteral("The book of the %1.").arg(word) } } },
    };
    return bible;
}

bool write(const QString& path, const Bible& bible)
{
    ZipBuilder zip;
    zip.add(QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip"), false);
    zip.add(QStringLiteral("META-INF/container.xml"),
        QByteArrayLiteral("<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
                          "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                          "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
                          "</container>\n"));
    zip.add(QStringLiteral("OEBPS/content.opf"), packageDocument(bible).toUtf8());
    zip.add(QStringLiteral("OEBPS/nav.xhtml"), navDocument(bible).toUtf8());
    for (const Book& book : bible.books)
        zip.add(QStringLiteral("OEBPS/") + book.id + QStringLiteral(".xhtml"), bookDocument(bible, book).toUtf8());
    QFile file(path);
    const QByteArray bytes = zip.build();
    // An existing file is replaced. The bytes are written only if the file opened, and a short
    // write also counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace MiniBible
