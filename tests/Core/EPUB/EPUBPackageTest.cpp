/*
 * Checks how an EPUB archive is opened and read: from META-INF/container.xml to the OPF package
 * file, then to metadata, manifest, spine, table of contents and the entries themselves. Tests
 * that need an archive get one as bytes from ZipBuilder, EpubSpec or EpubFixtures. Where opening
 * should work they go through openOrFail and compare what the package gives; where it should fail
 * they call EPUBPackage::open and look at the error. The expected paths count from the archive's
 * root, so they carry the OEBPS folder.
 */
#include "Core/EPUB/EPUBPackage.h"

#include "EpubFixtures.h"
#include "ZipBuilder.h"

#include <gtest/gtest.h>

namespace {

// Points at OEBPS/content.opf, so an archive that uses it must hold that entry too, or opening
// ends in missingFile as in the missing-opf case.
const QByteArray kContainer = "<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/>"
                              "</rootfiles></container>";

QByteArray minimalOpf(const QString& manifest = {}, const QString& spine = {})
{
    return QStringLiteral("<?xml version=\"1.0\"?><package xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><metadata>"
                          "<dc:title>T</dc:title></metadata><manifest>%1</manifest><spine>%2</spine></package>")
        .arg(manifest, spine)
        .toUtf8();
}

EPUBPackage openOrFail(const QByteArray& bytes)
{
    auto package = EPUBPackage::open(bytes);
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions work only in functions that
    // return void. The error is read only when opening failed.
    EXPECT_TRUE(package.ok()) << (package.ok() ? "" : package.error().description().toStdString());
    return std::move(package).value();
}

} // namespace

TEST(EPUBError, UserFacingTexts)
{
    // The texts are compared word for word, so a change of wording must be made here too. The last
    // path holds a %1 of its own, which has to come out untouched and not be taken for a
    // placeholder.
    const std::pair<EPUBError, const char*> cases[] = {
        { EPUBError::missingFile(QStringLiteral("OEBPS/a.xhtml")), "The EPUB is missing OEBPS/a.xhtml." },
        { EPUBError::notAZip(), "The file is not a valid EPUB (it isn't a zip archive)." },
        { EPUBError::missingOPF(), "The EPUB has no package (OPF) file." },
        { EPUBError::noBooksFound(), "No Bible books were recognised in this EPUB." },
        { EPUBError::notABible(5, 10),
            "This EPUB doesn't follow the Bible's book, chapter and verse structure (it has no verse numbers, and only "
            "5 of 10 recognised books have the expected chapters). It looks like a retelling or story Bible, so it "
            "can't be mapped reliably. Nothing was imported." },
        { EPUBError::duplicate(QStringLiteral("kjv-2")), "This EPUB is already installed (kjv-2)." },
        { EPUBError::missingFile(QStringLiteral("100%1.xhtml")), "The EPUB is missing 100%1.xhtml." },
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.description().toStdString(), text);
}

TEST(EPUBPackage, StructuralFailuresHaveTheirErrors)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        EPUBError expected;
    };
    // The first case starts with a zip signature but has no archive behind it, so the signature
    // alone is not enough. The later ones get further step by step: no container, a container
    // without a rootfile or with an empty path, and last a good path to an OPF that is not there.
    // An empty path counts as no OPF at all, not as a missing file.
    const Case cases[] = {
        { "not-a-zip", QByteArray("PK\x03\x04 this is not really a zip archive at all"), EPUBError::notAZip() },
        { "empty-file", QByteArray(), EPUBError::notAZip() },
        { "missing-container", ZipBuilder().add(QStringLiteral("mimetype"), "application/epub+zip").build(),
            EPUBError::missingFile(QStringLiteral("META-INF/container.xml")) },
        { "container-without-rootfile",
            ZipBuilder().add(QStringLiteral("META-INF/container.xml"), "<container><rootfiles/></container>").build(),
            EPUBError::missingOPF() },
        { "rootfile-with-empty-path",
            ZipBuilder()
                .add(QStringLiteral("META-INF/container.xml"), "<container><rootfile full-path=\"\"/></container>")
                .build(),
            EPUBError::missingOPF() },
        { "missing-opf", ZipBuilder().add(QStringLiteral("META-INF/container.xml"), kContainer).build(),
            EPUBError::missingFile(QStringLiteral("OEBPS/content.opf")) },
    };
    for (const Case& c : cases) {
        auto package = EPUBPackage::open(c.bytes);
        // Stops at the first case that opens, since the next line reads the error.
        ASSERT_FALSE(package.ok()) << c.name;
        EXPECT_EQ(package.error(), c.expected) << c.name << ": " << package.error().description().toStdString();
    }
}

