/*
 * Drives BookBuilder with hand-written event sequences and compares the finished chapters with
 * literal HTML and verse lists. A typical test opens a chapter, sends block, style, verse and text
 * events in reading order, and then reads what finish() returns. The HTML is compared character by
 * character, so attribute order, escaping and the place of each space are all pinned. Verse texts
 * are checked beside the HTML because the two differ: a footnote mark or pilcrow shows on the page
 * but stays out of the verse text.
 */
#include "Core/EPUB/BookBuilder.h"

#include <gtest/gtest.h>

namespace {

// Uses the KJV numbering, under which the verses in these tests keep their own numbers, so
// data-ref and data-native agree unless a test brings its own versification.
BookBuilder builder(const char* book = "JHN")
{
    return BookBuilder(QString::fromLatin1(book), Versification::kjv());
}

VerseRef ref(const char* book, qint64 chapter, qint64 verse)
{
    return VerseRef { QString::fromLatin1(book), chapter, verse };
}

} // namespace

TEST(BookBuilder, OneVerseChapterIsExact)
{
    BookBuilder b = builder();
    b.startChapter(3);
    b.beginBlock("p");
    b.startVerse(16);
    b.text("For God so loved the world.");
    const QList<ParsedChapter> chapters = b.finish();
    // ASSERT rather than EXPECT, because the following lines index into the list and must not run
    // when it is empty.
    ASSERT_EQ(chapters.size(), 1);
    EXPECT_EQ(chapters[0].number, 3);
    // The marker carries only the canonical reference, while the text span also carries the
    // chapter and verse as printed in the book. Changing the order of these attributes breaks the
    // comparison.
    EXPECT_EQ(chapters[0].html.toStdString(),
        "<p class=\"p\"><sup class=\"vn\" data-ref=\"JHN.3.16\">16</sup><span class=\"v\" data-ref=\"JHN.3.16\" "
        "data-native=\"3:16\">For God so loved the world.</span></p>");
    EXPECT_EQ(chapters[0].verses,
        (QList<ParsedVerse> { { ref("JHN", 3, 16), 3, 16, QStringLiteral("For God so loved the world.") } }));
}

TEST(BookBuilder, VerseRangeRegistersEveryVerse)
{
    BookBuilder b = builder("PSA");
    b.startChapter(1);
    // No block was begun, so the verse marker itself opens a default paragraph of class p.
    b.startVerse(3, 5);
    b.text("a b");
    const QList<ParsedChapter> chapters = b.finish();
    ASSERT_EQ(chapters.size(), 1);
    EXPECT_EQ(chapters[0].html.toStdString(),
        "<p class=\"p\"><sup class=\"vn\" data-ref=\"PSA.1.3\">3-5</sup><span class=\"v\" data-ref=\"PSA.1.3\" "
        "data-native=\"1:3\" data-end=\"5\">a b</span></p>");
    // The words of a range go to its first verse. Verses 4 and 5 are registered with empty text,
    // so they exist as verses without "a b" being counted three times.
    EXPECT_EQ(chapters[0].verses,
        (QList<ParsedVerse> { { ref("PSA", 1, 3), 1, 3, QStringLiteral("a b") }, { ref("PSA", 1, 4), 1, 4, QString() },
            { ref("PSA", 1, 5), 1, 5, QString() } }));
}

TEST(BookBuilder, VersesMapThroughTheVersification)
{
    // With this rule native Psalm 22:1 becomes canonical Psalm 23:1, which makes the two
    // numberings visibly different in the output.
    const Versification vulgate(QStringLiteral("vulgate"),
        { Versification::Rule { QStringLiteral("PSA"), 22, 1, 6, QStringLiteral("PSA"), 23, 0 } });
    BookBuilder b(QStringLiteral("PSA"), vulgate);
    b.startChapter(22);
    b.startVerse(1);
    b.text("Dominus regit me");
    const QList<ParsedChapter> chapters = b.finish();
    ASSERT_EQ(chapters.size(), 1);
    // The chapter keeps its native number, as do data-native and nativeChapter. Only the reference
    // moves to 23.
    EXPECT_EQ(chapters[0].number, 22);
    EXPECT_EQ(chapters[0].html.toStdString(),
        "<p class=\"p\"><sup class=\"vn\" data-ref=\"PSA.23.1\">1</sup><span class=\"v\" data-ref=\"PSA.23.1\" "
        "data-native=\"22:1\">Dominus regit me</span></p>");
    EXPECT_EQ(chapters[0].verses.front().ref, ref("PSA", 23, 1));
    EXPECT_EQ(chapters[0].verses.front().nativeChapter, 22);
}

