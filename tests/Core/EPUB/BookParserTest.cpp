/*
 * Checks how EPUB markup is turned into chapters and verses, first rule by rule and then for whole
 * books. The rule tests call single BookParser functions on tiny documents: verse numbers, chapter
 * headings, verse markers, footnotes, cutting at anchors and book names. The book tests go through
 * parseOne, which runs parseBook on documents held in memory under a chosen SourceProfile. The
 * profile decides which markup is looked for, and verseLevel reports whether verses were found; if
 * not, the chapters are still returned along with a warning.
 */
#include "Core/EPUB/BookParser.h"
#include "Core/Canon/Canon.h"
#include "Core/EPUB/HtmlDocument.h"

#include "Support/TestSupport.h"
#include "ZipBuilder.h"

#include <gtest/gtest.h>

namespace {

using VerseStart = MarkerSegmenter::VerseStart;

HtmlDocument parse(const std::string& html)
{
    auto document = HtmlDocument::parse(html);
    // EXPECT, because a fatal ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(document.ok());
    return std::move(document).value();
}

const Canon& canon()
{
    // Loaded on first use and then shared, so the resources are read once however many books are
    // parsed.
    static const Canon shared = Canon::loadOrEmpty(TestSupport::resourcesDir());
    return shared;
}

// Names the documents f0.xhtml, f1.xhtml and so on. The job's file list gives the reading order
// and the texts are looked up by the same name, so both must be filled from one string.
BookParser::BookResult parseOne(
    const QString& bookId, const QList<QByteArray>& documents, SourceProfile profile, const QString& titlePrefix = {})
{
    BookParser::BookJob job;
    job.bookId = bookId;
    BookParser::Texts texts;
    for (qsizetype i = 0; i < documents.size(); ++i) {
        job.files << QStringLiteral("f%1.xhtml").arg(i);
        texts.insert(job.files.last(), documents[i]);
    }
    return BookParser::parseBook(job, texts, profile, Versification::kjv(), canon(), titlePrefix);
}

qsizetype verseCount(const ParsedBook& book)
{
    qsizetype count = 0;
    for (const ParsedChapter& chapter : book.chapters)
        count += chapter.verses.size();
    return count;
}

} // namespace

TEST(BookParser, ParsesVerseNumbers)
{
    const struct
    {
        const char* text;
        // A VerseStart without a second number is a single verse; nullopt means the text is not a
        // verse number at all.
        std::optional<VerseStart> expected;
    } cases[] = {
        { "16", VerseStart { 16, {} } },
        { " 7\xC2\xA0", VerseStart { 7, {} } },
        { "3-5", VerseStart { 3, 5 } },
        { "3 \xE2\x80\x93 5", VerseStart { 3, 5 } },
        { "3\xE2\x80\x94"
          "4",
            VerseStart { 3, 4 } },
        { "5-3", std::nullopt },
        { "0", std::nullopt },
        { "200", std::nullopt },
        { "199", VerseStart { 199, {} } },
        { "12a", std::nullopt },
        { "1-2-3", std::nullopt },
        { "", std::nullopt },
        { "1234567890", std::nullopt },
        { "-4", VerseStart { 4, {} } },
    };
    // Blanks around the number, including a no-break space, are ignored, and a hyphen, en dash or
    // em dash may join a range. The range must rise, so 5-3 fails, and numbers run from 1 to 199.
    // The em dash case is split into two literals because a hex escape would otherwise swallow the
    // digit 4 that follows it.
    for (const auto& c : cases)
        EXPECT_EQ(BookParser::parseVerseNumber(c.text), c.expected) << c.text;
}