TEST(EPUBPackage, CrcMismatchStillReads)
{
    const EPUBPackage package = openOrFail(EpubFixtures::crcMismatch());
    // A wrong checksum must not cost the reader the text, whether it is read decoded or as raw
    // bytes.
    EXPECT_EQ(package.string(QStringLiteral("OEBPS/a.xhtml")).value(), QStringLiteral("<p>intact text</p>"));
    EXPECT_EQ(package.data(QStringLiteral("OEBPS/b.xhtml")).value(), QByteArray("<p>intact text</p>"));
}

TEST(EPUBPackage, EntryNamesFollowTheLanguageEncodingFlag)
{
    const EPUBPackage package = openOrFail(EpubFixtures::cp437Name());
    EXPECT_TRUE(package.files().contains(QStringLiteral("OEBPS/café-¢.xhtml")));
    EXPECT_TRUE(package.files().contains(QStringLiteral("OEBPS/Ésaïe.xhtml")));
    // The zip flag says whether a name is UTF-8; without it the bytes are read as code page 437.
    // The UTF-8 bytes C3 A9 of é, stored without the flag, therefore come out as the two
    // characters U+251C and U+2310.
    EXPECT_TRUE(package.files().contains(QString::fromUtf8("OEBPS/\u251C\u2310.xhtml")));
    EXPECT_EQ(package.data(QStringLiteral("OEBPS/café-¢.xhtml")).value(), QByteArray("cp437"));
    EXPECT_EQ(package.data(QStringLiteral("OEBPS/Ésaïe.xhtml")).value(), QByteArray("utf8"));
}

TEST(EPUBPackage, FilesLeaveOutFoldersAndSymbolicLinks)
{
    ZipBuilder::Entry folder;
    // The slash at the end is what marks a folder in a zip.
    folder.name = "OEBPS/";
    ZipBuilder::Entry link;
    link.name = "OEBPS/link.xhtml";
    // A symbolic link's data is the path it points to.
    link.data = "../../etc/passwd";
    link.symlink = true;
    const EPUBPackage package = openOrFail(ZipBuilder()
                                               .add(folder)
                                               .add(QStringLiteral("META-INF/container.xml"), kContainer)
                                               .add(QStringLiteral("OEBPS/content.opf"), minimalOpf())
                                               .add(link)
                                               .build());
    EXPECT_EQ(package.files(),
        (QSet<QString> { QStringLiteral("META-INF/container.xml"), QStringLiteral("OEBPS/content.opf") }));
    // Asking for the link by name gives the same error as an absent entry, so neither its target
    // path nor the target's content is handed out.
    EXPECT_EQ(package.data(QStringLiteral("OEBPS/link.xhtml")).error(),
        EPUBError::missingFile(QStringLiteral("OEBPS/link.xhtml")));
}

TEST(EPUBPackage, DecompressionBombFailsWithClearError)
{
    // 300 MB of zeros packed into a few hundred kilobytes: far over the default entry limit.
    const QByteArray honest = EpubFixtures::decompressionBomb();
    // Makes sure the fixture really is small when packed, or the test would say nothing about
    // expansion.
    ASSERT_LT(honest.size(), 2 * 1024 * 1024);
    const EPUBPackage package = openOrFail(honest);
    const auto read = package.data(QStringLiteral("OEBPS/bomb.xhtml"));
    ASSERT_FALSE(read.ok());
    // The package itself opened without trouble; the limit strikes when this entry is read. The
    // default is 16777216 bytes, which is 16 times 1024 times 1024.
    EXPECT_EQ(read.error().kind(), EPUBError::Kind::entryTooLarge);
    EXPECT_EQ(read.error().description().toStdString(),
        "The EPUB entry OEBPS/bomb.xhtml unpacks to more than 16777216 bytes, so it was not read.");
    // One entry over the limit fails the whole batch, while a path that is merely absent is left
    // out, as TextDecoding shows.
    EXPECT_FALSE(package.strings({ QStringLiteral("OEBPS/bomb.xhtml") }).ok());

    // A header that understates the size does not get past the limit either.
    EPUBPackage::Limits limits;
    // One MiB, so that the 8 MiB entry and the 4 MiB container below are both over it.
    limits.maxEntryBytes = 1024 * 1024;
    const QByteArray lying = ZipBuilder()
                                 .add(QStringLiteral("META-INF/container.xml"), kContainer)
                                 .add(QStringLiteral("OEBPS/content.opf"), minimalOpf())
                                 .addZeros(QStringLiteral("OEBPS/bomb.xhtml"), 8 * 1024 * 1024, 100)
                                 .build();
    auto small = EPUBPackage::open(lying, limits);
    ASSERT_TRUE(small.ok());
    const auto lyingRead = small->data(QStringLiteral("OEBPS/bomb.xhtml"));
    // Either outcome will do, an error or data cut short. What must not happen is that more than
    // the limit comes back.
    EXPECT_TRUE(!lyingRead.ok() || lyingRead->size() <= limits.maxEntryBytes);

    // A container that is itself a bomb fails the opening.
    const QByteArray bombContainer
        = ZipBuilder().addZeros(QStringLiteral("META-INF/container.xml"), 4 * 1024 * 1024).build();
    // The container is read while opening, so here the limit already fails the open call and not a
    // later read.
    auto opened = EPUBPackage::open(bombContainer, limits);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind(), EPUBError::Kind::entryTooLarge);
}

