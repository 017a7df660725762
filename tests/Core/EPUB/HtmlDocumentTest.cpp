/*
 * Checks the HTML layer of the EPUB import: selector parsing and matching, text extraction, node
 * access and editing, and very deep documents. Each test parses a small literal document through
 * parse() and compares ids, texts or counts with fixed expectations. ids() turns a selection into
 * one string, so a single comparison covers both which elements matched and their order. The tests
 * share no state.
 */
#include "Core/EPUB/HtmlDocument.h"
#include "Core/EPUB/CssSelector.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value. The
// document is moved out of the result and belongs to the caller.
HtmlDocument parse(std::string_view html)
{
    auto document = HtmlDocument::parse(html);
    EXPECT_TRUE(document.ok());
    return std::move(document).value();
}

// Elements d1 and p1 give "d1 p1". An element with an empty id that follows a named one still adds
// its blank, so an unexpected match shows up as a difference.
std::string ids(const std::vector<HtmlNode>& nodes)
{
    std::string out;
    for (const HtmlNode& node : nodes) {
        if (!out.empty())
            out += ' ';
        out += node.id();
    }
    return out;
}

} // namespace

// The document gives ids to the elements the selectors aim at, with near misses beside them: p2
// sits in an aside and so is a descendant but not a child of a div, and d3 is a div without any
// block inside.
TEST(CssSelector, MatchesTheSelectorsTheParserUses)
{
    const HtmlDocument document
        = parse("<html><body>"
                "<div id='d1' class='main Intro'><p id='p1' class='p'>one</p>"
                "<div id='d2' class='footnote'><aside id='a1' epub:type='footnote'><p id='p2'>n</p></aside>"
                "<span id='s1' class='notemark x'>*</span></div></div>"
                "<ul id='u1'><li id='fn1'><p id='p3'>1:1 a</p></li><li id='l2'>b</li></ul>"
                "<div id='d3'>bare</div><div id='d4'><dl id='dl1'><dt id='t1'>x</dt><dd id='dd1'>y</dd></dl></div>"
                "<a id='n1' class='notebackref' href='#x'>back</a><a id='n2' epub:type='backlink'>b</a>"
                "<section id='e1' epub:type='endnote'>e</section><div id='fn2'>note</div>"
                "</body></html>");
    // Expected ids are in document order whatever the order in the selector list, so s1 comes
    // before n1 although .notemark is listed last. An element that several alternatives match,
    // such as a1, appears once.
    const struct
    {
        const char* selector;
        const char* expected;
    } cases[] = {
        { "p", "p1 p2 p3" }, { "*", "" }, // checked separately: every element
        { "div.main", "d1" }, { "div.MAIN", "d1" }, { ".intro.main", "d1" }, { "div.footnote > *", "a1 s1" },
        { "div > p", "p1" }, { "div p", "p1 p2" }, { "ul li p", "p3" }, { "ul > p", "" },
        { "[epub:type=footnote]", "a1" }, { "[epub:type=\"endnote\"]", "e1" }, { "[epub:type='backlink']", "n2" },
        { "li[id^=fn], div[id^=fn]", "fn1 fn2" }, { "a.notebackref, a[epub:type=backlink], .notemark", "s1 n1 n2" },
        { "aside, div.footnote > *, [epub:type=footnote], [epub:type=endnote], li[id^=fn], div[id^=fn]",
            "a1 s1 fn1 e1 fn2" },
        { "p, dt, dd, li, td, div:not(:has(p, div, dl))", "p1 p2 fn1 p3 l2 d3 t1 dd1 fn2" }, { "div:has(dl)", "d4" },
        { "div:not(.footnote):not(.main)", "d3 d4 fn2" },
        { "li:has(> p)", "" }, // relative :has is not part of the supported grammar
    };
    for (const auto& c : cases) {
        // The html and body elements carry no id, so an id string can't describe this result; it
        // is checked by count after the loop.
        if (std::string_view(c.selector) == "*")
            continue;
        const auto selector = CssSelector::parse(c.selector);
        // Must be refused by the parser rather than match nothing, so the empty expectation in the
        // table is not used for it.
        if (std::string_view(c.selector) == "li:has(> p)") {
            EXPECT_FALSE(selector.has_value());
            continue;
        }
        // Stops the test here, because the next line dereferences the selector.
        ASSERT_TRUE(selector.has_value()) << c.selector;
        EXPECT_EQ(ids(document.select(*selector)), c.expected) << c.selector;
    }
    EXPECT_EQ(document.select(CssSelector::compile("*")).size(), document.allElements().size());
    // Covers empty list items, a dangling combinator, unclosed brackets, a bare dot, and a
    // pseudo-class and an attribute operator outside the grammar. Each must give no selector at
    // all instead of a partial one.
    for (const char* invalid : { "", "p,", ",p", "p >", "[id", "[id=x", "p:hover", "p:not(", ".", "a[id*=x]" })
        EXPECT_FALSE(CssSelector::parse(invalid).has_value()) << invalid;
}

// Plain HTML parsing ignores the slash in <a id='Gen'/> and would put "Genesis" inside the anchor.
// The test wants the XHTML reading: an empty anchor with the heading's text as its sibling.
TEST(HtmlDocument, KeepsSelfClosedElementsEmpty)
{
    const HtmlDocument document
        = parse("<?xml version='1.0'?><html><body><div class='chapter' id='c1'><h2><a id='Gen'/>Genesis</h2>"
                "<p>1:1 In the beginning</p></div></body></html>");
    const HtmlNode anchor = document.elementById("Gen");
    ASSERT_TRUE(anchor);
    EXPECT_FALSE(anchor.firstChild());
    EXPECT_EQ(anchor.parentElement().tag(), "h2");
    EXPECT_EQ(document.elementById("c1").text(), "Genesis 1:1 In the beginning");
}