TEST(BookParser, ChapterHeadingRule)
{
    const struct
    {
        const char* html;
        // A heading element counts when its whole text is a number, alone or after a word such as
        // Chapter, Psalm, Ps. or ch. Other elements need a class or id that names a chapter, so a
        // plain paragraph "Chapter 4" does not count. Roman numerals, further words after the
        // number and 1000 are refused.
        std::optional<qint64> chapter;
    } cases[] = {
        { "<h2 id='x'>Chapter 12</h2>", 12 },
        { "<h3 id='x'>CHAPTER 3.</h3>", 3 },
        { "<h1 id='x'>Psalm 23</h1>", 23 },
        { "<h4 id='x'>Ps. 119</h4>", 119 },
        { "<h2 id='x'>ch 5</h2>", 5 },
        { "<h2 id='x'>7</h2>", 7 },
        { "<p id='x' class='chapter-num'>8</p>", 8 },
        { "<span id='x' class='Chap'>Chapter 9</span>", 9 },
        { "<p id='chap10'> 10 </p>", 10 },
        { "<h2 id='x'>Chapter XII</h2>", std::nullopt },
        { "<h2 id='x'>Chapter 1: The Creation</h2>", std::nullopt },
        { "<h2 id='x'>Chapter                    1</h2>", 1 },
        { "<h2 id='x'>The Creation of the World and of Man</h2>", std::nullopt },
        { "<p id='x'>Chapter 4</p>", std::nullopt },
        { "<hr id='x'>", std::nullopt },
        { "<h2 id='x'>Chapter 1000</h2>", std::nullopt },
    };
    for (const auto& c : cases) {
        const HtmlDocument document = parse(std::string("<html><body>") + c.html + "</body></html>");
        // The chap10 case is recognised by its id and therefore cannot carry the id x; it is found
        // as the first element of the body instead.
        HtmlNode element = document.elementById("x");
        if (!element)
            element = document.body().elementChildren().front();
        EXPECT_EQ(BookParser::chapterHeading(element), c.chapter) << c.html;
    }
}