TEST(EPUBPackage, ResolvesHrefs)
{
    // The base is a folder, not a file. From OEBPS/Nav, "../Text/ch1.xhtml" drops Nav and gives
    // OEBPS/Text/ch1.xhtml. Too many ".." steps stop at the root, so "../../a.xhtml" from OEBPS is
    // a.xhtml. A leading slash does not lead to the root: the path still lands under the base.
    const struct
    {
        const char* href;
        const char* base;
        // Percent escapes are decoded, %2F to a slash as well. A malformed escape, one cut off at
        // the end, or a byte that is not UTF-8 leaves the href as written. Empty segments and a
        // slash at the end disappear.
        const char* expected;
    } cases[] = {
        { "../Text/ch1.xhtml", "OEBPS/Nav", "OEBPS/Text/ch1.xhtml" },
        { "Text/My%20Book.xhtml", "OEBPS", "OEBPS/Text/My Book.xhtml" },
        { "../../a.xhtml", "OEBPS", "a.xhtml" },
        { "./x.xhtml", "", "x.xhtml" },
        { "/abs/x.xhtml", "OEBPS", "OEBPS/abs/x.xhtml" },
        { "a%2Fb.xhtml", "", "a/b.xhtml" },
        { "bad%zzescape.xhtml", "", "bad%zzescape.xhtml" },
        { "bad%FF.xhtml", "", "bad%FF.xhtml" },
        { "trailing%2", "", "trailing%2" },
        { "Text//a.xhtml/", "OEBPS/", "OEBPS/Text/a.xhtml" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EPUBPackage::resolve(QString::fromUtf8(c.href), QString::fromUtf8(c.base)).toStdString(), c.expected)
            << c.href;

    using Split = std::pair<QString, std::optional<QString>>;
    EXPECT_EQ(EPUBPackage::splitHref(QStringLiteral("ch1.xhtml#s2"), QStringLiteral("OEBPS")),
        (Split { QStringLiteral("OEBPS/ch1.xhtml"), QStringLiteral("s2") }));
    // A bare "#" gives an empty fragment, whereas an href without "#" gives none at all. Callers
    // can tell the two apart.
    EXPECT_EQ(EPUBPackage::splitHref(QStringLiteral("ch1.xhtml#"), QStringLiteral("OEBPS")),
        (Split { QStringLiteral("OEBPS/ch1.xhtml"), QString() }));
    EXPECT_EQ(EPUBPackage::splitHref(QStringLiteral("ch1.xhtml"), QStringLiteral("OEBPS")),
        (Split { QStringLiteral("OEBPS/ch1.xhtml"), std::nullopt }));
    // With no path before the "#", the result is the base itself.
    EXPECT_EQ(EPUBPackage::splitHref(QStringLiteral("#s2"), QStringLiteral("OEBPS")),
        (Split { QStringLiteral("OEBPS"), QStringLiteral("s2") }));
    // Only the first "#" divides; later ones belong to the fragment.
    EXPECT_EQ(EPUBPackage::splitHref(QStringLiteral("a.xhtml#b#c"), QString()),
        (Split { QStringLiteral("a.xhtml"), QStringLiteral("b#c") }));
}

TEST(EPUBPackage, ReadsMetadataManifestAndSpine)
{
    // Packs many irregularities into one file: a byte order mark, repeated title and identifier
    // elements, stray white space, upper-case tags and attributes, a manifest id used twice, and a
    // spine reference to an unknown id.
    const QByteArray opf = "\xEF\xBB\xBF<?xml version=\"1.0\"?><package xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                           "<metadata><dc:title>\n  First  Title </dc:title><dc:title>Second</dc:title>"
                           "<DC:CREATOR>Case Insensitive</DC:CREATOR><dc:language>en</dc:language>"
                           "<dc:identifier>id-1</dc:identifier><dc:identifier>id-2</dc:identifier>"
                           "<dc:publisher>P</dc:publisher><dc:rights>R</dc:rights><dc:source>S</dc:source></metadata>"
                           "<manifest><item id=\"a\" href=\"Text/a.xhtml\" media-type=\"application/xhtml+xml\"/>"
                           "<item id=\"b\" href=\"b.xhtml\" media-type=\"application/xhtml+xml\"/>"
                           "<item id=\"b\" href=\"b2.xhtml\" media-type=\"text/html\" properties=\"scripted\"/>"
                           "<ITEM ID=\"c\" HREF=\"c.xhtml\" MEDIA-TYPE=\"x\"/></manifest>"
                           "<spine><itemref idref=\"b\"/><itemref idref=\"missing\"/><itemref idref=\"a\" "
                           "linear=\"no\"/><itemref idref=\"b\"/></spine></package>";
    const EPUBPackage package = openOrFail(ZipBuilder()
                                               .add(QStringLiteral("META-INF/container.xml"), kContainer)
                                               .add(QStringLiteral("OEBPS/content.opf"), opf)
                                               .build());
    const EPUBPackage::Metadata& m = package.metadata();
    // The first title wins, and its line break and double space shrink to single spaces.
    EXPECT_EQ(m.title, QStringLiteral("First Title"));
    EXPECT_EQ(m.creator, QStringLiteral("Case Insensitive"));
    EXPECT_EQ(m.identifier, QStringLiteral("id-1"));
    EXPECT_EQ(m.language, QStringLiteral("en"));
    EXPECT_EQ(m.publisher, QStringLiteral("P"));
    EXPECT_EQ(m.rights, QStringLiteral("R"));
    EXPECT_EQ(m.source, QStringLiteral("S"));
    // Four items but three ids, because b occurs twice.
    ASSERT_EQ(package.manifest().size(), 3u);
    EXPECT_EQ(package.manifest().at(QStringLiteral("a")).href, QStringLiteral("OEBPS/Text/a.xhtml"));
    // The later item replaces the earlier one whole, with its media type and properties.
    EXPECT_EQ(package.manifest().at(QStringLiteral("b")),
        (EPUBPackage::ManifestItem { QStringLiteral("b"), QStringLiteral("OEBPS/b2.xhtml"), QStringLiteral("text/html"),
            QStringLiteral("scripted") }));
    // The spine b, missing, a, b becomes b2, a, b2. The unknown id is dropped, while the repeat
    // and the document marked linear="no" keep their places.
    EXPECT_EQ(package.spine(),
        (QStringList { QStringLiteral("OEBPS/b2.xhtml"), QStringLiteral("OEBPS/Text/a.xhtml"),
            QStringLiteral("OEBPS/b2.xhtml") }));

    const auto json = package.metadata().toJson();
    // One key for each of the seven fields checked above.
    EXPECT_EQ(json.keys().size(), 7);
    EXPECT_EQ(EPUBPackage::Metadata::fromJson(json).value(), package.metadata());
}

TEST(EPUBPackage, ForeignPrefixesGiveEmptyFields)
{
    // Elements are known by their written names, not by namespace. Here dcterms is bound to the
    // usual Dublin Core address and the opf prefix to the package one, yet nothing is recognised.
    // Opening still succeeds, with empty fields.
    const QByteArray opf = "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\"><opf:metadata "
                           "xmlns:dcterms=\"http://purl.org/dc/elements/1.1/\"><dcterms:title>T</dcterms:title>"
                           "</opf:metadata><opf:manifest><opf:item id=\"a\" href=\"a.xhtml\"/></opf:manifest>"
                           "<opf:spine><opf:itemref idref=\"a\"/></opf:spine></opf:package>";
    const EPUBPackage package = openOrFail(ZipBuilder()
                                               .add(QStringLiteral("META-INF/container.xml"), kContainer)
                                               .add(QStringLiteral("OEBPS/content.opf"), opf)
                                               .build());
    EXPECT_TRUE(package.metadata().title.isEmpty());
    EXPECT_TRUE(package.manifest().empty());
    EXPECT_TRUE(package.spine().isEmpty());
}

TEST(EPUBPackage, NavigationDocumentGivesTheTableOfContents)
{
    // The landmarks list comes first, so the contents must be chosen by type and not by position.
    // Links resolve from the navigation file's own folder, OEBPS/Nav. The entry with an empty href
    // is left out, and the nested list gives depth 1.
    const QByteArray nav
        = "<html xmlns:epub=\"http://www.idpf.org/2007/ops\"><body>"
          "<nav epub:type=\"landmarks\"><ol><li><a href=\"../Text/cover.xhtml\">Cover</a></li></ol></nav>"
          "<nav epub:type=\"toc\"><ol><li><a href=\"../Text/gen.xhtml\">Genesis</a><ol><li>"
          "<a href=\"../Text/gen.xhtml#c2\">Chapter  2</a></li><li><a href=\"\">Empty</a></li></ol></li>"
          "<li><a href=\"../Text/exo.xhtml#\">Exodus</a></li></ol></nav></body></html>";
    EpubSpec spec;
    // The properties are a list of words, so nav must be found beside another word and across two
    // spaces.
    spec.items = { { QStringLiteral("nav"), QStringLiteral("Nav/nav.xhtml"), nav,
        QStringLiteral("application/xhtml+xml"), QStringLiteral("scripted  nav"), false } };
    const EPUBPackage package = openOrFail(spec.build());
    using Entry = EPUBPackage::TOCEntry;
    EXPECT_EQ(package.toc(),
        (QList<Entry> {
            { QStringLiteral("Genesis"), QStringLiteral("OEBPS/Text/gen.xhtml"), std::nullopt, 0 },
            { QStringLiteral("Chapter 2"), QStringLiteral("OEBPS/Text/gen.xhtml"), QStringLiteral("c2"), 1 },
            { QStringLiteral("Exodus"), QStringLiteral("OEBPS/Text/exo.xhtml"), QString(), 0 },
        }));
}

TEST(EPUBPackage, NavWithSeveralTypeWordsIsUsedAsTheFirstNav)
{
    // The type holds two words and the list is a ul, yet the links of this only nav must be used.
    const QByteArray nav = "<html><body><nav epub:type=\"toc landmarks\"><ul><li><a href=\"a.xhtml\">A</a></li></ul>"
                           "</nav></body></html>";
    EpubSpec spec;
    spec.items = { { QStringLiteral("nav"), QStringLiteral("nav.xhtml"), nav, QStringLiteral("application/xhtml+xml"),
        QStringLiteral("nav"), false } };
    const EPUBPackage package = openOrFail(spec.build());
    // Guards front(), which must not be called on an empty list.
    ASSERT_EQ(package.toc().size(), 1);
    EXPECT_EQ(package.toc().front().path, QStringLiteral("OEBPS/a.xhtml"));
}

TEST(EPUBPackage, EmptyNavigationFallsBackToTheNcx)
{
    // The point p3 has neither label nor target of its own and gives no entry, but Nested inside
    // it keeps depth 1. The point p5 has a target and no label, so it borrows the label of the
    // point within it. Inner therefore appears twice, for y.xhtml at depth 0 and z.xhtml at depth
    // 1.
    const QByteArray ncx = "<ncx><navMap><navPoint id=\"p1\"><navLabel><text> Genesis </text></navLabel>"
                           "<content src=\"Text/gen.xhtml\"/><navPoint id=\"p2\"><navLabel><text>Chapter 1</text>"
                           "</navLabel><content src=\"Text/gen.xhtml#c1\"/></navPoint></navPoint>"
                           "<navPoint id=\"p3\"><navPoint id=\"p4\"><navLabel><text>Nested</text></navLabel>"
                           "<content src=\"x.xhtml\"/></navPoint></navPoint>"
                           "<navPoint id=\"p5\"><content src=\"y.xhtml\"/><navPoint><navLabel><text>Inner</text>"
                           "</navLabel><content src=\"z.xhtml\"/></navPoint></navPoint></navMap></ncx>";
    using Entry = EPUBPackage::TOCEntry;
    const QList<Entry> expected = {
        { QStringLiteral("Genesis"), QStringLiteral("OEBPS/Text/gen.xhtml"), std::nullopt, 0 },
        { QStringLiteral("Chapter 1"), QStringLiteral("OEBPS/Text/gen.xhtml"), QStringLiteral("c1"), 1 },
        { QStringLiteral("Nested"), QStringLiteral("OEBPS/x.xhtml"), std::nullopt, 1 },
        { QStringLiteral("Inner"), QStringLiteral("OEBPS/y.xhtml"), std::nullopt, 0 },
        { QStringLiteral("Inner"), QStringLiteral("OEBPS/z.xhtml"), std::nullopt, 1 },
    };
    // The NCX can be found in two ways, and each pass leaves only one open. With the spine's toc
    // attribute the media type is a plain text one; without it the NCX media type has to do.
    for (bool byTocAttribute : { true, false }) {
        EpubSpec spec;
        spec.items = { { QStringLiteral("nav"), QStringLiteral("nav.xhtml"), "<html><body><p>no nav</p></body></html>",
                           QStringLiteral("application/xhtml+xml"), QStringLiteral("nav"), false },
            { QStringLiteral("ncxfile"), QStringLiteral("toc.ncx"), ncx,
                byTocAttribute ? QStringLiteral("text/plain") : QStringLiteral("application/x-dtbncx+xml"), {},
                false } };
        if (byTocAttribute)
            spec.spineAttributes = QStringLiteral(" toc=\"ncxfile\"");
        const EPUBPackage package = openOrFail(spec.build());
        EXPECT_EQ(package.toc(), expected) << byTocAttribute;
    }
}

TEST(EPUBPackage, TextDecoding)
{
    // The bad text is written as two literals because a hex escape takes in every hex digit after
    // it, so the b would become part of \xFF. The lone FF byte and the unfinished sequence E2 82
    // each turn into one replacement character.
    const QByteArray bytes = ZipBuilder()
                                 .add(QStringLiteral("META-INF/container.xml"), kContainer)
                                 .add(QStringLiteral("OEBPS/content.opf"), minimalOpf())
                                 .add(QStringLiteral("bom.txt"), "\xEF\xBB\xBFtext")
                                 .add(QStringLiteral("bad.txt"),
                                     "a\xFF"
                                     "b\xE2\x82")
                                 .build();
    const EPUBPackage package = openOrFail(bytes);
    EXPECT_EQ(package.string(QStringLiteral("bom.txt")).value(), QStringLiteral("text"));
    EXPECT_EQ(package.string(QStringLiteral("bad.txt")).value(), QString::fromUtf8("a\uFFFDb\uFFFD"));
    // Four paths give two texts: the repeated path counts once and the absent one is skipped. Only
    // the single read further down reports it as an error.
    const auto texts = package.strings({ QStringLiteral("bom.txt"), QStringLiteral("bad.txt"),
        QStringLiteral("missing.txt"), QStringLiteral("bom.txt") });
    ASSERT_TRUE(texts.ok());
    EXPECT_EQ(texts->size(), 2);
    EXPECT_EQ(texts->value(QStringLiteral("bom.txt")), QStringLiteral("text"));
    EXPECT_EQ(texts->value(QStringLiteral("bad.txt")), QString::fromUtf8("a\uFFFDb\uFFFD"));
    EXPECT_EQ(
        package.string(QStringLiteral("missing.txt")).error(), EPUBError::missingFile(QStringLiteral("missing.txt")));
}

TEST(EPUBPackage, ManyEntriesReadOnSeveralThreadsMatchOneThread)
{
    ZipBuilder zip;
    zip.add(QStringLiteral("META-INF/container.xml"), kContainer);
    zip.add(QStringLiteral("OEBPS/content.opf"), minimalOpf());
    QStringList paths;
    for (int i = 0; i < 40; ++i) {
        paths << QStringLiteral("OEBPS/f%1.xhtml").arg(i);
        // Lengths run from 1000 to 39883 bytes, all different, so contents that end up under the
        // wrong path are noticed even where the letters repeat after 26 files.
        zip.add(paths.last(), QByteArray(1000 + i * 997, char('a' + i % 26)));
    }
    // An absent path in the middle shifts paths against results, which would expose matching them
    // by position. The 41 paths still give 40 texts.
    paths.insert(5, QStringLiteral("OEBPS/absent.xhtml"));
    const EPUBPackage package = openOrFail(zip.build());
    const auto one = package.utf8Strings(paths, 1);
    const auto many = package.utf8Strings(paths, 8);
    ASSERT_TRUE(one.ok() && many.ok());
    EXPECT_EQ(one->size(), 40);
    EXPECT_EQ(one.value(), many.value());
}