TEST(BookBuilder, SameVerseTwiceSharesOneVerse)
{
    BookBuilder b = builder();
    b.startChapter(1);
    b.startVerse(1);
    b.text("first");
    // A second marker for a verse already open adds to the existing entry instead of registering a
    // new one. The page still shows both markers, hence two sup elements for one verse.
    b.startVerse(1);
    b.text(" second");
    const QList<ParsedChapter> chapters = b.finish();
    ASSERT_EQ(chapters[0].verses.size(), 1);
    EXPECT_EQ(chapters[0].verses[0].text, QStringLiteral("first second"));
    EXPECT_EQ(chapters[0].html.count(QStringLiteral("<sup")), 2);
}

TEST(BookBuilder, SpacingAndVerseTexts)
{
    // The opening tag of a text run in GEN 1:1. A footnote, a style change, a new block or a
    // whitespace-only run ends the current span, so the tag appears again before the text that
    // follows.
    const QString run = QStringLiteral("<span class=\"v\" data-ref=\"GEN.1.1\" data-native=\"1:1\">");
    struct Case
    {
        const char* name;
        // Sent after the marker of verse 1, so each case starts inside an open verse.
        std::function<void(BookBuilder&)> events;
        // Holds just the part after the verse marker; the loop adds the paragraph start and its
        // closing tag.
        QString html;
        QString verseText;
    };
    // The bytes C2 B6 in the first case are the pilcrow in UTF-8.
    const Case cases[] = {
        { "pilcrow stays in the page, not in the text", [](BookBuilder& b) { b.text("\xC2\xB6 In the beginning"); },
            run + QStringLiteral("¶ In the beginning</span>"), QStringLiteral("In the beginning") },
        { "footnote joins a word",
            [](BookBuilder& b) {
                b.text("In the");
                // A footnote is not a word break. With no whitespace on either side the verse text
                // runs together as "In thebeginning".
                b.footnote("", "note");
                b.text("beginning");
            },
            run
                + QStringLiteral("In the</span><span class=\"fn\" role=\"button\" tabindex=\"0\" data-note=\"note\">*"
                                 "</span>")
                + run + QStringLiteral("beginning</span>"),
            QStringLiteral("In thebeginning") },
        { "footnote before a spaced run",
            [](BookBuilder& b) {
                b.text("In the");
                b.footnote("a", "note");
                // The leading space is moved out of the run and written between the note and the
                // new span, so spans do not begin with blanks.
                b.text(" beginning");
            },
            run
                + QStringLiteral("In the</span><span class=\"fn\" role=\"button\" tabindex=\"0\" data-note=\"note\">a"
                                 "</span> ")
                + run + QStringLiteral("beginning</span>"),
            QStringLiteral("In the beginning") },
        { "whitespace run owes a break",
            [](BookBuilder& b) {
                b.text("a");
                // Whitespace alone makes no span. It is remembered as one owed space, written only
                // when "b" arrives.
                b.text("   ");
                b.text("b");
            },
            run + QStringLiteral("a</span> ") + run + QStringLiteral("b</span>"), QStringLiteral("a b") },
        { "verse continues into the next paragraph",
            [](BookBuilder& b) {
                b.text("end of line ");
                // The trailing space of the first paragraph is not written to the page, but the
                // verse text keeps the two lines apart.
                b.beginBlock("q2");
                b.text("next line");
            },
            run + QStringLiteral("end of line</span></p><p class=\"q2\">") + run + QStringLiteral("next line</span>"),
            QStringLiteral("end of line next line") },
        { "character style boundary joins words",
            [](BookBuilder& b) {
                b.text("dark");
                // Opening a style is no word break either, so "dark" and "ness" must stay one word
                // in the verse text.
                b.openInline("add");
                b.text("ness");
                b.closeInline();
            },
            run + QStringLiteral("dark</span><span class=\"add\">") + run + QStringLiteral("ness</span></span>"),
            QStringLiteral("darkness") },
        { "escaped text", [](BookBuilder& b) { b.text("<script>alert(\"x\")</script> & 'q'"); },
            run + QStringLiteral("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; 'q'</span>"),
            QStringLiteral("<script>alert(\"x\")</script> & 'q'") },
    };
    for (const Case& c : cases) {
        BookBuilder b = builder("GEN");
        b.startChapter(1);
        b.startVerse(1);
        c.events(b);
        const QList<ParsedChapter> chapters = b.finish();
        ASSERT_EQ(chapters.size(), 1) << c.name;
        const QString expected = QStringLiteral("<p class=\"p\"><sup class=\"vn\" data-ref=\"GEN.1.1\">1</sup>")
            + c.html + QStringLiteral("</p>");
        EXPECT_EQ(chapters[0].html.toStdString(), expected.toStdString()) << c.name;
        EXPECT_EQ(chapters[0].verses.front().text, c.verseText) << c.name;
    }
}

