/*
 * Builds stress-test EPUB archives in memory and returns them as byte arrays. Each builder begins
 * with start(), which supplies the fixed container entries, then adds a package document made by
 * opf() and the content files it lists. Two layouts are used: one file per book with ids such as
 * GN1_0, and a plain package whose table of contents names the books. Small content is assembled
 * whole, while bulk content is handed to the zip builder as a head, a repeated unit, a count and a
 * tail. all() wraps builders in callables, so a case costs nothing until it is run.
 */
#include "HostileEpubs.h"

#include "ZipBuilder.h"

namespace HostileEpubs {

namespace {

// The full-path fixes where a reader looks for the package, so every builder here has to add it as
// OEBPS/content.opf. Manifest hrefs such as GEN.xhtml are then relative to OEBPS/.
const QByteArray kContainer = "<?xml version=\"1.0\"?><container version=\"1.0\" "
                              "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                              "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                              "</rootfiles></container>";

const QByteArray kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                         "<head><title>Hostile</title></head><body>";
// Closes only what kHead opened. A div opened after kHead has to be closed by the caller before
// this is appended.
const QByteArray kTail = "</body></html>";

// The package document: manifest items (id, href, media type, properties) and the spine's idrefs.
struct Item
{
    QString id;
    QString href;
    // Lets content documents be listed by id and href alone; just the NCX needs another type.
    QString mediaType = QStringLiteral("application/xhtml+xml");
    QString properties;
};

// The values go into the markup unescaped, so callers pass plain ids and file names.
// `spineAttributes` is pasted straight after "<spine" and must bring its own leading blank, as in
// " toc=\"ncx\"".
QByteArray opf(const QList<Item>& items, const QStringList& spine, const QString& spineAttributes = {})
{
    QString manifest;
    for (const Item& item : items) {
        // The four values are substituted in one arg() call, so a percent sign inside one of them
        // is not taken for a placeholder. Empty properties leave the whole attribute out instead
        // of writing an empty one.
        manifest += QStringLiteral("<item id=\"%1\" href=\"%2\" media-type=\"%3\"%4/>")
                        .arg(item.id, item.href, item.mediaType,
                            item.properties.isEmpty() ? QString()
                                                      : QStringLiteral(" properties=\"%1\"").arg(item.properties));
    }
    QString refs;
    // Ids are neither checked against the manifest nor made unique: naming one three times gives
    // three itemrefs, which repeatedSpine depends on.
    for (const QString& id : spine)
        refs += QStringLiteral("<itemref idref=\"%1\"/>").arg(id);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
                          "version=\"3.0\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Hostile"
                          "</dc:title><dc:language>en</dc:language></metadata><manifest>%1</manifest><spine%2>%3"
                          "</spine></package>")
        .arg(manifest, spineAttributes, refs)
        .toUtf8();
}

// EPUB expects the mimetype entry to be the first in the archive, so callers add their entries to
// the returned builder and never before these two.
ZipBuilder start()
{
    ZipBuilder zip;
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", false);
    zip.add(QStringLiteral("META-INF/container.xml"), kContainer);
    return zip;
}

// The catalogue layout's opening of a book and its first chapter.
QByteArray catalogueHead(const QString& prefix)
{
    // Built by joining: QString::arg would read "%10" as the tenth placeholder.
    const QByteArray p = prefix.toUtf8();
    // For the prefix GN the ids are GN0_0 for the book and GN1_0 for chapter 1. The main div stays
    // open, so callers end the file with "</div>" + kTail.
    return kHead + "<div class=\"main\" id=\"" + p + "0_0\"><div class=\"chapterlabel\" id=\"" + p + "1_0\">1</div>";
}

// Every copy is marked verse 1 and has no id, so repeating it adds text and elements but no new
// verse numbers. One copy is 90 bytes, newline included.
const QByteArray kVerseParagraph
    = "<p><span class=\"verse\">1</span>In the beginning God created the heaven and the earth.</p>\n";

QByteArray catalogueBook(const QString& prefix, int chapters, int verses)
{
    QByteArray body = "<div class=\"main\" id=\"" + prefix.toUtf8() + "0_0\">";
    for (int c = 1; c <= chapters; ++c) {
        // The underscore after %2 ends the placeholder, so arg() is fine here: GN and chapter 12
        // give GN12_0, and verse 3 of that chapter becomes GN12_3 below.
        body += QStringLiteral("<div class=\"chapterlabel\" id=\"%1%2_0\">%2</div><p>").arg(prefix).arg(c).toUtf8();
        for (int v = 1; v <= verses; ++v)
            body += QStringLiteral("<span class=\"verse\" id=\"%1%2_%3\">%3&#160;</span>And God saw that it was good. ")
                        .arg(prefix)
                        .arg(c)
                        .arg(v)
                        .toUtf8();
        body += "</p>";
    }
    return kHead + body + "</div>" + kTail;
}

QByteArray oneBookCatalogue(const QByteArray& book)
{
    ZipBuilder zip = start();
    zip.add(QStringLiteral("OEBPS/content.opf"),
        opf({ { .id = QStringLiteral("GEN"), .href = QStringLiteral("GEN.xhtml"), .properties = {} } },
            { QStringLiteral("GEN") }));
    zip.add(QStringLiteral("OEBPS/GEN.xhtml"), book);
    return zip.build();
}

// A navigation document over the given list markup.
QByteArray nav(const QByteArray& lists)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
           "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Contents</title></head><body><nav "
           "epub:type=\"toc\">"
        + lists + "</nav></body></html>";
}

