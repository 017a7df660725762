/*
 * Tests the companion parser at three levels: single citations and line splitting, the walk over
 * the HTML of a document, and whole EPUB archives. The helper sectionsOf hands markup straight to
 * sections(), which returns whatever stories it finds, so one or two are enough for a test. The
 * helper parseBook goes through an archive on disk and parse(), which also demands enough stories
 * over enough books and otherwise reports notACompanion. The tests keep to this split: small
 * snippets for the rules of the walk, full books for the limits. The passage span type has its
 * label and JSON form tested here too.
 */
#include "Core/EPUB/Companion/CompanionParser.h"
#include "Core/Canon/Canon.h"
#include "Core/EPUB/EPUBPackage.h"
#include "Core/EPUB/HtmlDocument.h"

#include "PassageSpanPrinter.h"
#include "StoryEpub.h"
#include "Support/TestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Only a negative end falls back to the start. An end below the start is kept, which the tests of
// backwards spans rely on.
PassageSpan span(const char* book, int start, int end = -1)
{
    return { QString::fromLatin1(book), start, end < 0 ? start : end };
}

// Wraps the fragment in a page and parses it as the only document.
QList<CompanionSection> sectionsOf(const QString& body)
{
    return CompanionParser(Canon::shared()).sections({ StoryEpub::page(body).toUtf8() });
}

// Writes the book to a temporary archive and reads it back. If the archive can't be opened, the
// EXPECT has already failed the test, and the returned failure only gives the caller a value to
// look at.
Result<QList<CompanionSection>, CompanionParser::Failure> parseBook(const StoryEpub::Book& book)
{
    auto dir = TestSupport::makeTempDir();
    const QString path = dir->filePath(QStringLiteral("book.epub"));
    EXPECT_TRUE(StoryEpub::write(path, book));
    auto package = EPUBPackage::open(TestSupport::readFile(path));
    EXPECT_TRUE(package.ok());
    if (!package)
        return fail(CompanionParser::Failure::notACompanion);
    return CompanionParser(Canon::shared()).parse(*package);
}

} // namespace

TEST(PassageSpan, LabelUsesTheCanonNameAndAnEnDash)
{
    EXPECT_EQ(span("GEN", 1, 3).label(), QStringLiteral("Genesis 1–3"));
    EXPECT_EQ(span("GEN", 12).label(), QStringLiteral("Genesis 12"));
    // A backwards span is shown as it stands, neither swapped nor shortened.
    EXPECT_EQ(span("GEN", 5, 3).label(), QStringLiteral("Genesis 5–3"));
    // A book id the canon doesn't know stands in for the name.
    EXPECT_EQ(span("XYZ", 4).label(), QStringLiteral("XYZ 4"));
}

TEST(PassageSpan, JsonHasExactlyTheThreeRequiredKeys)
{
    const QJsonValue json = JsonCodec<PassageSpan>::encode(span("EXO", 2, 4));
    // QJsonObject keeps its keys sorted, so the text is stable and chapterEnd comes before
    // chapterStart.
    EXPECT_EQ(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact),
        QByteArrayLiteral("{\"bookId\":\"EXO\",\"chapterEnd\":4,\"chapterStart\":2}"));
    auto back = JsonCodec<PassageSpan>::decode(json);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, span("EXO", 2, 4));
    for (const char* missing : { "bookId", "chapterStart", "chapterEnd" }) {
        // A fresh copy for each round, so exactly one key is missing at a time.
        QJsonObject object = json.toObject();
        object.remove(QLatin1String(missing));
        EXPECT_FALSE(JsonCodec<PassageSpan>::decode(object).ok()) << missing;
    }
    EXPECT_FALSE(JsonCodec<PassageSpan>::decode(QJsonValue(3)).ok());
}

