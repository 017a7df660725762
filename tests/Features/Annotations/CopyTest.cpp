/*
 * Pins down the exact text that copying puts on the clipboard, for a selection with its reference
 * and for a chapter or part of one. The TEST_F cases go through the controller, which gets verses
 * and labels from the open reader; copyWithReference is told its format, while copyChapter uses
 * the stored one, hence the setCopyFormat calls around it. The TEST cases call CopyComposer
 * directly for cleaning and edge cases that need no library.
 */
#include "AnnotationsFixture.h"

#include "Core/Annotations/CopyComposer.h"

using CopyWithReference = AnnotationsFixture;

namespace {

// Ends in a line break, as a selection may; none of the expected texts keep it.
const QString kSelection = QStringLiteral("The seed was sown.\nRain came down.\n");

} // namespace

TEST_F(CopyWithReference, TheWorkedExampleByteForByte)
{
    addRuthFixture();
    reader().start();
    reader().open(place(QStringLiteral("abc"), "RUT", 1));
    const QList<VerseRef> refs { ref("RUT", 1, 2), ref("RUT", 1, 3) };
    const struct
    {
        CopyFormat format;
        const char* text;
    } selections[] = {
        { CopyFormat::plain, "\u201CThe seed was sown.\nRain came down.\u201D \u2014 Ruth 1:2\u20133 (ABC)" },
        { CopyFormat::referenceFirst, "Ruth 1:2\u20133 (ABC) The seed was sown.\nRain came down." },
        { CopyFormat::markdown, "> The seed was sown.\n> Rain came down.\n> \u2014 Ruth 1:2\u20133 (ABC)" },
        { CopyFormat::verseNumbers, "\u201C2 The seed was sown. 3 Rain came down.\u201D \u2014 Ruth 1:2\u20133 (ABC)" },
    };
    for (const auto& s : selections) {
        SCOPED_TRACE(s.format.rawValue().toStdString());
        annotations().copyWithReference(refs, kSelection, s.format);
        EXPECT_EQ(clipboardText().toStdString(), std::string(s.text));
    }

    // For a chapter, plain and verseNumbers give the same text: each verse is on its own numbered
    // line in either case. Without bounds the reference names only the chapter, "Ruth 1", and with
    // bounds it names the verses.
    const struct
    {
        const char* raw;
        const char* span;
        const char* whole;
    } chapters[] = {
        { "plain", "2 The seed was sown.\n3 Rain came down.\n\u2014 Ruth 1:2\u20133 (ABC)",
            "1 A field lay fallow.\n2 The seed was sown.\n3 Rain came down.\n\u2014 Ruth 1 (ABC)" },
        { "verseNumbers", "2 The seed was sown.\n3 Rain came down.\n\u2014 Ruth 1:2\u20133 (ABC)",
            "1 A field lay fallow.\n2 The seed was sown.\n3 Rain came down.\n\u2014 Ruth 1 (ABC)" },
        { "referenceFirst", "Ruth 1:2\u20133 (ABC)\n2 The seed was sown.\n3 Rain came down.",
            "Ruth 1 (ABC)\n1 A field lay fallow.\n2 The seed was sown.\n3 Rain came down." },
        { "markdown", "> 2 The seed was sown.\n> 3 Rain came down.\n> \u2014 Ruth 1:2\u20133 (ABC)",
            "> 1 A field lay fallow.\n> 2 The seed was sown.\n> 3 Rain came down.\n> \u2014 Ruth 1 (ABC)" },
    };
    for (const auto& c : chapters) {
        SCOPED_TRACE(c.raw);
        setCopyFormat(QLatin1String(c.raw));
        // The format is not an argument here; it is read from the setting written just above.
        annotations().copyChapter(2, 3);
        EXPECT_EQ(clipboardText().toStdString(), std::string(c.span));
        annotations().copyChapter(std::nullopt, std::nullopt);
        EXPECT_EQ(clipboardText().toStdString(), std::string(c.whole));
    }
    setCopyFormat(QString());
}

TEST_F(CopyWithReference, ChapterBoundsNameTheKeptVerses)
{
    addRuthFixture();
    reader().start();
    reader().open(place(QStringLiteral("abc"), "RUT", 1));
    setCopyFormat(QStringLiteral("referenceFirst"));
    // Bounds are cut to the chapter's three verses and the reference names what is left, so 0 to
    // 99 gives 1:1–3. An open end runs to the last verse. Reversed bounds and bounds wholly past
    // the end leave no verse, and then nothing is written.
    const struct
    {
        std::optional<qint64> from, to;
        const char* firstLine; // nothing copied when null
    } cases[] = {
        { 2, 2, "Ruth 1:2 (ABC)" },
        { 2, std::nullopt, "Ruth 1:2\u20133 (ABC)" },
        { 0, 99, "Ruth 1:1\u20133 (ABC)" },
        { 3, 2, nullptr },
        { 7, 9, nullptr },
    };
    for (const auto& c : cases) {
        // Refilled for each case, so that a case which copies nothing cannot be mistaken for one
        // that repeats the previous result.
        AnnotationsController::writeClipboard(QStringLiteral("earlier"));
        annotations().copyChapter(c.from, c.to);
        const QString text = clipboardText();
        if (c.firstLine)
            EXPECT_EQ(text.section(QLatin1Char('\n'), 0, 0).toStdString(), std::string(c.firstLine));
        else
            EXPECT_EQ(text, QStringLiteral("earlier")) << "the clipboard keeps what it held";
    }
    setCopyFormat(QStringLiteral("no such format"));
    // A stored name that matches no format falls back to plain, just as a missing one does.
    EXPECT_EQ(CopyFormat::current(), CopyFormat::plain);
    setCopyFormat(QString());
    EXPECT_EQ(CopyFormat::current(), CopyFormat::plain);
}

