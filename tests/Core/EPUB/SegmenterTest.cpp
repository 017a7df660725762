/*
 * Checks how two segmenters turn book markup into chapters of verses. MarkerSegmenter is driven by
 * callbacks that recognise verse, chapter and skipped nodes, while PrefixSegmenter finds numbers
 * such as 1:2 written in the text itself. Both feed a BookBuilder, whose finish() yields the
 * chapters. The helpers wrap that path from body markup to result, and the tests compare the exact
 * HTML of a chapter as well as the plain verse texts. The static lookups are tested apart from the
 * walk through tables of cases.
 */
#include "Core/EPUB/BookBuilder.h"
#include "Core/EPUB/BookParser.h"
#include "Core/EPUB/HtmlDocument.h"
#include "Core/EPUB/MarkerSegmenter.h"
#include "Core/EPUB/PrefixSegmenter.h"

#include <gtest/gtest.h>

namespace {

// Adds the html and body shell, so each test writes only the markup it is about.
HtmlDocument parse(const std::string& body)
{
    auto document = HtmlDocument::parse("<html><body>" + body + "</body></html>");
    EXPECT_TRUE(document.ok());
    return std::move(document).value();
}

// Verse spans by class "verse", chapters by "c<n>" ids, nav dropped: a small rule set for walking.
MarkerSegmenter testRules()
{
    return MarkerSegmenter(
        [](HtmlNode e) -> std::optional<MarkerSegmenter::VerseStart> {
            if (!e.hasClass("verse"))
                return std::nullopt;
            // The number comes from the text of the span, and a trailing no-break space is
            // tolerated: "2&#160;" in the walk test gives verse 2.
            return BookParser::parseVerseNumber(e.text());
        },
        [](HtmlNode e) -> std::optional<qint64> {
            const std::string_view id = e.id();
            // At least one character must follow the c, since stoll throws on an empty string. It
            // also throws on a non-digit, so test markup walked with these rules needs ids such as
            // c1, which gives chapter 1.
            if (id.size() < 2 || id[0] != 'c')
                return std::nullopt;
            return std::stoll(std::string(id.substr(1)));
        },
        [](HtmlNode e) { return e.tag() == "nav" || e.tag() == "aside"; }, BookParser::footnotes);
}

// With openChapterFirst the builder already stands in chapter 1, so markup can begin with a verse.
// Pass false to test what happens to content that comes before any chapter marker.
QList<ParsedChapter> walk(const std::string& body, bool openChapterFirst = true)
{
    BookBuilder builder(QStringLiteral("GEN"), Versification::kjv());
    if (openChapterFirst)
        builder.startChapter(1);
    const HtmlDocument document = parse(body);
    testRules().run(document, builder);
    return builder.finish();
}

// No chapter is opened here: the first accepted number in the text has to do that.
QList<ParsedChapter> prefixed(const std::string& body)
{
    BookBuilder builder(QStringLiteral("GEN"), Versification::kjv());
    PrefixSegmenter::run(parse(body), builder);
    return builder.finish();
}

// Flattens the chapters into one line per verse, such as "GEN.1.3 Light". Chapter borders show
// only in the reference, so tests that care about the number of chapters check it separately.
QStringList texts(const QList<ParsedChapter>& chapters)
{
    QStringList out;
    for (const ParsedChapter& chapter : chapters) {
        for (const ParsedVerse& verse : chapter.verses)
            out << verse.ref.description() + QLatin1Char(' ') + verse.text;
    }
    return out;
}

} // namespace

TEST(MarkerSegmenter, ClassTables)
{
    // No level means the element is not a heading. A known class beats the tag: h4 alone gives 3,
    // but h4 with s2 gives 4. An unknown class leaves the tag to decide, as for h2 with x.
    const struct
    {
        const char* tag;
        const char* cls;
        std::optional<int> level;
    } headings[] = { { "div", "mt1", 0 }, { "div", "psalmlabel", 0 }, { "p", "s1", 3 }, { "p", "r", 3 },
        { "p", "s3", 4 }, { "h1", "", 0 }, { "h2", "x", 0 }, { "h4", "", 3 }, { "h6", "q", 3 }, { "h4", "s2", 4 },
        { "p", "", std::nullopt }, { "div", "q1", std::nullopt } };
    for (const auto& c : headings)
        EXPECT_EQ(MarkerSegmenter::headingLevel(c.tag, c.cls), c.level) << c.tag << "." << c.cls;

    // Poetry classes are folded into a small range: q becomes q1, and q4 is capped at q3. Blocks
    // with no usable class fall back by tag, li to li and the others to p.
    const struct
    {
        const char* tag;
        const char* cls;
        const char* block;
    } blocks[] = { { "div", "q", "q1" }, { "p", "qm1", "q1" }, { "p", "qm2", "q2" }, { "p", "q4", "q3" },
        { "div", "pmr", "pmr" }, { "div", "b", "b" }, { "li", "x", "li" }, { "li", "li2", "li2" }, { "div", "ip", "p" },
        { "p", "", "p" } };
    for (const auto& c : blocks)
        EXPECT_EQ(MarkerSegmenter::blockClass(c.tag, c.cls), c.block) << c.tag << "." << c.cls;

    // The class wins when it is a known style, so i with nd gives nd, while i with x falls back to
    // the tag and gives it. A span without a class carries no style at all.
    const struct
    {
        const char* tag;
        const char* cls;
        std::optional<std::string_view> style;
    } styles[] = { { "span", "wj", "wj" }, { "i", "nd", "nd" }, { "em", "", "it" }, { "i", "x", "it" },
        { "strong", "", "bd" }, { "small", "", "sc" }, { "span", "", std::nullopt }, { "a", "k", "k" } };
    for (const auto& c : styles)
        EXPECT_EQ(MarkerSegmenter::inlineClass(c.tag, c.cls), c.style) << c.tag << "." << c.cls;
}

