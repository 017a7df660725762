/*
 * Builds EPUB archives as byte arrays in memory, some broken at the ZIP or container level and
 * others holding small books with differing verse markup. The archive cases put entries straight
 * into a ZipBuilder, several on top of the minimal package from withPackage. The book cases wrap
 * their markup with xhtml and hand it to tocEpub, which adds a navigation document and lets
 * EpubSpec build the result. The only shared state is two constants, so the calls need no order
 * among themselves.
 */
#include "EpubFixtures.h"

#include "ZipBuilder.h"

namespace {

// The full-path must match the entry name used in withPackage. missingOpf stores this text alone,
// which leaves the path dangling. Both constants are built during static initialization, so no
// other file's static initializer should call these functions.
const QByteArray kContainer = "<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/>"
                              "</rootfiles></container>";
// Manifest and spine are empty, so entries added beside this package exist in the archive without
// being listed as book content.
const QByteArray kEmptyPackage
    = "<?xml version=\"1.0\"?><package xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><metadata><dc:title>T</dc:title>"
      "</metadata><manifest/><spine/></package>";

ZipBuilder withPackage()
{
    ZipBuilder zip;
    zip.add(QStringLiteral("META-INF/container.xml"), kContainer);
    zip.add(QStringLiteral("OEBPS/content.opf"), kEmptyPackage);
    return zip;
}

// Titles and hrefs go in unescaped, so callers must pass text that is already valid in XML. The
// two-argument arg() substitutes in one pass, so a "%1" inside an href or title stays as it is.
QByteArray navDocument(const QList<std::pair<QString, QString>>& entries)
{
    QString items;
    for (const auto& [title, href] : entries)
        items += QStringLiteral("<li><a href=\"%1\">%2</a></li>").arg(href, title);
    return xhtml(QStringLiteral("<nav epub:type=\"toc\"><ol>") + items + QStringLiteral("</ol></nav>"));
}

QByteArray tocEpub(const QString& metadata, const QList<std::pair<QString, QByteArray>>& files,
    const QList<std::pair<QString, QString>>& toc)
{
    EpubSpec spec;
    spec.metadataXml = metadata;
    spec.items.append({ QStringLiteral("nav"), QStringLiteral("nav.xhtml"), navDocument(toc),
        QStringLiteral("application/xhtml+xml"), QStringLiteral("nav"), false });
    int n = 0;
    // The counter keeps ids unique: two files become f0 and f1, which cannot clash with "nav".
    for (const auto& [href, content] : files)
        spec.items.append({ .id = QStringLiteral("f%1").arg(n++), .href = href, .content = content, .properties = {} });
    return spec.build();
}

} // namespace

