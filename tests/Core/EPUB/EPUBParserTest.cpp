/*
 * Checks how an opened EPUB becomes books, chapters and verses: which source profile is chosen,
 * how books are found by file name or through the table of contents, and when an archive is
 * refused because it is not a Bible. The helpers write the markup of each layout and pack it with
 * EpubSpec; open turns the bytes into a package, which goes to a parser built on the shared canon
 * and the KJV versification. Expected texts repeat what the helpers write, so the two must change
 * together.
 */
#include "Core/EPUB/EPUBParser.h"
#include "Core/Canon/Canon.h"

#include "EpubFixtures.h"
#include "Support/TestSupport.h"
#include "ZipBuilder.h"

#include <gtest/gtest.h>

namespace {

const Canon& canon()
{
    // Loaded on the first call and kept until the program ends, so references and pointers into it
    // stay valid for the tests.
    static const Canon shared = Canon::loadOrEmpty(TestSupport::resourcesDir());
    return shared;
}

EPUBPackage open(const QByteArray& bytes)
{
    auto package = EPUBPackage::open(bytes);
    // A fatal assertion would not compile here, as the function returns a value.
    EXPECT_TRUE(package.ok()) << (package.ok() ? "" : package.error().description().toStdString());
    return std::move(package).value();
}

// One line of a table of contents. Depth 0 is the top level, and the href may carry a fragment.
struct NavEntry
{
    QString title;
    QString href;
    int depth = 0;
};

// A navigation document with nested lists for the entries' depths.
QByteArray navDocument(const QList<NavEntry>& entries)
{
    QString body = QStringLiteral("<nav epub:type=\"toc\"><ol>");
    int depth = 0;
    // True while the last list item at the current depth is still unclosed. Items stay open so
    // that a child list can be put inside them.
    bool open = false;
    for (const NavEntry& entry : entries) {
        // An entry may be only one level deeper than the one before it, because leaving a level
        // closes one item along with each list.
        while (depth < entry.depth) {
            body += QStringLiteral("<ol>");
            ++depth;
            open = false;
        }
        // Closes the child's item and list. The parent's item is still open then, and the check
        // below closes it before the next one starts. Depths 0, 1, 0 thus give one item with a
        // nested list, followed by a second item.
        while (depth > entry.depth) {
            body += QStringLiteral("</li></ol>");
            --depth;
        }
        if (open)
            body += QStringLiteral("</li>");
        body += QStringLiteral("<li><a href=\"%1\">%2</a>").arg(entry.href, entry.title);
        open = true;
    }
    // Takes the last entry back to depth 0; the line after it closes the outermost item and list.
    // This needs at least one entry, or there would be no item to close.
    while (depth-- > 0)
        body += QStringLiteral("</li></ol>");
    body += QStringLiteral("</li></ol></nav>");
    return xhtml(body, QStringLiteral("Contents"));
}

// A package whose books are found through its table of contents.
QByteArray tocPackage(
    const QString& metadata, const QList<std::pair<QString, QByteArray>>& files, const QList<NavEntry>& toc)
{
    EpubSpec spec;
    spec.metadataXml = metadata;
    spec.items.append({ QStringLiteral("nav"), QStringLiteral("nav.xhtml"), navDocument(toc),
        QStringLiteral("application/xhtml+xml"), QStringLiteral("nav"), false });
    int n = 0;
    // The files go in by list order. The tests rely on this, since a book may run on into the
    // files that follow it.
    for (const auto& [href, content] : files)
        spec.items.append({ .id = QStringLiteral("f%1").arg(n++), .href = href, .content = content, .properties = {} });
    return spec.build();
}

// Writes each chapter as one paragraph with its verse marks inline. With 1 chapter and 2 verses
// the text is "1:1 Verse text 1 1. 1:2 Verse text 1 2."
QByteArray chapterDocument(int chapters, int verses, const QString& heading = {})
{
    QString body = heading.isEmpty() ? QString() : QStringLiteral("<h2>%1</h2>").arg(heading);
    for (int c = 1; c <= chapters; ++c) {
        body += QStringLiteral("<p>");
        for (int v = 1; v <= verses; ++v)
            body += QStringLiteral("%1:%2 Verse text %1 %2. ").arg(c).arg(v);
        body += QStringLiteral("</p>");
    }
    return xhtml(body);
}

// Writes a book whose numbering sits in the ids. With the prefix GN, chapter 3 has the label GN3_0
// and its verses are GN3_1, GN3_2 and so on; GN0_0 is the main block around all chapters.
QByteArray catalogueBook(const QString& prefix, int chapters, int verses)
{
    QString body = QStringLiteral("<ul class='tnav'><li><a href='#x'>1</a></li></ul><div class='main' id='") + prefix
        + QStringLiteral("0_0'>");
    for (int c = 1; c <= chapters; ++c) {
        body += QStringLiteral("<div class='psalmlabel' id='%1%2_0'>%2</div><div class='p'>").arg(prefix).arg(c);
        for (int v = 1; v <= verses; ++v)
            body += QStringLiteral("<span class=\"verse\" id=\"%1%2_%3\">%3&#160;</span> Text %2:%3. ")
                        .arg(prefix)
                        .arg(c)
                        .arg(v);
        body += QStringLiteral("</div>");
    }
    body += QStringLiteral("</div>");
    return xhtml(body);
}

// Packs files without a navigation document, so books can be found only by their file names. With
// no files, the package has nothing but its metadata to be judged by.
QByteArray cataloguePackage(const QList<std::pair<QString, QByteArray>>& files, const QString& extra = {})
{
    EpubSpec spec;
    spec.metadataXml = QStringLiteral("<dc:title>Bible</dc:title>") + extra;
    int n = 0;
    for (const auto& [href, content] : files)
        spec.items.append({ .id = QStringLiteral("x%1").arg(n++), .href = href, .content = content, .properties = {} });
    return spec.build();
}

// Keeps the order of the books, so that comparing the ids checks their order as well.
QStringList bookIds(const QList<ParsedBook>& books)
{
    QStringList ids;
    for (const ParsedBook& book : books)
        ids << book.bookId;
    return ids;
}

} // namespace