// Covers a second class after the blank, blanks in front of the first class, and a missing
// attribute, which gives an empty result.
TEST(MarkerSegmenter, FirstClassIsSplitAtBlanks)
{
    const HtmlDocument document
        = parse("<p id='a' class='mt1 title'>x</p><p id='b' class='  s1 other'>y</p><p id='c'>z</p>");
    EXPECT_EQ(MarkerSegmenter::firstClass(document.elementById("a")), "mt1");
    EXPECT_EQ(MarkerSegmenter::firstClass(document.elementById("b")), "s1");
    EXPECT_EQ(MarkerSegmenter::firstClass(document.elementById("c")), "");
}

// The verse number 9 inside nav must not start a verse, because the whole subtree is skipped. The
// title and the h2 have heading level 0 and leave no trace in the HTML, whereas the h4 has level 3
// and becomes an h3.
TEST(MarkerSegmenter, WalkCarriesStructure)
{
    const QList<ParsedChapter> chapters
        = walk("<nav><span class='verse'>9</span>dropped</nav>"
               "<div class='mt1 title'>The Book</div>"
               "<h2>The Creation</h2><h4>Section</h4>"
               "<div><p class='q2'><span class='verse'>1</span>Line one<br/>goes on</p></div>"
               "<div>text <span>and spans</span></div>"
               "<p><span class='verse'>2&#160;</span><i>slanted</i> then <a class='noteref' href='n.xhtml#fn3'>a</a>"
               "<a class='noteref' href='#missing'>7</a></p>"
               "<aside id='fn3'><a class='notebackref' href='#v2'>1.2</a> The note.</aside>");
    ASSERT_EQ(chapters.size(), 1);
    const QString v1 = QStringLiteral("<span class=\"v\" data-ref=\"GEN.1.1\" data-native=\"1:1\">");
    const QString v2 = QStringLiteral("<span class=\"v\" data-ref=\"GEN.1.2\" data-native=\"1:2\">");
    // Verse 1 runs on into the second block without a new sup, and the br splits its span in two.
    // The first note link is matched by the fragment fn3 although its href names another document,
    // and the back link is cut from the note. A link without a target stays as the plain text 7.
    EXPECT_EQ(chapters[0].html,
        QStringLiteral("<h3 class=\"s\">Section</h3><p class=\"q2\"><sup class=\"vn\" data-ref=\"GEN.1.1\">1</sup>")
            + v1 + QStringLiteral("Line one</span> ") + v1 + QStringLiteral("goes on</span></p><p class=\"p\">") + v1
            + QStringLiteral("text</span> ") + v1
            + QStringLiteral("and spans</span></p><p class=\"p\"><sup class=\"vn\" data-ref=\"GEN.1.2\">2</sup>"
                             "<span class=\"it\">")
            + v2 + QStringLiteral("slanted</span></span> ") + v2
            + QStringLiteral("then</span><span class=\"fn\" role=\"button\" tabindex=\"0\" data-note=\"The note.\">a"
                             "</span> ")
            + v2 + QStringLiteral("7</span></p>"));
    // The note's letter a is absent from the verse text, but the unresolved 7 remains in it.
    EXPECT_EQ(texts(chapters),
        (QStringList {
            QStringLiteral("GEN.1.1 Line one goes on text and spans"), QStringLiteral("GEN.1.2 slanted then 7") }));
}

// Without an open chapter the heading is dropped and the ip paragraph is kept as an introduction,
// which ends up in the HTML of chapter 1. Once the chapter is open, the same class is an ordinary
// paragraph.
TEST(MarkerSegmenter, HeadingsAndIntroductionsDependOnTheOpenChapter)
{
    const QList<ParsedChapter> chapters
        = walk("<h4>Before any chapter</h4><p class='ip'>Intro</p><div id='c1'>1</div><h4>After</h4>"
               "<p class='ip'>Now ordinary</p>",
            false);
    ASSERT_EQ(chapters.size(), 1);
    EXPECT_EQ(chapters[0].html,
        QStringLiteral("<div class=\"intro\"><p class=\"ip\">Intro</p></div><h3 class=\"s\">After</h3>"
                       "<p class=\"p\">Now ordinary</p>"));
}