// The spine names only the Bible file, so the navigation document is found through its "nav"
// property and is not part of the reading order. Links in the navigation must point at
// bible.xhtml, the single content file.
QByteArray genericPackage(const QByteArray& navigation, const QByteArray& bible)
{
    ZipBuilder zip = start();
    zip.add(QStringLiteral("OEBPS/content.opf"),
        opf({ { QStringLiteral("nav"), QStringLiteral("nav.xhtml"), QStringLiteral("application/xhtml+xml"),
                  QStringLiteral("nav") },
                { .id = QStringLiteral("bible"), .href = QStringLiteral("bible.xhtml"), .properties = {} } },
            { QStringLiteral("bible") }));
    zip.add(QStringLiteral("OEBPS/nav.xhtml"), navigation);
    zip.add(QStringLiteral("OEBPS/bible.xhtml"), bible);
    return zip.build();
}

} // namespace

// The size is reached by a whole number of paragraphs, rounded down: 250,000,000 / 90 gives
// 2,777,777 copies. The head and tail come on top, and a size below 90 gives a chapter without
// verses.
QByteArray verseParagraphs(qint64 bytes)
{
    ZipBuilder zip = start();
    zip.add(QStringLiteral("OEBPS/content.opf"),
        opf({ { .id = QStringLiteral("GEN"), .href = QStringLiteral("GEN.xhtml"), .properties = {} } },
            { QStringLiteral("GEN") }));
    zip.addRepeated(QStringLiteral("OEBPS/GEN.xhtml"), catalogueHead(QStringLiteral("GN")), kVerseParagraph,
        bytes / kVerseParagraph.size(), "</div>" + kTail);
    return zip.build();
}

QByteArray fourLargeBooks(qint64 bytes)
{
    const QStringList ids { QStringLiteral("GEN"), QStringLiteral("EXO"), QStringLiteral("LEV"),
        QStringLiteral("NUM") };
    // Runs parallel to `ids`: the loop below pairs the file name and the id prefix by index, so
    // both lists need the same length and order.
    const QStringList prefixes { QStringLiteral("GN"), QStringLiteral("EX"), QStringLiteral("LV"),
        QStringLiteral("NU") };
    QList<Item> items;
    for (const QString& id : ids)
        items.append({ .id = id, .href = id + QStringLiteral(".xhtml"), .properties = {} });
    ZipBuilder zip = start();
    // `ids` serves as the spine as well, because each manifest id is also the book's file name
    // without its extension.
    zip.add(QStringLiteral("OEBPS/content.opf"), opf(items, ids));
    for (int i = 0; i < ids.size(); ++i)
        zip.addRepeated(QStringLiteral("OEBPS/") + ids[i] + QStringLiteral(".xhtml"), catalogueHead(prefixes[i]),
            kVerseParagraph, bytes / kVerseParagraph.size(), "</div>" + kTail);
    return zip.build();
}