TEST(EPUBParser, DetectsTheSourceProfile)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        SourceProfile expected;
    };
    QList<std::pair<QString, QByteArray>> thirtyThree;
    QList<std::pair<QString, QByteArray>> thirtyTwo;
    const QList<Book>& books = canon().books();
    // Both lists have 70 files and differ only in the one at index 32, which is a book file in the
    // first and a plain page in the second. The limit thus lies between 32 and 33 book files, a
    // little under half of 70.
    for (int i = 0; i < 70; ++i) {
        const QByteArray content = i < 33 ? catalogueBook(QStringLiteral("B"), 1, 1) : xhtml(QStringLiteral("x"));
        const QString name = i < 33 ? books[i].id : QStringLiteral("other%1").arg(i);
        thirtyThree.append({ name + QStringLiteral(".xhtml"), content });
        thirtyTwo.append({ (i < 32 ? books[i].id : QStringLiteral("other%1").arg(i)) + QStringLiteral(".xhtml"),
            i < 32 ? content : xhtml(QStringLiteral("x")) });
    }
    // The first case has marks of two sources, and the Standard Ebooks identifier must win over
    // the Gutenberg rights. The source address in capitals shows that case does not matter. In the
    // case without verse spans, the file is named after a book but has its verse class on a
    // paragraph, so the name alone does not decide.
    const Case cases[] = {
        { "standard ebooks wins over gutenberg",
            cataloguePackage({},
                QStringLiteral("<dc:identifier>url:https://standardebooks.org/ebooks/x</dc:identifier>"
                               "<dc:rights>Project Gutenberg</dc:rights>")),
            SourceProfile::standardebooks },
        { "gutenberg source",
            cataloguePackage({}, QStringLiteral("<dc:source>http://www.GUTENBERG.org/10</dc:source>")),
            SourceProfile::gutenberg },
        { "gutenberg rights", cataloguePackage({}, QStringLiteral("<dc:rights>Gutenberg licence</dc:rights>")),
            SourceProfile::gutenberg },
        { "certification image",
            [] {
                EpubSpec spec;
                // Only the image's file name counts here; its content is not a real picture.
                spec.items.append({ QStringLiteral("img"), QStringLiteral("images/eBible.org_certified.jpg"), "jpg",
                    QStringLiteral("image/jpeg"), {}, false });
                return spec.build();
            }(),
            SourceProfile::ebible },
        { "33 book files of 70", cataloguePackage(thirtyThree), SourceProfile::ebible },
        { "32 book files of 70", cataloguePackage(thirtyTwo), SourceProfile::generic },
        { "book files without verse spans",
            cataloguePackage({ { QStringLiteral("GEN.xhtml"), xhtml(QStringLiteral("<p class='verse'>1</p>")) } }),
            SourceProfile::generic },
        { "nothing to go by", cataloguePackage({ { QStringLiteral("a.xhtml"), xhtml(QStringLiteral("x")) } }),
            SourceProfile::generic },
    };
    for (const Case& c : cases)
        EXPECT_EQ(EPUBParser::detectProfile(open(c.bytes), canon()), c.expected) << c.name;
}