TEST(PrefixSegmenter, Segments)
{
    using S = PrefixSegmenter::Segment;
    // The chapter and verse are the position reached before the text. Each expected segment holds
    // chapter, verse, its text and the lead text found before the marker. An empty list means no
    // marker was accepted: from 3:16, 4:1 is taken as the next chapter but 3:21 is too far ahead.
    const struct
    {
        const char* name;
        const char* text;
        std::optional<qint64> chapter;
        std::optional<qint64> verse;
        std::vector<S> expected;
    } cases[] = {
        { "two verses from nothing", "1:1 In the beginning 1:2 And the earth", {}, {},
            { { 1, 1, "In the beginning ", "" }, { 1, 2, "And the earth", "" } } },
        { "reference inside a verse", "3:16 For God so loved the world; see 1:1", 3, 15,
            { { 3, 16, "For God so loved the world; see 1:1", "" } } },
        { "too far ahead is text", "3:21 x", 3, 16, {} },
        { "next chapter", "4:1 x", 3, 16, { { 4, 1, "x", "" } } },
        { "numbering must start at 1:1", "2:1 x", {}, {}, {} },
        { "semicolon and full stop", "5;3 a 5:4. b", 5, 2, { { 5, 3, "a ", "" }, { 5, 4, "b", "" } } },
        { "letter after the verse", "5:3a b", 5, 2, {} },
        { "chapter with no verse yet", "2:3 c", 2, {}, { { 2, 3, "c", "" } } },
        { "lead text before the first marker", "  continued.\t1:2 next", 1, 1, { { 1, 2, "next", "continued." } } },
        { "marker glued to a word", "x1:1 y", {}, {}, {} },
        { "four digits", "1000:1 y", {}, {}, {} },
        { "marker at the end", "text 1:2", 1, 1, { { 1, 2, "", "text" } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrefixSegmenter::segments(c.text, c.chapter, c.verse), c.expected) << c.name;
}

// The paragraph without a number after 1:1 becomes a d block and stays out of the verse text,
// while the dd after 1:2 continues verse 2. The last paragraph holds two markers and is split
// across two chapters.
TEST(PrefixSegmenter, RunFeedsBlocks)
{
    const QList<ParsedChapter> chapters = prefixed("<h2>Genesis</h2><p>1:1 In the beginning</p>"
                                                   "<p>Psalm of David</p>"
                                                   "<dl><dt>1:2 And the earth</dt><dd>was void</dd></dl>"
                                                   "<p>1:3 Light 2:1 Thus the heavens</p>");
    ASSERT_EQ(chapters.size(), 2);
    // Both places marked %1 are filled by a single arg call, so v.arg(2) gives GEN.1.2 and 1:2.
    const QString v = QStringLiteral("<span class=\"v\" data-ref=\"GEN.1.%1\" data-native=\"1:%1\">");
    EXPECT_EQ(chapters[0].html,
        QStringLiteral("<p class=\"p\"><sup class=\"vn\" data-ref=\"GEN.1.1\">1</sup>") + v.arg(1)
            + QStringLiteral("In the beginning</span></p><p class=\"d\">Psalm of David</p><p class=\"q1\">"
                             "<sup class=\"vn\" data-ref=\"GEN.1.2\">2</sup>")
            + v.arg(2) + QStringLiteral("And the earth</span></p><p class=\"q2\">") + v.arg(2)
            + QStringLiteral("was void</span></p><p class=\"p\"><sup class=\"vn\" data-ref=\"GEN.1.3\">3</sup>")
            + v.arg(3) + QStringLiteral("Light</span></p>"));
    EXPECT_EQ(texts(chapters),
        (QStringList { QStringLiteral("GEN.1.1 In the beginning"), QStringLiteral("GEN.1.2 And the earth was void"),
            QStringLiteral("GEN.1.3 Light"), QStringLiteral("GEN.2.1 Thus the heavens") }));
}

TEST(PrefixSegmenter, NestedBlocksAreReadOnce)
{
    // A list item holding a paragraph is one block: its text must not come out again, marker and all.
    const QList<ParsedChapter> chapters
        = prefixed("<ul><li><p>1:1 In the beginning</p></li><li><p>1:2 And the earth</p><p>was void</p></li></ul>"
                   "<table><tr><td><div>1:3 Light</div></td></tr></table>");
    EXPECT_EQ(texts(chapters),
        (QStringList { QStringLiteral("GEN.1.1 In the beginning"), QStringLiteral("GEN.1.2 And the earth was void"),
            QStringLiteral("GEN.1.3 Light") }));
    ASSERT_EQ(chapters.size(), 1);
    // A marker right after a tag would mean the block's raw text was output again. The count below
    // catches repeated verse numbers: three markers, three sup elements.
    EXPECT_FALSE(chapters[0].html.contains(QStringLiteral(">1:1")));
    EXPECT_EQ(chapters[0].html.count(QStringLiteral("<sup")), 3);
}