// Needs at least one file, since the navigation always links to f0.xhtml.
QByteArray bookOfManyFiles(int files, qint64 bytes)
{
    QList<Item> items { { QStringLiteral("nav"), QStringLiteral("nav.xhtml"), QStringLiteral("application/xhtml+xml"),
        QStringLiteral("nav") } };
    QStringList spine;
    for (int i = 0; i < files; ++i) {
        items.append(
            { .id = QStringLiteral("f%1").arg(i), .href = QStringLiteral("f%1.xhtml").arg(i), .properties = {} });
        spine.append(QStringLiteral("f%1").arg(i));
    }
    ZipBuilder zip = start();
    zip.add(QStringLiteral("OEBPS/content.opf"), opf(items, spine));
    // Only the first file has a contents entry. The others follow it in the spine with no entry of
    // their own, so nothing but their position ties them to Genesis.
    zip.add(QStringLiteral("OEBPS/nav.xhtml"), nav("<ol><li><a href=\"f0.xhtml\">Genesis</a></li></ol>"));
    // The size is approximate: the paragraph is 66 bytes and the divisor 64, so 6400 asked for
    // gives 100 paragraphs, or 6600 bytes.
    for (int i = 0; i < files; ++i)
        zip.addRepeated(QStringLiteral("OEBPS/f%1.xhtml").arg(i), kHead + "<h2>Chapter 1</h2>",
            "<p>1:1 In the beginning God created the heaven and the earth.</p>\n", bytes / 64, kTail);
    return zip.build();
}

QByteArray invalidBytes(qint64 bytes)
{
    ZipBuilder zip = start();
    zip.add(QStringLiteral("OEBPS/content.opf"),
        opf({ { .id = QStringLiteral("GEN"), .href = QStringLiteral("GEN.xhtml"), .properties = {} } },
            { QStringLiteral("GEN") }));
    // The repeated unit is a single byte, so the count equals the size. 0xFF can't occur in UTF-8,
    // and its replacement character takes three bytes there: 250 MB of input would grow to 750 MB
    // of UTF-8 text.
    zip.addRepeated(QStringLiteral("OEBPS/GEN.xhtml"), catalogueHead(QStringLiteral("GN")) + kVerseParagraph + "<p>",
        QByteArray(1, '\xFF'), bytes, "</p></div>" + kTail);
    return zip.build();
}

// A few hundred bytes of markup whose cost lies in the number: expanding the range verse by verse
// would make 9,999,999 entries. The ordinary marker 2 that follows falls inside the range, so the
// two also overlap.
QByteArray hugeVerseRange()
{
    return oneBookCatalogue(kHead
        + "<div class=\"main\" id=\"GN0_0\"><div class=\"chapterlabel\" id=\"GN1_0\">1</div><p><span "
          "class=\"verse\">1-9999999</span>In the beginning.</p><p><span class=\"verse\">2</span>And the earth.</p>"
          "</div>"
        + kTail);
}

// The manifest and the archive hold the book once; only the spine grows. One reading is 50 x 30 =
// 1500 verses, so 3000 readings would add up to 4.5 million.
QByteArray repeatedSpine(int times)
{
    ZipBuilder zip = start();
    zip.add(QStringLiteral("OEBPS/content.opf"),
        opf({ { .id = QStringLiteral("GEN"), .href = QStringLiteral("GEN.xhtml"), .properties = {} } },
            QStringList(times, QStringLiteral("GEN"))));
    zip.add(QStringLiteral("OEBPS/GEN.xhtml"), catalogueBook(QStringLiteral("GN"), 50, 30));
    return zip.build();
}

QByteArray duplicateEntryNames(int copies)
{
    ZipBuilder zip = start();
    zip.add(QStringLiteral("OEBPS/content.opf"),
        opf({ { .id = QStringLiteral("GEN"), .href = QStringLiteral("GEN.xhtml"), .properties = {} } },
            { QStringLiteral("GEN") }));
    zip.add(QStringLiteral("OEBPS/GEN.xhtml"), catalogueBook(QStringLiteral("GN"), 50, 3));
    // Starts at 1 because the long book above is the first copy; a count of 0 or 1 therefore still
    // leaves one entry. The differing chapter counts show which entry a reader picked, 50 for the
    // first and 1 for a later one.
    for (int i = 1; i < copies; ++i)
        zip.add(QStringLiteral("OEBPS/GEN.xhtml"), catalogueBook(QStringLiteral("GN"), 1, 3));
    zip.add(QStringLiteral("OEBPS/cover.jpg"), "first");
    zip.add(QStringLiteral("OEBPS/cover.jpg"), "second");
    return zip.build();
}

QByteArray tocIntoOneFile(int entries)
{
    QByteArray list = "<ol>";
    QByteArray bible = kHead;
    // The list and the file grow in step, so entry i always has its anchor s<i>. Even entries are
    // Genesis and odd ones Exodus: 6000 entries give 3000 of each, and every section repeats
    // chapter 1, verse 1. Rescanning the file for each entry would mean 6000 x 6000 = 36 million
    // section visits.
    for (int i = 0; i < entries; ++i) {
        list += QStringLiteral("<li><a href=\"bible.xhtml#s%1\">%2</a></li>")
                    .arg(i)
                    .arg(i % 2 ? QStringLiteral("Exodus") : QStringLiteral("Genesis"))
                    .toUtf8();
        bible += QStringLiteral("<div id=\"s%1\"><h2>Chapter 1</h2><p>1:1 In the beginning %1.</p></div>")
                     .arg(i)
                     .toUtf8();
    }
    return genericPackage(nav(list + "</ol>"), bible + kTail);
}