TEST(EPUBParser, CatalogueLayoutFixture)
{
    // The cover is no book and ends up in the front and back matter under its file name. The
    // second GEN file has one chapter, the first 50. JUD has a book's name but no main block, so
    // it yields a warning and no book.
    const EPUBPackage package = open(cataloguePackage({ { QStringLiteral("cover.xhtml"), xhtml(QStringLiteral("c")) },
        { QStringLiteral("GEN.xhtml"), catalogueBook(QStringLiteral("GN"), 50, 2) },
        { QStringLiteral("RUT.xhtml"), catalogueBook(QStringLiteral("RT"), 4, 3) },
        { QStringLiteral("more/GEN.xhtml"), catalogueBook(QStringLiteral("GN"), 1, 1) },
        { QStringLiteral("JUD.xhtml"), xhtml(QStringLiteral("<p>no main div</p>")) } }));
    EPUBParser parser(canon(), Versification::kjv());
    QList<std::pair<double, QString>> progress;
    const auto parsed = parser.parse(package, [&](double f, const QString& t) { progress.append({ f, t }); });
    ASSERT_TRUE(parsed.ok()) << parsed.error().description().toStdString();
    EXPECT_EQ(parsed->profile, SourceProfile::ebible);
    EXPECT_EQ(bookIds(parsed->books), (QStringList { QStringLiteral("GEN"), QStringLiteral("RUT") }));
    EXPECT_EQ(parsed->frontBackMatter, QStringList { QStringLiteral("cover") });
    EXPECT_TRUE(parsed->verseLevel);
    EXPECT_EQ(parsed->warnings,
        (QStringList { QStringLiteral("GEN appears more than once; later copy ignored"),
            QStringLiteral("JUD: no chapters found") }));
    // Shows that the first copy was kept and not replaced by the one-chapter copy.
    EXPECT_EQ(parsed->books[0].chapters.size(), 50);

    // One report for the profile and one for each of the four book files, including the ignored
    // copy and the empty JUD.
    ASSERT_EQ(progress.size(), 5);
    EXPECT_EQ(progress[0], (std::pair<double, QString> { 0.05, QStringLiteral("Detected ebible layout") }));
    for (int i = 1; i < 5; ++i) {
        // The books share the stretch from 0.1 to 0.9, so four of them report 0.3, 0.5, 0.7 and
        // 0.9.
        EXPECT_DOUBLE_EQ(progress[i].first, 0.1 + 0.8 * i / 4.0);
        EXPECT_TRUE(progress[i].second.startsWith(QStringLiteral("Parsed ")));
    }
}