// A citation is a book name, a space and a chapter or a range of chapters. An end past the last
// chapter is cut back, so Genesis 49-60 becomes 49 to 50, but a start past it, as in Genesis 51,
// or a chapter 0 gives nothing. References with a verse are refused.
TEST(CompanionParser, CitationForms)
{
    const CompanionParser parser(Canon::shared());
    const struct
    {
        const char* text;
        // Roman numerals work in either case, and IV. Kings is the same book as II. Kings. A
        // leading St. or The is dropped, even both in turn, but a lowercase "the" is not. Kings or
        // Samuel without a number could be either of two books and gives no citation.
        std::optional<PassageSpan> expected;
    } cases[] = {
        { "Gen. 1-3", span("GEN", 1, 3) },
        { "(Genesis 12.)", span("GEN", 12) },
        { "  Gen 1 – 3 ", span("GEN", 1, 3) },
        { "Gen. 37–45", span("GEN", 37, 45) },
        { "Gen 49-60", span("GEN", 49, 50) },
        { "Gen 5-3", span("GEN", 5, 3) },
        { "Gen 51", std::nullopt },
        { "Gen 0", std::nullopt },
        { "Gen 1234", std::nullopt },
        { "Gen.1", std::nullopt },
        { "Genesis 1:1", std::nullopt },
        { "Genesis", std::nullopt },
        { "Hello 3", std::nullopt },
        { "II. Kings 5", span("2KI", 5) },
        { "ii. kings 5", span("2KI", 5) },
        { "I. Samuel 17", span("1SA", 17) },
        { "III. John 1", span("3JN", 1) },
        { "IV. Kings 2", span("2KI", 2) },
        { "1 Sam 3", span("1SA", 3) },
        { "St. John 3", span("JHN", 3) },
        { "St John 3", span("JHN", 3) },
        { "Saint John 3", span("JHN", 3) },
        { "The Acts 2", span("ACT", 2) },
        { "St. The Acts 2", span("ACT", 2) },
        { "the Acts 2", std::nullopt },
        { "Song of Solomon 2", span("SNG", 2) },
        { "GENESIS 22", span("GEN", 22) },
        { "Kings 5", std::nullopt },
        { "Samuel 3", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parser.citation(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(CompanionParser, NameOfTwoBooksIsNoCitation)
{
    Book one { QStringLiteral("ONE"), {}, QStringLiteral("First"), {}, Testament::ot, 1, 10, {} };
    Book two { QStringLiteral("TWO"), {}, QStringLiteral("Second"), {}, Testament::ot, 2, 10, {} };
    // The name Twin is listed for both books, so it can't be settled. First belongs to one book
    // and still works.
    const Canon canon({ one, two }, { { QStringLiteral("ONE"), { QStringLiteral("Twin") } } },
        { { QStringLiteral("Twin"), { QStringLiteral("ONE"), QStringLiteral("TWO") } } }, {});
    const CompanionParser parser(canon);
    EXPECT_EQ(parser.citation(QStringLiteral("First 3")), span("ONE", 3));
    // A name shared by two books gives no citation; the parser doesn't pick the first match.
    EXPECT_EQ(parser.citation(QStringLiteral("Twin 3")), std::nullopt);
}

// The break tag is recognised in any case and with odd spacing, runs of white space shrink to one
// space, and empty lines are dropped. Other tags are removed and entities decoded, so a bold run
// that crosses a break leaves clean text on both sides.
TEST(CompanionParser, LinesSplitAtLineBreakTags)
{
    const struct
    {
        const char* fragment;
        QStringList expected;
    } cases[] = {
        { "<b>CHAPTER I</b><br/>THE CREATION<BR>OF  THE\n WORLD", { "CHAPTER I", "THE CREATION", "OF THE WORLD" } },
        { "<br><br />ONE<br/ ><br>", { "ONE" } },
        { "<em>Faith &amp; works</em>", { "Faith & works" } },
        { "<b>split<br>across</b> tags", { "split", "across tags" } },
        { "   ", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompanionParser::lines(QString::fromUtf8(c.fragment)), c.expected) << c.fragment;
}

// One body holds a sample of each kind of element, and the checks show what becomes of it:
// citations turn into spans, blocks of text into paragraphs, and the rest is dropped.
TEST(CompanionParser, WalkFindsCitationsParagraphsAndPoems)
{
    const auto sections = sectionsOf(QStringLiteral(
        "<p>Before any heading.</p><p>Gen. 40</p>"
        "<h4>ONE</h4>"
        "<div><p>Inside a div.</p><div>Exod. 3</div></div>"
        "<div>A long line without children that is not a citation at all.</div>"
        "<p>Exod. 12345678901234567890123456789012345</p>"
        "<p>&lt;Tom &amp; Jerry&gt; said \"hi\".</p>"
        "<blockquote>Quoted.</blockquote><ul><li>One.</li><li>Two.</li></ul>"
        "<div class=\"poem\">Line one,<br/>  line   two;<br/><br/>line three.</div>"
        "<p class=\"b\"> </p>"
        "<script>Gen. 9</script><style>p {}</style><nav><p>Gen. 11</p></nav><figure><p>Gen. 13</p></figure>"
        "<div id=\"pg-footer\"><p>Gen. 15</p></div><div id=\"pg-header-x\"><p>Skipped.</p></div>"
        "<div id=\"PG-FOOTER\"><p>Kept.</p></div>"
        "<span class=\"Sidenote\"><b>Num.</b> <i>4</i></span>"));
    ASSERT_EQ(sections.size(), 1);
    const CompanionSection& s = sections[0];
    // A heading in capitals is changed to title case.
    EXPECT_EQ(s.title, QStringLiteral("One"));
    // Spans follow document order. The text and the citation before the first heading belong to no
    // story. Script, style, nav and figure are skipped, as are elements whose id starts with
    // pg-header or pg-footer; the uppercase id doesn't match and its text is kept. The side note
    // is read as one text across its tags, giving Num. 4.
    EXPECT_EQ(s.spans, (QList<PassageSpan> { span("EXO", 3), span("NUM", 4) }));
    // A div without child elements is read for a citation, but its ordinary text isn't kept. The
    // list becomes one paragraph, and each line of the poem becomes its own.
    EXPECT_EQ(s.html,
        QStringLiteral("<p class=\"p\">Inside a div.</p>"
                       "<p class=\"p\">Exod. 12345678901234567890123456789012345</p>"
                       "<p class=\"p\">&lt;Tom &amp; Jerry&gt; said &quot;hi&quot;.</p>"
                       "<p class=\"p\">Quoted.</p><p class=\"p\">One. Two.</p>"
                       "<p class=\"q1\">Line one,</p><p class=\"q1\">line two;</p><p class=\"q1\">line three.</p>"
                       "<p class=\"b\"></p>"
                       "<p class=\"p\">Kept.</p>"));
    // Here the poem is a single line with its verses joined by spaces, and the empty b paragraph
    // leaves no trace.
    EXPECT_EQ(s.plainText,
        QStringLiteral("Inside a div.\nExod. 12345678901234567890123456789012345\n<Tom & Jerry> said \"hi\".\n"
                       "Quoted.\nOne. Two.\nLine one, line two; line three.\nKept."));
}

TEST(CompanionParser, CitationLengthLimitAppliesToElementsNotHeadings)
{
    // Forty-one characters, one over the limit. Cutting off the final full stop gives a text of
    // exactly forty that still reads as Genesis 12.
    const QString fortyOne = QStringLiteral("((((((((((((((((Genesis 12)))))))))))))).");
    ASSERT_EQ(fortyOne.size(), 41);
    const QString forty = fortyOne.left(40);
    const auto sections
        = sectionsOf(QStringLiteral("<h4>A</h4><p>%1</p><p>%2</p><h4>%1</h4><p>Text.</p>").arg(fortyOne, forty));
    ASSERT_EQ(sections.size(), 2);
    // Only the longer text is left in the story; the one of forty characters was taken as a
    // citation and removed from the body.
    EXPECT_EQ(sections[0].plainText, fortyOne);
    EXPECT_EQ(sections[0].spans, (QList<PassageSpan> { span("GEN", 12) }));
    EXPECT_EQ(sections[1].spans, (QList<PassageSpan> { span("GEN", 12) }));
    EXPECT_EQ(sections[1].title, fortyOne);

    // Characters, not UTF-16 units: twenty Brahmi dandas (punctuation outside the BMP) and "Gen. 1" fit in 40.
    QString decorated = QStringLiteral("Gen. 1");
    for (int i = 0; i < 20; ++i)
        decorated.prepend(QString::fromUcs4(U"\U00011047"));
    // Each sign outside the BMP takes two UTF-16 units, so the size is 20 * 2 + 6 = 46, while the
    // count of characters is 20 + 6 = 26. A limit measured with size() would turn this citation
    // into text.
    ASSERT_EQ(decorated.size(), 46);
    const auto combined = sectionsOf(QStringLiteral("<h4>B</h4><p>%1</p><p>Text.</p>").arg(decorated));
    ASSERT_EQ(combined.size(), 1);
    EXPECT_EQ(combined[0].spans, (QList<PassageSpan> { span("GEN", 1) }));
}

TEST(CompanionParser, StoriesBeforeTheFirstCitedPassageAreDropped)
{
    const auto sections = sectionsOf(QStringLiteral("<h1>TITLE PAGE</h1><p>By somebody.</p>"
                                                    "<h4>FIRST</h4><p>Gen. 1</p><p>Text.</p>"
                                                    "<h4>SECOND</h4><p>More text.</p>"));
    // The title page is gone, and numbering starts at 0 with the first story kept.
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0].idx, 0);
    EXPECT_EQ(sections[0].title, QStringLiteral("First"));
    EXPECT_EQ(sections[1].idx, 1);
    // The second story cites nothing itself and takes over the span of the story before it.
    EXPECT_EQ(sections[1].spans, (QList<PassageSpan> { span("GEN", 1) }));
}

// Both limits are tested at their edge: nine stories fail although five books are cited, and four
// books fail although there are twelve stories. Ten over five is the least that passes.
TEST(CompanionParser, AcceptsOnlyTenStoriesOverMoreThanFourBooks)
{
    const QStringList fiveBooks = { "Gen. 1", "Exod. 2", "Lev. 3", "Num. 4", "Deut. 5" };
    const struct
    {
        const char* name;
        QStringList citations;
        bool accepted;
    } cases[] = {
        { "ten stories, five books", fiveBooks + fiveBooks, true },
        { "nine stories, five books", fiveBooks + fiveBooks.mid(0, 4), false },
        { "twelve stories, four books",
            QStringList { "Gen. 1", "Exod. 2", "Lev. 3", "Num. 4" } + QStringList { "Gen. 5", "Exod. 6", "Lev. 7" }
                + QStringList { "Num. 8", "Gen. 9", "Exod. 10", "Lev. 11", "Num. 12" },
            false },
    };
    for (const auto& c : cases) {
        StoryEpub::Book book;
        // Split over two documents, with a spine entry the archive lacks between them.
        book.documents = { StoryEpub::stories(c.citations.mid(0, 5)), StoryEpub::stories(c.citations.mid(5)) };
        book.missingDocuments = { QStringLiteral("text/gone.xhtml") };
        const auto parsed = parseBook(book);
        EXPECT_EQ(parsed.ok(), c.accepted) << c.name;
        if (parsed.ok()) {
            EXPECT_EQ(parsed->size(), c.citations.size()) << c.name;
            // The index runs on across the documents and doesn't start again at 0 in the second.
            for (qsizetype i = 0; i < parsed->size(); ++i)
                EXPECT_EQ((*parsed)[i].idx, i);
        } else {
            EXPECT_EQ(parsed.error(), CompanionParser::Failure::notACompanion) << c.name;
        }
    }
    // The same limits can be asked of a list of sections directly, without an archive.
    EXPECT_TRUE(CompanionParser::isCompanion(
        CompanionParser(Canon::shared())
            .sections({ StoryEpub::page(StoryEpub::stories(fiveBooks + fiveBooks)).toUtf8() })));
}

TEST(CompanionParser, RefusesTheRealStoryBooksThatCiteNoShortPassages)
{
    // Open Bible Stories cites only in long lines such as "A Bible story from: Genesis 1-2"; The Children's
    // Bible cites nothing.
    for (const char* file :
        { "epub/companion/open-bible-stories-en.pandoc.epub", "epub/companion/childrens-bible-pg23580.pandoc.epub" }) {
        auto package = EPUBPackage::open(TestSupport::readFile(TestSupport::sharedTestData(QString::fromLatin1(file))));
        // The archive itself must open, so that the refusal below is known to come from the
        // parser.
        ASSERT_TRUE(package.ok()) << file;
        const auto parsed = CompanionParser(Canon::shared()).parse(*package);
        ASSERT_FALSE(parsed.ok()) << file;
        EXPECT_EQ(parsed.error(), CompanionParser::Failure::notACompanion) << file;
    }
}

TEST(CompanionParser, MalformedOrDeeplyNestedMarkupIsReadNotRefused)
{
    // Opens the given number of div elements and never closes them, so the body sits at that
    // depth.
    const auto nested = [](int depth, const char* body) -> QByteArray {
        QByteArray html;
        for (int i = 0; i < depth; ++i)
            html += "<div>";
        return html + body;
    };
    // The first two documents hold no heading or citation and add no story. The others must each
    // still give theirs, with headings or paragraphs left open, after a long run of stray angle
    // brackets, or 200 levels down.
    const QList<QByteArray> documents = {
        QByteArray(),
        QByteArrayLiteral("\xff\xfe not html at all"),
        QByteArrayLiteral("<h4>ONE<p>Gen. 2</p><p>Unclosed <b>bold"),
        QByteArray(20000, '<') + QByteArrayLiteral("<h4>TWO</h4><p>Exod. 1</p><p>Deep.</p>"),
        nested(200, "<h4>THREE</h4><p>Lev. 1</p><p>Nested.</p>"),
        // Deeper than the HTML parser follows: whatever it keeps is walked without recursion.
        nested(50000, "<h4>FOUR</h4><p>Num. 1</p><p>Too deep.</p>"),
    };
    const auto sections = CompanionParser(Canon::shared()).sections(documents);
    // At least three and not exactly four, because the HTML parser may or may not keep the story
    // that is 50000 levels deep.
    ASSERT_GE(sections.size(), 3);
    const struct
    {
        const char* title;
        PassageSpan span;
    } expected[] = { { "One", span("GEN", 2) }, { "Two", span("EXO", 1) }, { "Three", span("LEV", 1) } };
    // Each story cites a different book, so a story that was lost or took over its neighbour's
    // span would show here.
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(sections[i].title, QString::fromLatin1(expected[i].title));
        EXPECT_EQ(sections[i].spans, QList<PassageSpan> { expected[i].span });
    }
}