TEST(BookBuilder, BlockClassesAndStyles)
{
    BookBuilder b = builder();
    b.startChapter(1);
    b.beginBlock("q1");
    // The style is opened inside the first block and stays open over the next two. Each new block
    // closes the span before its end tag and opens it again after its start tag, which keeps the
    // nesting valid.
    b.openInline("wj");
    b.startVerse(1);
    b.text("Blessed");
    // The name h3 gives a real heading element with class s, whereas h below is just a paragraph
    // class.
    b.beginBlock("h3");
    b.text("x");
    b.beginBlock("h");
    // The style was already reopened for this block, so closing it before any text leaves an empty
    // wj span.
    b.closeInline();
    b.text("y");
    b.endBlock();
    b.heading("  A   heading ", 4);
    // A heading that is blank after collapsing writes nothing.
    b.heading("   ", 3);
    // Outside a block, plain text opens a paragraph of class d, and the second call continues it
    // after a space.
    b.plainText("Psalm of David");
    b.plainText("again");
    b.endBlock();
    const QList<ParsedChapter> chapters = b.finish();
    const QString verse = QStringLiteral("<span class=\"v\" data-ref=\"JHN.1.1\" data-native=\"1:1\">");
    EXPECT_EQ(chapters[0].html,
        QStringLiteral("<p class=\"q1\"><span class=\"wj\"><sup class=\"vn\" data-ref=\"JHN.1.1\">1</sup>") + verse
            + QStringLiteral("Blessed</span></span></p><h3 class=\"s\"><span class=\"wj\">") + verse
            + QStringLiteral("x</span></span></h3><p class=\"h\"><span class=\"wj\"></span>") + verse
            + QStringLiteral("y</span></p><h4 class=\"s\">A heading</h4><p class=\"d\">Psalm of David again</p>"));
    // Text in all three blocks belongs to the verse, with a space for each block break. The
    // heading and the plain text do not join it.
    EXPECT_EQ(chapters[0].verses.front().text, QStringLiteral("Blessed x y"));
}

TEST(BookBuilder, IntroductionBeforeTheFirstChapter)
{
    BookBuilder b = builder();
    b.introBlock("Preface");
    b.text("A word");
    // Before the first chapter a heading is dropped, while plain runs of text are kept inside the
    // intro div.
    b.heading("Lost heading", 3);
    b.startChapter(1);
    b.text("text");
    // Once a chapter is open an introduction block is dropped: it appears in neither chapter
    // below.
    b.introBlock("Too late for chapter 1");
    b.startChapter(2);
    b.text("more");
    const QList<ParsedChapter> chapters = b.finish();
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[0].html,
        QStringLiteral("<div class=\"intro\"><p class=\"ip\">Preface</p>A word </div><p class=\"p\">text</p>"));
    EXPECT_EQ(chapters[1].html, QStringLiteral("<p class=\"p\">more</p>"));
}

TEST(BookBuilder, ChapterLifecycle)
{
    BookBuilder b = builder();
    b.startChapter(1);
    b.startChapter(1); // nothing registered yet: the same chapter goes on
    b.startVerse(1);
    b.text("a");
    b.startChapter(2);
    // A heading alone is enough to keep chapter 2, though its verse list stays empty.
    b.heading("Only a heading", 3);
    b.startChapter(3); // a verse marker only: kept
    b.startVerse(1);
    b.startChapter(4); // receives nothing: dropped
    EXPECT_EQ(b.chapterNumber(), 4);
    // Starting a chapter also ends the verse of the chapter before, so verse 1 of chapter 3 is no
    // longer current.
    EXPECT_FALSE(b.currentVerse());
    const QList<ParsedChapter> chapters = b.finish();
    ASSERT_EQ(chapters.size(), 3);
    EXPECT_EQ(chapters[0].number, 1);
    EXPECT_EQ(chapters[1].number, 2);
    EXPECT_TRUE(chapters[1].verses.isEmpty());
    EXPECT_EQ(chapters[2].number, 3);
    // After finish() no chapter is open.
    EXPECT_FALSE(b.chapterNumber());
}