TEST(EPUBParser, CertifiedCatalogueWithoutBookFilesHasNoBooks)
{
    // The image alone settles the profile, but chapter1.xhtml is not named after a book. That must
    // end in a clear error, not in an empty result.
    EpubSpec spec;
    spec.items.append({ QStringLiteral("img"), QStringLiteral("eBible.org_certified.jpg"), "jpg",
        QStringLiteral("image/jpeg"), {}, false });
    spec.items.append({ .id = QStringLiteral("a"),
        .href = QStringLiteral("chapter1.xhtml"),
        .content = xhtml(QStringLiteral("x")),
        .properties = {} });
    const auto parsed = EPUBParser(canon(), Versification::kjv()).parse(open(spec.build()));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), EPUBError::noBooksFound());
}

TEST(EPUBParser, TableOfContentsJobs)
{
    // The same page serves for all files, since the jobs are worked out from the table of contents
    // and the order of the files.
    const QByteArray doc = xhtml(QStringLiteral("x"));
    // Genesis with chapter entries, a Maps section with children, then Exodus.
    const EPUBPackage package = open(tocPackage({},
        { { QStringLiteral("gen.xhtml"), doc }, { QStringLiteral("gen2.xhtml"), doc },
            { QStringLiteral("maps.xhtml"), doc }, { QStringLiteral("exo.xhtml"), doc },
            { QStringLiteral("three.xhtml"), doc }, { QStringLiteral("tail.xhtml"), doc } },
        { { QStringLiteral("Genesis"), QStringLiteral("gen.xhtml") },
            { QStringLiteral("Genesis"), QStringLiteral("gen.xhtml#c1"), 1 },
            { QStringLiteral("Chapter 2"), QStringLiteral("gen2.xhtml"), 1 },
            { QStringLiteral("Maps"), QStringLiteral("maps.xhtml") },
            { QStringLiteral("Canaan"), QStringLiteral("maps.xhtml#c"), 1 },
            { QStringLiteral("Egypt"), QStringLiteral("maps.xhtml#e"), 1 },
            { QStringLiteral("Exodus"), QStringLiteral("exo.xhtml") },
            { QStringLiteral("Elsewhere"), QStringLiteral("notinspine.xhtml") },
            { QStringLiteral("Obadiah"), QStringLiteral("three.xhtml#oba") },
            { QStringLiteral("Jonah"), QStringLiteral("three.xhtml#jon") },
            { QStringLiteral("The Book of the Prophet Micah"), QStringLiteral("three.xhtml#mic") } }));
    const auto [jobs, matter] = EPUBParser(canon(), Versification::kjv()).tocJobs(package);
    using Job = EPUBParser::BookJob;
    const QString o = QStringLiteral("OEBPS/");
    // A job runs from its own entry to the next top-level one. Genesis takes gen and gen2 and
    // stops before Maps; the second Genesis entry, one level down, starts no new job. Exodus runs
    // on into three.xhtml up to the fragment oba, where Obadiah begins. Micah has no successor, so
    // it has no end fragment and also takes tail.xhtml.
    EXPECT_EQ(jobs,
        (QList<Job> {
            { QStringLiteral("GEN"), QStringLiteral("Genesis"), { o + "gen.xhtml", o + "gen2.xhtml" }, {}, {} },
            { QStringLiteral("EXO"), QStringLiteral("Exodus"), { o + "exo.xhtml", o + "three.xhtml" }, {},
                QStringLiteral("oba") },
            { QStringLiteral("OBA"), QStringLiteral("Obadiah"), { o + "three.xhtml" }, QStringLiteral("oba"),
                QStringLiteral("jon") },
            { QStringLiteral("JON"), QStringLiteral("Jonah"), { o + "three.xhtml" }, QStringLiteral("jon"),
                QStringLiteral("mic") },
            { QStringLiteral("MIC"), std::nullopt, { o + "three.xhtml", o + "tail.xhtml" }, QStringLiteral("mic"), {} },
        }));
    // The children of Maps count as matter with it, not as part of Genesis. Elsewhere points to a
    // file that is not in the package and shows up neither here nor among the jobs.
    EXPECT_EQ(matter, (QStringList { QStringLiteral("Maps"), QStringLiteral("Canaan"), QStringLiteral("Egypt") }));
}