TEST_F(CopyWithReference, RealKjvVersesInEveryFormat)
{
    reader().start();
    reader().open(kjv("JHN", 3));
    const QString v16 = QStringLiteral("For God so loved the world, that he gave his only begotten Son, that whosoever "
                                       "believeth in him should not perish, but have everlasting life.");
    const QString v17 = QStringLiteral("For God sent not his Son into the world to condemn the world; but that the "
                                       "world through him might be saved.");
    // Guards the literals: if the library's text differed, the comparisons below would fail for a
    // reason unrelated to copying.
    ASSERT_EQ(reader().verseLines({ ref("JHN", 3, 16) }).at(0).text, v16);
    const QString selected = QStringLiteral("  ") + v16 + QStringLiteral("\n\n") + v17 + QStringLiteral(" \n");
    // Given in reverse on purpose; the reference and the numbered text must still run from 16 to
    // 17.
    const QList<VerseRef> refs { ref("JHN", 3, 17), ref("JHN", 3, 16) };
    const QString label = QStringLiteral("John 3:16\u201317 (KJV)");
    // Only the blanks at both ends go. The empty line between the verses stays in plain and
    // referenceFirst, while markdown leaves it out.
    const QString trimmed = v16 + QStringLiteral("\n\n") + v17;
    const struct
    {
        CopyFormat format;
        QString text;
    } cases[] = {
        { CopyFormat::plain, QStringLiteral("\u201C") + trimmed + QStringLiteral("\u201D \u2014 ") + label },
        { CopyFormat::referenceFirst, label + QLatin1Char(' ') + trimmed },
        { CopyFormat::markdown,
            QStringLiteral("> ") + v16 + QStringLiteral("\n> ") + v17 + QStringLiteral("\n> \u2014 ") + label },
        { CopyFormat::verseNumbers,
            QStringLiteral("\u201C16 ") + v16 + QStringLiteral(" 17 ") + v17 + QStringLiteral("\u201D \u2014 ")
                + label },
    };
    for (const auto& c : cases) {
        annotations().copyWithReference(refs, selected, c.format);
        EXPECT_EQ(clipboardText(), c.text) << c.format.rawValue().toStdString();
    }
    setCopyFormat(QStringLiteral("markdown"));
    annotations().copyChapter(16, 16);
    // One verse of a chapter is still numbered, and its reference has a single verse instead of a
    // range.
    EXPECT_EQ(clipboardText(), QStringLiteral("> 16 ") + v16 + QStringLiteral("\n> \u2014 John 3:16 (KJV)"));
    setCopyFormat(QString());
}

TEST_F(CopyWithReference, ThePilcrowOfTheEditionStaysOutOfEveryFormat)
{
    reader().start();
    reader().open(kjv("JON", 1));
    const std::vector<VerseLine> lines = reader().verseLines({ ref("JON", 1, 3), ref("JON", 1, 4) });
    ASSERT_EQ(lines.size(), 2u);
    const QString v3 = lines[0].text;
    const QString v4 = lines[1].text;
    // Shows that the verse text from the reader carries no mark of its own, so the one in the
    // selection below has to be removed by the copy.
    ASSERT_TRUE(v4.startsWith(QStringLiteral("But the LORD sent out a great wind"))) << v4.toStdString();
    // As the page gives a selection across the paragraph break: the edition prints "¶" before verse 4.
    const QString selected = v3 + QStringLiteral(" \u00B6 ") + v4;
    const QList<VerseRef> refs { ref("JON", 1, 3), ref("JON", 1, 4) };
    const QString label = QStringLiteral("Jonah 1:3\u20134 (KJV)");
    // One blank remains between the verses: the mark takes the blank after it along and leaves the
    // one before it.
    const QString text = v3 + QLatin1Char(' ') + v4;
    const struct
    {
        CopyFormat format;
        QString text;
    } cases[] = {
        { CopyFormat::plain, QStringLiteral("\u201C") + text + QStringLiteral("\u201D \u2014 ") + label },
        { CopyFormat::referenceFirst, label + QLatin1Char(' ') + text },
        { CopyFormat::markdown, QStringLiteral("> ") + text + QStringLiteral("\n> \u2014 ") + label },
        { CopyFormat::verseNumbers,
            QStringLiteral("\u201C3 ") + v3 + QStringLiteral(" 4 ") + v4 + QStringLiteral("\u201D \u2014 ") + label },
    };
    for (const auto& c : cases) {
        annotations().copyWithReference(refs, selected, c.format);
        EXPECT_EQ(clipboardText(), c.text) << c.format.rawValue().toStdString();
    }
    setCopyFormat(QStringLiteral("markdown"));
    annotations().copyChapter(4, 4);
    EXPECT_EQ(clipboardText(), QStringLiteral("> 4 ") + v4 + QStringLiteral("\n> \u2014 Jonah 1:4 (KJV)"));
    setCopyFormat(QString());
}