QByteArray nestedNavPoints(int depth)
{
    QByteArray points;
    // Each point is left open after its label and content, so the next one lands inside it. The
    // closing tags all follow in the second loop, which has to run the same number of times to
    // keep the XML well formed.
    for (int i = 0; i < depth; ++i)
        points += QStringLiteral("<navPoint id=\"p%1\"><navLabel><text>Part %1</text></navLabel><content "
                                 "src=\"bible.xhtml\"/>")
                      .arg(i)
                      .toUtf8();
    for (int i = 0; i < depth; ++i)
        points += "</navPoint>";
    const QByteArray ncx
        = "<?xml version=\"1.0\" encoding=\"utf-8\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
          "version=\"2005-1\"><navMap>"
        + points + "</navMap></ncx>";
    ZipBuilder zip = start();
    // The spine's toc attribute refers to the manifest id "ncx", and this package has no
    // navigation document, so the NCX is its only table of contents.
    zip.add(QStringLiteral("OEBPS/content.opf"),
        opf({ { QStringLiteral("ncx"), QStringLiteral("toc.ncx"), QStringLiteral("application/x-dtbncx+xml"), {} },
                { .id = QStringLiteral("bible"), .href = QStringLiteral("bible.xhtml"), .properties = {} } },
            { QStringLiteral("bible") }, QStringLiteral(" toc=\"ncx\"")));
    zip.add(QStringLiteral("OEBPS/toc.ncx"), ncx);
    zip.add(QStringLiteral("OEBPS/bible.xhtml"), kHead + "<p>Nothing here.</p>" + kTail);
    return zip.build();
}

QByteArray nestedNavLists(int depth)
{
    QByteArray lists;
    // The list item stays open so that the next list nests inside it; the second loop closes item
    // and list together, innermost first.
    for (int i = 0; i < depth; ++i)
        lists += QStringLiteral("<ol><li><a href=\"bible.xhtml\">Part %1</a>").arg(i).toUtf8();
    for (int i = 0; i < depth; ++i)
        lists += "</li></ol>";
    return genericPackage(nav(lists), kHead + "<p>Nothing here.</p>" + kTail);
}

// The verses before, inside and after the nested divs show where a reader gives up: losing 1:2
// means the depth was not followed, and losing 2:1 means the rest of the document went with it.
QByteArray deepNesting(int depth)
{
    QByteArray bible = kHead + "<h2>Chapter 1</h2><p>1:1 In the beginning God created the heaven and the earth.</p>";
    bible += QByteArray("<div>").repeated(depth);
    bible += "<p>1:2 And the earth was without form, and void.</p>";
    bible += QByteArray("</div>").repeated(depth);
    bible += "<h2>Chapter 2</h2><p>2:1 Thus the heavens and the earth were finished.</p>" + kTail;
    return genericPackage(nav("<ol><li><a href=\"bible.xhtml\">Genesis</a></li></ol>"), bible);
}

QList<Case> all()
{
    // Being a compile-time constant, it can be used in the lambdas below without a capture.
    constexpr qint64 k250MB = 250LL * 1000 * 1000;
    return {
        { QStringLiteral("verse-paragraphs"), [] { return verseParagraphs(k250MB); } },
        { QStringLiteral("four-large-books"), [] { return fourLargeBooks(k250MB); } },
        { QStringLiteral("invalid-bytes"), [] { return invalidBytes(k250MB); } },
        { QStringLiteral("verse-range"), [] { return hugeVerseRange(); } },
        { QStringLiteral("repeated-spine"), [] { return repeatedSpine(3000); } },
        { QStringLiteral("toc-into-one-file"), [] { return tocIntoOneFile(6000); } },
        { QStringLiteral("nested-navpoints"), [] { return nestedNavPoints(20000); } },
        { QStringLiteral("nested-nav-lists"), [] { return nestedNavLists(20000); } },
        { QStringLiteral("deep-nesting"), [] { return deepNesting(260); } },
        // Four books of dense markup under every limit: they import.
        { QStringLiteral("books-under-the-limits"), [] { return fourLargeBooks(3LL * 1000 * 1000); } },
    };
}

} // namespace HostileEpubs