TEST(EPUBParser, GutenbergLayoutWithSelfClosedAnchors)
{
    // HTML knows no self-closed anchor, so a plain HTML parser would leave it open over the text
    // that follows. The verse counts and texts below show that nothing is lost or repeated.
    const auto parsed = EPUBParser(canon(), Versification::kjv()).parse(open(EpubFixtures::selfClosedAnchors()));
    ASSERT_TRUE(parsed.ok()) << parsed.error().description().toStdString();
    EXPECT_EQ(parsed->profile, SourceProfile::gutenberg);
    EXPECT_EQ(bookIds(parsed->books), (QStringList { QStringLiteral("GEN"), QStringLiteral("EXO") }));
    EXPECT_EQ(parsed->frontBackMatter, QStringList { QStringLiteral("THE FULL PROJECT GUTENBERG LICENSE") });
    EXPECT_EQ(parsed->books[0].nativeName, QStringLiteral("Genesis"));
    ASSERT_EQ(parsed->books[0].chapters.size(), 1);
    const QList<ParsedVerse>& genesis = parsed->books[0].chapters[0].verses;
    ASSERT_EQ(genesis.size(), 3);
    EXPECT_EQ(genesis[0].text, QStringLiteral("In the beginning God created the heaven and the earth."));
    EXPECT_EQ(genesis[2].text, QStringLiteral("And God said, Let there be light."));
    ASSERT_EQ(parsed->books[1].chapters.size(), 1);
    ASSERT_EQ(parsed->books[1].chapters[0].verses.size(), 1);
    EXPECT_EQ(parsed->books[1].chapters[0].verses[0].text, QStringLiteral("Now these are the names."));
}

TEST(EPUBParser, NestedListParagraphsGiveEachVerseOnce)
{
    const auto parsed = EPUBParser(canon(), Versification::kjv()).parse(open(EpubFixtures::nestedListParagraphs()));
    ASSERT_TRUE(parsed.ok()) << parsed.error().description().toStdString();
    ASSERT_EQ(parsed->books.size(), 1);
    QStringList verses;
    for (const ParsedChapter& chapter : parsed->books[0].chapters) {
        // A chapter and verse mark right after a tag would mean the raw numbering was left in the
        // chapter's markup.
        EXPECT_FALSE(chapter.html.contains(QStringLiteral(">1:"))) << chapter.html.toStdString();
        // Reference and text are joined into one string, so a single comparison catches a doubled
        // verse, a wrong number and a wrong order.
        for (const ParsedVerse& verse : chapter.verses)
            verses << verse.ref.description() + QLatin1Char(' ') + verse.text;
    }
    EXPECT_EQ(verses,
        (QStringList { QStringLiteral("RUT.1.1 Now it came to pass in the days when the judges ruled."),
            QStringLiteral("RUT.1.2 And the name of the man was Elimelech, and the name of his wife Naomi."),
            QStringLiteral("RUT.2.1 And Naomi had a kinsman of her husband's.") }));
}

TEST(EPUBParser, RepeatedChapterNumberNeverGivesTwoChapters)
{
    const auto parsed = EPUBParser(canon(), Versification::kjv()).parse(open(EpubFixtures::repeatedChapterNumber()));
    ASSERT_TRUE(parsed.ok()) << parsed.error().description().toStdString();
    ASSERT_EQ(parsed->books.size(), 1);
    // Gathers numbers and a verse total over all chapters. After the merge there must be exactly
    // chapters 1 and 2, with five verses between them, so no chapter number is given twice.
    QList<qint64> numbers;
    qsizetype verses = 0;
    for (const ParsedChapter& chapter : parsed->books[0].chapters) {
        numbers << chapter.number;
        verses += chapter.verses.size();
    }
    EXPECT_EQ(numbers, (QList<qint64> { 1, 2 }));
    EXPECT_EQ(verses, 5);
    EXPECT_TRUE(parsed->verseLevel);
    EXPECT_TRUE(
        parsed->warnings.contains(QStringLiteral("RUT: chapter 1 appears more than once; its copies were merged")))
        << parsed->warnings.join(QLatin1Char('|')).toStdString();
}