namespace EpubFixtures {

QByteArray notAZip()
{
    return QByteArray("PK\x03\x04 this is not really a zip archive at all");
}

QByteArray missingContainer()
{
    return ZipBuilder().add(QStringLiteral("mimetype"), "application/epub+zip", false).build();
}

QByteArray missingOpf()
{
    return ZipBuilder().add(QStringLiteral("META-INF/container.xml"), kContainer).build();
}

QByteArray crcMismatch()
{
    ZipBuilder::Entry deflated;
    deflated.name = "OEBPS/a.xhtml";
    deflated.data = "<p>intact text</p>";
    deflated.deflate = true;
    deflated.crcOverride = 0xDEADBEEF;
    // Copied after the data and checksum are set, so both entries differ only in name and
    // compression.
    ZipBuilder::Entry stored = deflated;
    stored.name = "OEBPS/b.xhtml";
    stored.deflate = false;
    return withPackage().add(deflated).add(stored).build();
}

QByteArray cp437Name()
{
    ZipBuilder::Entry cp437;
    // A hex escape takes every hex digit that follows, so the characters after \x82 and \x9b must
    // not be 0-9 or a-f; here they are "-" and ".".
    cp437.name = QByteArray("OEBPS/caf\x82-\x9b.xhtml");
    cp437.data = "cp437";
    ZipBuilder::Entry utf8;
    utf8.name = QStringLiteral("OEBPS/Ésaïe.xhtml").toUtf8();
    utf8.data = "utf8";
    utf8.utf8Flag = true;
    ZipBuilder::Entry unflagged;
    // é becomes the bytes C3 A9, which code page 437 reads as "├⌐".
    unflagged.name = QStringLiteral("OEBPS/é.xhtml").toUtf8();
    unflagged.data = "unflagged";
    return withPackage().add(cp437).add(utf8).add(unflagged).build();
}

QByteArray decompressionBomb()
{
    return withPackage().addZeros(QStringLiteral("OEBPS/bomb.xhtml"), 300LL * 1024 * 1024).build();
}

QByteArray selfClosedAnchors()
{
    // The first anchor sits inside its heading and the second before it, so a cut at either must
    // keep the heading with its book. Verse 1:3 starts in mid-paragraph.
    const QByteArray book = xhtml(QStringLiteral(
        "<div class='chapter'><h2><a id='gen'/>The First Book of Moses: Called Genesis</h2>"
        "<p>\n1:1 In the beginning God created the heaven and the earth.\n</p>"
        "<p>1:2 And the earth was without form. 1:3 And God said, Let there be light.</p></div>"
        "<a id='exo'/><h2>The Second Book of Moses: Called Exodus</h2><p>1:1 Now these are the names.</p>"));
    // The "1:1" looks like a verse under a contents entry that names no book.
    const QByteArray licence = xhtml(QStringLiteral("<h2 id='lic'>THE FULL PROJECT GUTENBERG LICENSE</h2>"
                                                    "<p>1:1 Not scripture.</p>"));
    return tocEpub(QStringLiteral("<dc:identifier>http://www.gutenberg.org/10</dc:identifier>"
                                  "<dc:title>The King James Bible</dc:title>"),
        { { QStringLiteral("book.xhtml"), book }, { QStringLiteral("licence.xhtml"), licence } },
        { { QStringLiteral("The First Book of Moses: Called Genesis"), QStringLiteral("book.xhtml#gen") },
            { QStringLiteral("The Second Book of Moses: Called Exodus"), QStringLiteral("book.xhtml#exo") },
            { QStringLiteral("THE FULL PROJECT GUTENBERG LICENSE"), QStringLiteral("licence.xhtml#lic") } });
}

QByteArray nestedListParagraphs()
{
    // Verse 1:2 runs over two paragraphs, and 2:1 changes chapter with no heading between.
    const QByteArray ruth = xhtml(QStringLiteral(
        "<h2>Ruth</h2><ol><li><p>1:1 Now it came to pass in the days when the judges ruled.</p></li>"
        "<li><p>1:2 And the name of the man was Elimelech,</p><p>and the name of his wife Naomi.</p></li>"
        "<li><p>2:1 And Naomi had a kinsman of her husband's.</p></li></ol>"));
    return tocEpub(
        {}, { { QStringLiteral("ruth.xhtml"), ruth } }, { { QStringLiteral("Ruth"), QStringLiteral("ruth.xhtml") } });
}

QByteArray repeatedChapterNumber()
{
    const QString bar = QStringLiteral("<p class='chapnav'><a class='chap' href='c1.xhtml'>1</a> | "
                                       "<a class='chap' href='c2.xhtml'>2</a></p>");
    const QByteArray one = xhtml(bar
        + QStringLiteral("<h2>Chapter 1</h2><p><sup>1</sup>Now it came to pass <sup>2</sup>And the name"
                         " <sup>3</sup>And Elimelech died</p>"));
    const QByteArray two = xhtml(
        bar + QStringLiteral("<h2>Chapter 2</h2><p><sup>1</sup>And Naomi had a kinsman <sup>2</sup>And Ruth said</p>"));
    // Only c1.xhtml has a contents entry, so chapter 2 must be reached without one.
    return tocEpub({}, { { QStringLiteral("c1.xhtml"), one }, { QStringLiteral("c2.xhtml"), two } },
        { { QStringLiteral("Ruth"), QStringLiteral("c1.xhtml") } });
}

} // namespace EpubFixtures