TEST(BookParser, VerseMarkerRules)
{
    const struct
    {
        const char* html;
        // Result of the rule that goes by class or id. Names like verse, versenum, vn, v12 and
        // c-v7 match, but vnote and nv1 do not, and neither does a div, even with the class verse.
        std::optional<VerseStart> classPattern;
        // Result of the rule that takes any superscript number. A link around or inside the
        // superscript rules it out, since a linked number is usually a call to a note.
        std::optional<VerseStart> bareSuperscript;
    } cases[] = {
        { "<span id='x' class='verse'>4</span>", VerseStart { 4, {} }, std::nullopt },
        { "<sup id='x' class='versenum'>5</sup>", VerseStart { 5, {} }, VerseStart { 5, {} } },
        { "<b id='x' class='v12'>6</b>", VerseStart { 6, {} }, std::nullopt },
        { "<span id='x' class='c-v7'>7</span>", VerseStart { 7, {} }, std::nullopt },
        { "<span id='x' class='vn'>8</span>", VerseStart { 8, {} }, std::nullopt },
        { "<span id='v9' class='x'>9</span>", VerseStart { 9, {} }, std::nullopt },
        { "<span id='x' class='vnote'>1</span>", std::nullopt, std::nullopt },
        { "<span id='x' class='nv1'>1</span>", std::nullopt, std::nullopt },
        { "<div id='x' class='verse'>1</div>", std::nullopt, std::nullopt },
        { "<sup id='x'>3</sup>", std::nullopt, VerseStart { 3, {} } },
        { "<a href='#n'><sup id='x'>1</sup></a>", std::nullopt, std::nullopt },
        { "<sup id='x'><a href='#n'>1</a></sup>", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        const HtmlDocument document = parse(std::string("<html><body><p>") + c.html + "</p></body></html>");
        // In the v9 case the id itself is the marker, so that element cannot be looked up as x.
        const HtmlNode element
            = document.elementById("x").isNull() ? document.elementById("v9") : document.elementById("x");
        ASSERT_TRUE(element) << c.html;
        // Both rules run on every element, as one may satisfy both: the superscript with class
        // versenum gives 5 each time.
        EXPECT_EQ(BookParser::classPatternVerse(element), c.classPattern) << c.html;
        EXPECT_EQ(BookParser::bareSuperscriptVerse(element), c.bareSuperscript) << c.html;
    }
}

TEST(BookParser, CollectsFootnotes)
{
    // Covers the places a note may sit in: an aside, a paragraph inside div.footnote, a section
    // typed as endnote, and a list item whose id looks like a note's. The aside without an id, the
    // list item named other and the blank fnx must leave no entry.
    const HtmlDocument document = parse(
        "<html><body><p>text</p>"
        "<aside id='fn3'><p><a class='notebackref' href='#v'><span class='notemark'>*</span> 1.4</a> Heb. light</p>"
        "</aside><aside>no id</aside>"
        "<div class='footnote'><p id='n2'><span class='notemark'>+</span>second</p></div>"
        "<section epub:type='endnote' id='e1'><a epub:type='backlink' href='#x'>^</a> end</section>"
        "<ol><li id='fn9'>list note</li><li id='other'>no</li></ol><div id='fnx'>  </div>"
        "<aside id='fn3'>replaced</aside></body></html>");
    const MarkerSegmenter::FootnoteMap notes = BookParser::footnotes(document);
    // Back links and note marks are cut from the text, so n2 is "second" without its plus sign and
    // e1 is "end" without its caret. The id fn3 occurs twice and the later text wins.
    EXPECT_EQ(notes,
        (MarkerSegmenter::FootnoteMap {
            { "fn3", "replaced" }, { "n2", "second" }, { "e1", "end" }, { "fn9", "list note" } }));
}

TEST(BookParser, TrimKeepsTheBookBetweenItsAnchors)
{
    // The gen and exo anchors sit deeper than the body's own children, so trimming has to work
    // from an anchor up to the block that holds it.
    const std::string html = "<html><body>intro<div id='a'><h2><a id='gen'/>Genesis</h2><p>g</p></div>"
                             "<div id='b'><h2 id='exo'>Exodus</h2><p>e</p></div><div id='c'><p id='lev'>l</p></div>"
                             "</body></html>";
    // Lists the body's direct children only, each followed by a space, with text nodes shown as
    // #text. What is cut inside a kept child does not show here.
    const auto bodyIds = [](const HtmlDocument& d) {
        std::string out;
        for (const HtmlNode& child : d.body().children())
            out += child.isText() ? std::string("#text") : std::string(child.id()), out += ' ';
        return out;
    };
    const struct
    {
        // The start anchor's block is kept and the end anchor's block is not: gen to exo leaves a
        // alone. A missing bound leaves that side open, and an anchor that is not in the document
        // acts the same way, as the last case shows.
        std::optional<QString> from;
        std::optional<QString> to;
        const char* kept;
    } cases[] = {
        { QStringLiteral("gen"), QStringLiteral("exo"), "a " },
        { QStringLiteral("exo"), std::nullopt, "b c " },
        { std::nullopt, QStringLiteral("lev"), "#text a b " },
        { QStringLiteral("missing"), QStringLiteral("exo"), "#text a " },
    };
    for (const auto& c : cases) {
        HtmlDocument document = parse(html);
        BookParser::trim(document, c.from, c.to);
        EXPECT_EQ(bodyIds(document), c.kept);
    }
}

TEST(BookParser, CatalogueNativeName)
{
    // The title is cut in two steps: the given prefix goes from the front, then a chapter number
    // from the end. "Bible 2 John 1" thus gives "2 John", keeping the number that belongs to the
    // name.
    const auto name = [](const char* title, const char* prefix) {
        const HtmlDocument document
            = parse(std::string("<html><head><title>") + title + "</title></head><body></body></html>");
        return BookParser::ebibleNativeName(&document, QString::fromUtf8(prefix));
    };
    EXPECT_EQ(name("Holy Bible Genesis", "Holy Bible"), QStringLiteral("Genesis"));
    EXPECT_EQ(
        name("King James Version + Apocrypha Genesis 1", "King James Version + Apocrypha"), QStringLiteral("Genesis"));
    EXPECT_EQ(name("King James Version + Apocrypha Esther (Greek) 10", "King James Version + Apocrypha"),
        QStringLiteral("Esther (Greek)"));
    EXPECT_EQ(name("Bible 2 John 1", "Bible"), QStringLiteral("2 John"));
    // A prefix that does not match leaves the title as it is.
    EXPECT_EQ(name("Other Genesis", "Holy Bible"), QStringLiteral("Other Genesis"));
    // Nothing remains after the prefix, so there is no name, which is reported as nullopt rather
    // than as an empty string.
    EXPECT_EQ(name("Holy Bible", "Holy Bible"), std::nullopt);
    // A number standing alone is kept, as there is no name in front of it.
    EXPECT_EQ(name("12", ""), QStringLiteral("12"));
    EXPECT_EQ(BookParser::ebibleNativeName(nullptr, QStringLiteral("x")), std::nullopt);
}

TEST(BookParser, CatalogueLayoutBook)
{
    // A small page in the catalogue layout. The ids GN1_0 and GN2_0 open the chapters and the
    // verse spans open the verses. The navigation list and the book title must not reach the
    // chapter HTML, and the note at the bottom has to be joined to its call through the id FN1.
    const QByteArray document
        = xhtml(QStringLiteral(
                    "<ul class='tnav'><li><a href='GEN.xhtml#GN1_0'>1</a></li></ul>"
                    "<div class='main' id='GN0_0'><div class='mt'>The First Book of Moses</div>"
                    "<div class='psalmlabel' id='GN1_0'> 1</div><div class='p'>"
                    "<span class=\"verse\" id=\"GN1_1\">1&#160;</span> In the beginning.<a href='#FN1' "
                    "epub:type='noteref' class='noteref'>*</a>\n<span class=\"verse\" id=\"GN1_2\">2&#160;</span> And"
                    " <span class='add'>was</span> void.</div><div class='psalmlabel' id='GN2_0'>2</div>"
                    "<div class='p'><span class=\"verse\" id=\"GN2_1\">1&#160;</span> Thus.</div>"
                    "<div class='footnote'><aside epub:type='footnote' id='FN1'><p class='f'><a class='notebackref'"
                    " href='#GN1_1'><span class='notemark'>*</span> 1.1</a> <span class='ft'>Heb. a note</span></p>"
                    "</aside></div></div>"),
            QStringLiteral("Bible Genesis 1"));
    const BookParser::BookResult result
        = parseOne(QStringLiteral("GEN"), { document }, SourceProfile::ebible, QStringLiteral("Bible"));
    // The page title "Bible Genesis 1" loses the prefix passed in and its chapter number.
    EXPECT_EQ(result.book.nativeName, QStringLiteral("Genesis"));
    EXPECT_TRUE(result.verseLevel);
    EXPECT_TRUE(result.warnings.isEmpty());
    ASSERT_EQ(result.book.chapters.size(), 2);
    // The note text moves into data-note without its back link. Spaces stand between the runs, not
    // inside them; the one before "was" falls within the add span because the style opens before
    // the owed space is written.
    EXPECT_EQ(result.book.chapters[0].html,
        QStringLiteral("<p class=\"p\"><sup class=\"vn\" data-ref=\"GEN.1.1\">1</sup> <span class=\"v\" "
                       "data-ref=\"GEN.1.1\" data-native=\"1:1\">In the beginning.</span><span class=\"fn\" "
                       "role=\"button\" tabindex=\"0\" data-note=\"Heb. a note\">*</span> <sup class=\"vn\" "
                       "data-ref=\"GEN.1.2\">2</sup> <span class=\"v\" data-ref=\"GEN.1.2\" data-native=\"1:2\">And"
                       "</span><span class=\"add\"> <span class=\"v\" data-ref=\"GEN.1.2\" data-native=\"1:2\">was"
                       "</span></span> <span class=\"v\" data-ref=\"GEN.1.2\" data-native=\"1:2\">void.</span></p>"));
    // Verse 2 is spread over three runs on the page, yet its text reads as one sentence.
    EXPECT_EQ(result.book.chapters[0].verses[1].text, QStringLiteral("And was void."));
    EXPECT_EQ(result.book.chapters[1].verses.size(), 1);
}

TEST(BookParser, CatalogueBookWithoutVersesIsChapterLevel)
{
    // The same layout with a chapter label but no verse spans.
    const QByteArray document = xhtml(QStringLiteral("<div class='main' id='GN0_0'><div class='psalmlabel' id='GN1_0'>1"
                                                     "</div><div class='p'>Text without verse markers.</div></div>"));
    const BookParser::BookResult result = parseOne(QStringLiteral("GEN"), { document }, SourceProfile::ebible);
    ASSERT_EQ(result.book.chapters.size(), 1);
    EXPECT_FALSE(result.verseLevel);
    // Compared as a whole list, so the missing verses must be reported once and with nothing else
    // beside it.
    EXPECT_EQ(result.warnings, QStringList { QStringLiteral("GEN: verses not found, chapter-level navigation only") });

    // Without div.main no chapter opens, so nothing of the book is kept.
    const BookParser::BookResult none = parseOne(
        QStringLiteral("GEN"), { xhtml(QStringLiteral("<div id='GN1_0'>1</div><p>text</p>")) }, SourceProfile::ebible);
    EXPECT_TRUE(none.book.chapters.isEmpty());
}

TEST(BookParser, GenericChainFallsThroughItsRules)
{
    // Each case is one document read with the generic profile, whose rules are tried in turn:
    // markers by class, then superscripts, then chapter:verse prefixes in the text. The numbers
    // are totals for the book, so verse 1 of two chapters counts twice.
    struct Case
    {
        const char* name;
        QString body;
        qsizetype chapters;
        qsizetype verses;
        bool verseLevel;
    };
    // Two class hits are too few, so in the second case the three superscripts are used and verses
    // 1 and 2 are not counted. In the third case three class hits lie inside nav, where the walk
    // yields no verses, and the 1:1 and 1:2 prefixes take over. A text without headings still
    // gives one chapter.
    const Case cases[] = {
        { "verse spans by class",
            QStringLiteral("<h2>Chapter 1</h2><p><span class='v1'>1</span> a <span class='v2'>2</span>"
                           " b</p><h2>Chapter 2</h2><p><span class='v1'>1</span> c</p>"),
            2, 3, true },
        { "two class hits are too few, superscripts decide",
            QStringLiteral(
                "<p><span class='verse'>1</span> a <span class='verse'>2</span> b <sup>3</sup> c <sup>4</sup> "
                "d <sup>5</sup> e</p>"),
            1, 3, true },
        { "class hits the walk never reaches",
            QStringLiteral("<nav><span class='verse'>1</span><span class='verse'>2</span><span class='verse'>3</span>"
                           "</nav><p>1:1 In the beginning 1:2 And</p>"),
            1, 2, true },
        { "prefix markers", QStringLiteral("<p>1:1 a</p><p>1:2 b</p><p>2:1 c</p>"), 2, 3, true },
        { "chapters only", QStringLiteral("<h2>Chapter 1</h2><p>a</p><h2>Chapter 2</h2><p>b</p>"), 2, 0, false },
        { "no headings at all", QStringLiteral("<p>a story</p>"), 1, 0, false },
    };
    for (const Case& c : cases) {
        const BookParser::BookResult result
            = parseOne(QStringLiteral("GEN"), { xhtml(c.body) }, SourceProfile::generic);
        EXPECT_EQ(result.book.chapters.size(), c.chapters) << c.name;
        EXPECT_EQ(verseCount(result.book), c.verses) << c.name;
        EXPECT_EQ(result.verseLevel, c.verseLevel) << c.name;
        // The warning must be present exactly when verseLevel is false, so both directions are
        // checked by one comparison.
        EXPECT_EQ(result.warnings.contains(QStringLiteral("GEN: verses not found, chapter-level navigation only")),
            !c.verseLevel)
            << c.name;
    }
}

TEST(BookParser, RepeatedChapterNumberFromALinkBarIsMerged)
{
    // Each chapter page starts with a bar of chapter links whose class names a chapter.
    const QString bar = QStringLiteral("<p class='chapnav'><a class='chap' href='#c1'>1</a> | "
                                       "<a class='chap' href='#c2'>2</a></p>");
    // Both pages carry the full bar, so chapters 1 and 2 are named again on each page before the
    // real heading comes.
    const QByteArray one = xhtml(bar + QStringLiteral("<h2>Chapter 1</h2><p><sup>1</sup> a <sup>2</sup> b</p>"));
    const QByteArray two = xhtml(bar + QStringLiteral("<h2>Chapter 2</h2><p><sup>1</sup> c <sup>2</sup> d</p>"));
    const BookParser::BookResult result = parseOne(QStringLiteral("RUT"), { one, two }, SourceProfile::generic);
    QList<qint64> numbers;
    for (const ParsedChapter& chapter : result.book.chapters)
        numbers << chapter.number;
    // Without merging, the bar's entries would appear as further chapters; the list also fixes the
    // order.
    EXPECT_EQ(numbers, (QList<qint64> { 1, 2 }));
    EXPECT_EQ(verseCount(result.book), 4);
    EXPECT_TRUE(result.verseLevel);
    EXPECT_FALSE(result.warnings.isEmpty());
    // Only the start of the message is fixed, leaving open which chapter is reported first.
    EXPECT_TRUE(result.warnings.front().startsWith(QStringLiteral("RUT: chapter ")));
}

TEST(BookParser, GutenbergFallsBackToTheGenericChain)
{
    // Both prefixes stand in one paragraph, so markers have to be found in the middle of the text
    // and not just at its start.
    const BookParser::BookResult prefixed
        = parseOne(QStringLiteral("GEN"), { xhtml(QStringLiteral("<p>1:1 a 1:2 b</p>")) }, SourceProfile::gutenberg);
    EXPECT_TRUE(prefixed.verseLevel);
    EXPECT_EQ(verseCount(prefixed.book), 2);

    // Neither prefixes nor other markers exist here, and the book still comes back with the
    // chapter from its heading.
    const BookParser::BookResult fallback = parseOne(QStringLiteral("GEN"),
        { xhtml(QStringLiteral("<h2>Chapter 1</h2><p>no markers</p>")) }, SourceProfile::gutenberg);
    EXPECT_FALSE(fallback.verseLevel);
    EXPECT_EQ(fallback.book.chapters.size(), 1);
}

TEST(BookParser, VerseTextsComeOutEscapedInTheChapterHtml)
{
    // The entities are decoded when the page is parsed, so the builder receives real angle
    // brackets and has to escape them again on output. The double quote is included because it
    // would end an attribute value.
    const BookParser::BookResult result = parseOne(QStringLiteral("GEN"),
        { xhtml(QStringLiteral("<p>1:1 &lt;script&gt;alert(1)&lt;/script&gt; and \"onerror=alert(2) x</p>")) },
        SourceProfile::gutenberg);
    ASSERT_EQ(result.book.chapters.size(), 1);
    const QString& html = result.book.chapters[0].html;
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
    EXPECT_FALSE(html.contains(QStringLiteral("\"onerror")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt; and &quot;onerror=alert(2) x")));
    // The verse text is plain text and keeps the raw characters, so code that puts it into HTML
    // has to escape it first.
    EXPECT_EQ(
        result.book.chapters[0].verses[0].text, QStringLiteral("<script>alert(1)</script> and \"onerror=alert(2) x"));
}