TEST(CopyComposer, LayoutMarksGoWithTheBlanksAfterThem)
{
    // A no-break space after a mark counts as a blank too. Line breaks before a mark and the
    // indent of an unmarked line stay, and signs that belong to the text, such as § and †, are not
    // touched.
    const struct
    {
        const char* text;
        const char* clean;
    } cases[] = {
        { "\u00B6 Then said they", "Then said they" },
        { "made vows. \u00B6\u00A0Now the LORD", "made vows. Now the LORD" },
        { "a\n\u00B6 b\n  c\u204B", "a\nb\n  c" },
        { "\u2E3F\u00B6", "" },
        { "\u00A7 and \u2020 stay", "\u00A7 and \u2020 stay" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CopyComposer::withoutLayoutMarks(QString::fromUtf8(c.text)), QString::fromUtf8(c.clean)) << c.text;
    // The marks are also removed from verse lines, not just from a selection, both with a
    // reference and in a chapter.
    const VerseLine marked { 7, QStringLiteral("\u00B6 And it came to pass") };
    EXPECT_EQ(CopyComposer::withReference(QStringLiteral("L"), QString(), CopyFormat::verseNumbers, { marked }),
        QStringLiteral("\u201C7 And it came to pass\u201D \u2014 L"));
    EXPECT_EQ(CopyComposer::chapter({ QStringLiteral("Ruth"), 1, QStringLiteral("ABC"), { marked } }, std::nullopt,
                  std::nullopt, CopyFormat::referenceFirst),
        QStringLiteral("Ruth 1 (ABC)\n7 And it came to pass"));
}

TEST(CopyComposer, EdgesOfTheSelection)
{
    // A selection of nothing but blanks still gives the quotation marks and the reference.
    EXPECT_EQ(CopyComposer::withReference(QStringLiteral("L"), QStringLiteral(" \n "), CopyFormat::plain, {}),
        QStringLiteral("\u201C\u201D \u2014 L"));
    // With no lines to quote, the line break before the reference remains, so the text starts with
    // it.
    EXPECT_EQ(CopyComposer::withReference(QStringLiteral("L"), QString(), CopyFormat::markdown, {}),
        QStringLiteral("\n> \u2014 L"));
    // An empty label leaves the dash and the blank after it in place.
    EXPECT_EQ(CopyComposer::withReference(QString(), QStringLiteral("t"), CopyFormat::plain, {}),
        QStringLiteral("\u201Ct\u201D \u2014 "));
    // Markdown drops a line only when it is empty: the line of two blanks is kept and comes out as
    // the quote sign with three blanks. The trim affects the whole selection, so " b " loses its
    // last blank but keeps its first.
    EXPECT_EQ(
        CopyComposer::withReference(QStringLiteral("L"), QStringLiteral("a\n\n  \n b "), CopyFormat::markdown, {}),
        QStringLiteral("> a\n>   \n>  b\n> \u2014 L"));
    // With no verses to number, verseNumbers falls back to the trimmed selection in quotation
    // marks.
    EXPECT_EQ(CopyComposer::withReference(QStringLiteral("L"), QStringLiteral(" t "), CopyFormat::verseNumbers, {}),
        QStringLiteral("\u201Ct\u201D \u2014 L"));
}

TEST_F(CopyWithReference, AnotherNumberingCopiesItsOwnNumbers)
{
    reader().start();
    reader().open(vulgate("PSA", 9));
    // The canon's 10:1–2 is this numbering's 9:22–23.
    annotations().copyWithReference({ ref("PSA", 10, 1), ref("PSA", 10, 2) }, QStringLiteral("x"), CopyFormat::plain);
    EXPECT_EQ(clipboardText(), QStringLiteral("\u201Cx\u201D \u2014 Psalms 9:22\u201323 (KJV)"));
    setCopyFormat(QStringLiteral("referenceFirst"));
    // These bounds are verse numbers of the open chapter as the reader shows it, unlike the refs
    // above, which follow the canon and are converted for the label.
    annotations().copyChapter(2, 3);
    const QString text = clipboardText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Psalms 9:2\u20133 (KJV)\n2 "))) << text.toStdString();
    setCopyFormat(QString());
}