TEST(HtmlDocument, NormalisedTextSeparatesBlocks)
{
    const struct
    {
        const char* html;
        const char* text;
    } cases[] = {
        { "<div id='x'>  a \n\t b  </div>", "a b" },
        { "<div id='x'><p>one</p><p>two</p></div>", "one two" },
        { "<div id='x'><p>one</p>two</div>", "one two" },
        { "<div id='x'>a<br>b</div>", "a b" },
        { "<div id='x'>wo<span>rd</span> <b>x</b></div>", "word x" },
        { "<div id='x'>a&#160;&#160;b&nbsp;</div>", "a b" },
        { "<div id='x'><script>var x = 1;</script>text<!-- c --></div>", "text" },
        { "<div id='x'>   </div>", "" },
    };
    for (const auto& c : cases) {
        const HtmlDocument document = parse(std::string("<html><body>") + c.html + "</body></html>");
        EXPECT_EQ(document.elementById("x").text(), c.text) << c.html;
    }
}

TEST(HtmlDocument, NodeAccessRemovalAndCopies)
{
    HtmlDocument document = parse("<html><head><title> Holy  Bible Genesis </title></head><body>"
                                  "<aside id='fn3' CLASS='Note  f'><a class='notebackref' href='#v'>1.4</a> "
                                  "<span class='ft'>Heb. light</span></aside><p id='p'>x</p></body></html>");
    EXPECT_EQ(document.title(), "Holy Bible Genesis");
    const HtmlNode note = document.elementById("fn3");
    // The attribute is returned as written, with its capital and double blank, whereas hasClass()
    // compares single names without regard to case. That is why the full attribute value is not
    // itself a class.
    EXPECT_EQ(note.className(), "Note  f");
    EXPECT_TRUE(note.hasClass("note"));
    EXPECT_TRUE(note.hasClass("f"));
    EXPECT_FALSE(note.hasClass("Note  f"));
    EXPECT_EQ(note.attr("missing"), "");
    EXPECT_EQ(note.elementChildren().size(), 2u);
    // The link, the blank text between the two elements, and the span: three nodes, of which two
    // are elements.
    EXPECT_EQ(note.children().size(), 3u);

    {
        // Edits to the copy must not reach the document: the link is removed here, yet the
        // original note still reads "1.4 Heb. light" afterwards.
        const HtmlNodeCopy copy = document.deepCopy(note);
        for (HtmlNode backLink : copy.root().select(CssSelector::compile("a.notebackref")))
            backLink.remove();
        EXPECT_EQ(copy.root().text(), "Heb. light");
    }
    EXPECT_EQ(note.text(), "1.4 Heb. light");
    EXPECT_EQ(note.textExcluding(CssSelector::compile("a.notebackref")), "Heb. light");

    // Selects the aside and also everything in it, so removal has to cope with nodes whose
    // ancestor is in the same selection. `note` points into the removed part and is not used from
    // here on.
    document.removeAll(CssSelector::compile("aside, aside *"));
    EXPECT_FALSE(document.elementById("fn3"));
    EXPECT_EQ(document.body().innerHtml(), "<p id=\"p\">x</p>");

    const auto fragment = HtmlDocument::parseFragment("<b>bold</b> and <i>it</i>");
    ASSERT_TRUE(fragment.ok());
    EXPECT_EQ(fragment->body().text(), "bold and it");
}

// Callers may use body() without a check, even for empty input, bare text, a head alone, unclosed
// tags or control characters.
TEST(HtmlDocument, EveryInputYieldsABody)
{
    for (const char* html : { "", "just text", "<head><title>t</title></head>", "<p>unclosed <b>tags", "\x01\x02" }) {
        const HtmlDocument document = parse(html);
        EXPECT_TRUE(document.body()) << html;
    }
}

TEST(HtmlDocument, DeepNestingIsReadWhole)
{
    // The parser's own depth limit would stop the document at a few hundred levels and keep only what came before;
    // it is lifted, and every walk (and copy) is iterative.
    const auto nested = [](int depth) {
        // The text sits in the innermost span and a paragraph follows the nest, so a reading cut
        // short loses "deep", "after" or both.
        std::string html = "<html><body><div id='top'>";
        for (int i = 0; i < depth; ++i)
            html += "<span>";
        html += "deep";
        for (int i = 0; i < depth; ++i)
            html += "</span>";
        return html + "</div><p id='after'>after</p></body></html>";
    };
    const HtmlDocument shallow = parse(nested(200));
    EXPECT_EQ(shallow.elementById("top").text(), "deep");
    const HtmlDocument deep = parse(nested(100000));
    ASSERT_TRUE(deep.body());
    // The 4 stands for the elements counted besides the spans. The slice below lacks the closing
    // paragraph and so expects 3.
    EXPECT_EQ(deep.allElements().size(), 100000u + 4);
    EXPECT_EQ(deep.elementById("top").text(), "deep");
    EXPECT_EQ(deep.elementById("after").text(), "after");
    // No p lies inside the div, so the matches come from the second selector, which fits from the
    // third span down.
    EXPECT_TRUE(deep.select(CssSelector::compile("div:has(p), span span span")).size() > 0);

    // Keeps only the first child of the body, which makes the copy as deep as the original but
    // without "after".
    const HtmlDocument copy = deep.bodySlice(0, 1);
    EXPECT_EQ(copy.allElements().size(), 100000u + 3);
    EXPECT_EQ(copy.elementById("top").text(), "deep");
    EXPECT_FALSE(copy.elementById("after"));
}