TEST(EPUBParser, GenericLayoutFixture)
{
    QString body;
    // Four chapters of five verses each, numbered by superscripts under a chapter heading. Each
    // chapter ends with a superscript that holds a linked letter, so not every superscript is a
    // verse number.
    for (int c = 1; c <= 4; ++c) {
        body += QStringLiteral("<h3>Chapter %1</h3><p>").arg(c);
        for (int v = 1; v <= 5; ++v)
            body += QStringLiteral("<sup>%1</sup>Verse %1 of %2. ").arg(v).arg(c);
        body += QStringLiteral("<sup><a href='#n'>a</a></sup></p>");
    }
    const EPUBPackage package = open(
        tocPackage(QStringLiteral("<dc:title>Ruth</dc:title>"), { { QStringLiteral("ruth.xhtml"), xhtml(body) } },
            { { QStringLiteral("Ruth"), QStringLiteral("ruth.xhtml") } }));
    const auto parsed = EPUBParser(canon(), Versification::kjv()).parse(package);
    ASSERT_TRUE(parsed.ok()) << parsed.error().description().toStdString();
    EXPECT_EQ(parsed->profile, SourceProfile::generic);
    ASSERT_EQ(parsed->books.size(), 1);
    EXPECT_EQ(parsed->books[0].chapters.size(), 4);
    // Index 3 is chapter 4 and verse 4. The superscript number and the space at the end are not
    // part of the text.
    EXPECT_EQ(parsed->books[0].chapters[3].verses[3].text, QStringLiteral("Verse 4 of 4."));
    EXPECT_TRUE(parsed->verseLevel);
}

TEST(EPUBParser, StoryCollectionIsNotABible)
{
    // Ten multi-chapter books, each with a single chapter heading and no verses: only half have the
    // expected chapter count within one.
    QList<std::pair<QString, QByteArray>> files;
    QList<NavEntry> toc;
    // Each book below gets two chapters. The five books of Moses have between 27 and 50, so they
    // miss by far. Haggai has 2 and the other four have 3, which is within one. That makes 5 of
    // 10, and with no verses anywhere it is too few.
    const char* ids[] = { "GEN", "EXO", "LEV", "NUM", "DEU", "2TH", "2PE", "JOL", "NAM", "HAG" };
    for (const char* id : ids) {
        const Book* book = canon().book(QString::fromLatin1(id));
        // Stops before the pointer is used below, should the canon not know the id.
        ASSERT_TRUE(book);
        QString body;
        for (int c = 1; c <= 2; ++c)
            body += QStringLiteral("<h2>Chapter %1</h2><p>Once upon a time.</p>").arg(c);
        files.append({ QString::fromLatin1(id) + QStringLiteral(".html"), xhtml(body) });
        toc.append({ book->name, QString::fromLatin1(id) + QStringLiteral(".html") });
    }
    const auto parsed = EPUBParser(canon(), Versification::kjv()).parse(open(tocPackage({}, files, toc)));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), EPUBError::notABible(5, 10));
}

TEST(EPUBParser, ChapterLevelBibleWithTheCanonsChaptersIsAccepted)
{
    // Four headings match Ruth's four chapters. Without any verse the book is still accepted, but
    // only at chapter level and with a warning.
    QString body;
    for (int c = 1; c <= 4; ++c)
        body += QStringLiteral("<h2>Chapter %1</h2><p>Text.</p>").arg(c);
    const auto parsed = EPUBParser(canon(), Versification::kjv())
                            .parse(open(tocPackage({}, { { QStringLiteral("r.xhtml"), xhtml(body) } },
                                { { QStringLiteral("Ruth"), QStringLiteral("r.xhtml") } })));
    ASSERT_TRUE(parsed.ok());
    EXPECT_FALSE(parsed->verseLevel);
    EXPECT_EQ(parsed->warnings, QStringList { QStringLiteral("RUT: verses not found, chapter-level navigation only") });
}