TEST(BookBuilder, RepeatedChapterNumberIsMergedNotDuplicated)
{
    BookBuilder b = builder("GEN");
    // A chapter link bar first: chapters 1 and 2 start with no verses but some stray text.
    b.startChapter(1);
    b.text("1 |");
    b.startChapter(2);
    b.text("2 |");
    // Then the real chapters, the first one split over two documents.
    b.startChapter(1);
    b.startVerse(1);
    b.text("In the beginning");
    b.startChapter(2);
    b.startVerse(1);
    b.text("Thus the heavens");
    b.startChapter(1);
    b.startVerse(2);
    b.text("And the earth");
    // Going back to verse 1 after verse 2 extends the first entry, with a space put between the
    // pieces, and leaves the verse order 1, 2.
    b.startVerse(1);
    b.text("again");
    const QList<ParsedChapter> chapters = b.finish();
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[0].number, 1);
    EXPECT_EQ(chapters[1].number, 2);
    // The copy without verses gives way to the one with verses, so the link bar text is gone.
    EXPECT_FALSE(chapters[0].html.contains(QStringLiteral("|")));
    EXPECT_EQ(chapters[0].verses,
        (QList<ParsedVerse> { { ref("GEN", 1, 1), 1, 1, QStringLiteral("In the beginning again") },
            { ref("GEN", 1, 2), 1, 2, QStringLiteral("And the earth") } }));
    // One warning for each repeated number, not for each copy: chapter 1 starts three times and
    // chapter 2 twice, which makes two.
    EXPECT_EQ(b.warnings().size(), 2);
    EXPECT_EQ(b.warnings().front(), QStringLiteral("GEN: chapter 1 appears more than once; its copies were merged"));
}

// With no chapter open, a marker, a note, plain text and blanks must not create one.
TEST(BookBuilder, InputOutsideItsContextIsDropped)
{
    BookBuilder b = builder();
    b.startVerse(1);
    b.footnote("*", "note");
    b.plainText("plain");
    b.text("   ");
    EXPECT_TRUE(b.finish().isEmpty());
}

TEST(BookBuilder, EscapeAndCollapse)
{
    // Single quotes pass unchanged; the attributes in the expected HTML are all written with
    // double quotes.
    EXPECT_EQ(BookBuilder::escape(QStringLiteral("a<b & \"c\" 'd'")), QStringLiteral("a&lt;b &amp; &quot;c&quot; 'd'"));
    EXPECT_EQ(BookBuilder::collapse(QStringLiteral("  a\n\tb  ")), QStringLiteral("a b"));
    // No-break, em and ideographic spaces count as whitespace too, at the ends and between words.
    EXPECT_EQ(BookBuilder::collapse(QString::fromUtf8("\u00A0x\u2003\u3000y\u00A0")), QStringLiteral("x y"));
    EXPECT_EQ(BookBuilder::collapse(QStringLiteral(" \n ")), QString());
}

TEST(BookBuilder, DeeplyNestedStylesAreRepeatedOnlyToAFixedDepth)
{
    // Hundreds of nested styles around thousands of paragraphs: each paragraph reopens the styles it is in.
    constexpr size_t depth = 300;
    constexpr int paragraphs = 2000;
    BookBuilder b = builder();
    b.startChapter(1);
    b.beginBlock("p");
    for (size_t i = 0; i < depth; ++i)
        b.openInline(i % 2 ? "add" : "wj");
    b.startVerse(1);
    for (int i = 0; i < paragraphs; ++i) {
        b.beginBlock("p");
        b.text("x");
    }
    // All 300 styles are closed, including those too deep to be shown. The builder has to count
    // the hidden ones as well, or "after" would still sit inside a style.
    for (size_t i = 0; i < depth; ++i)
        b.closeInline();
    b.text("after");
    b.endBlock();
    const QString html = b.finish().at(0).html;

    const auto count = [&](const QString& part) { return html.count(part); };
    // The paragraph begun before the loop holds the verse marker and shows the styles too, hence
    // paragraphs + 1.
    EXPECT_EQ(count(QStringLiteral("<span class=\"wj\">")) + count(QStringLiteral("<span class=\"add\">")),
        qsizetype(BookBuilder::kMaxShownStyles) * (paragraphs + 1));
    EXPECT_EQ(count(QStringLiteral("<span")), count(QStringLiteral("</span>"))) << "every span is closed";
    // The limit is 600,000 characters. Reopening all 300 styles would take at least 24 characters
    // each, or about 14.4 million over 2000 paragraphs.
    EXPECT_LT(html.size(), 300 * paragraphs);
    EXPECT_TRUE(html.endsWith(QStringLiteral("data-native=\"1:1\">after</span></p>"))) << html.right(120).toStdString();
}