TEST(EPUBParser, BooksKeepJobOrderWhateverFinishesFirst)
{
    // Job sizes grow towards the end, so the workers take the last job first.
    QList<std::pair<QString, QByteArray>> files;
    QList<NavEntry> toc;
    const char* ids[] = { "OBA", "JUD", "PHM", "2JN", "3JN", "RUT", "JON" };
    int size = 1;
    for (const char* id : ids) {
        // The verse count triples from book to book: 1, 3, 9, up to 729 for Jonah. The last job is
        // by far the largest and the first is done almost at once.
        files.append({ QString::fromLatin1(id) + QStringLiteral(".xhtml"), chapterDocument(1, size) });
        toc.append({ canon().book(QString::fromLatin1(id))->name, QString::fromLatin1(id) + QStringLiteral(".xhtml") });
        size *= 3;
    }
    const EPUBPackage package = open(tocPackage({}, files, toc));
    // One thread gives the plain sequence, and four give finishing times the chance to upset it.
    for (int threads : { 1, 4 }) {
        EPUBParser parser(canon(), Versification::kjv());
        parser.setThreadCount(threads);
        QStringList order;
        // Handed over in the same order, for a save that runs beside the parse.
        QList<ParsedBook> handed;
        // Both callbacks append to plain lists without a lock, so the test relies on parse never
        // running them at the same moment.
        const auto parsed = parser.parse(
            package, [&](double, const QString& text) { order << text; }, nullptr,
            [&](const ParsedBook& book) { handed << book; });
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(bookIds(parsed->books),
            (QStringList { QStringLiteral("OBA"), QStringLiteral("JUD"), QStringLiteral("PHM"), QStringLiteral("2JN"),
                QStringLiteral("3JN"), QStringLiteral("RUT"), QStringLiteral("JON") }));
        EXPECT_EQ(handed, parsed->books);
        // One message for the detected profile and one for each of the seven books.
        EXPECT_EQ(order.size(), 8);
    }
}

TEST(EPUBParser, CancelledBeforeTheBooksStart)
{
    const EPUBPackage package = open(cataloguePackage({ { QStringLiteral("GEN.xhtml"), catalogueBook("GN", 2, 2) } }));
    // Set before the call, so the outcome does not hang on timing. The parser gets only its
    // address, so the flag has to live as long as the parse. The progress callback may be left
    // empty.
    std::atomic<bool> cancel { true };
    const auto parsed = EPUBParser(canon(), Versification::kjv()).parse(package, {}, &cancel);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind(), EPUBError::Kind::cancelled);
}

TEST(EPUBParser, CheckBibleStructure)
{
    // Makes a book with the given number of chapters, counted from 1. If verses are asked for,
    // only chapter 1 gets one, which is the least that makes a book count as having verses.
    const auto book = [](const char* id, int chapters, bool verse) {
        ParsedBook b;
        b.bookId = QString::fromLatin1(id);
        for (int c = 1; c <= chapters; ++c) {
            ParsedChapter chapter;
            chapter.number = c;
            if (verse && c == 1)
                chapter.verses.append(ParsedVerse { VerseRef { b.bookId, 1, 1 }, 1, 1, QStringLiteral("x") });
            b.chapters.append(chapter);
        }
        return b;
    };
    // One chapter is far from the 50 of Genesis, but a single verse is enough to pass.
    EXPECT_TRUE(EPUBParser::checkBibleStructure({ book("GEN", 1, true) }, canon()).ok());
    // Without verses the chapter counts decide, and both of these books have just one chapter.
    EXPECT_TRUE(EPUBParser::checkBibleStructure({ book("OBA", 1, false), book("JUD", 1, false) }, canon()).ok());
    // One chapter off is still allowed: 49 of 50 and 39 of 40.
    EXPECT_TRUE(EPUBParser::checkBibleStructure({ book("GEN", 49, false), book("EXO", 39, false) }, canon()).ok());
    // Genesis fits, but Exodus with 2 of 40 and Leviticus with 3 of 27 do not. One book of three
    // is too few, and the error carries both numbers.
    const auto failed = EPUBParser::checkBibleStructure(
        { book("GEN", 49, false), book("EXO", 2, false), book("LEV", 3, false) }, canon());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), EPUBError::notABible(1, 3));
}
