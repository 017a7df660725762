/*
 * Feeds CompanionBuilder the headings, citations and paragraphs of a companion book and checks the
 * sections that finish() returns. A story becomes a section once it has text and a passage to
 * point to. Its citations pass through several steps: a single chapter widens towards the next
 * citation, touching spans are merged, and a story without citations takes over a chapter from the
 * last cited one. Headings above a story build up its group title, which lasts until a later
 * heading replaces it. Tests that depend on the exact order of calls drive the builder directly
 * instead of using build().
 */
#include "Core/EPUB/Companion/CompanionBuilder.h"
#include "Core/Canon/Canon.h"
#include "Core/EPUB/Companion/CompanionParser.h"

#include "PassageSpanPrinter.h"

#include <gtest/gtest.h>

namespace {

// Without an end the span covers one chapter, stored with equal start and end.
PassageSpan span(const char* book, int start, int end = -1)
{
    return { QString::fromLatin1(book), start, end < 0 ? start : end };
}

// One story per entry: a heading, its citations, then a paragraph.
struct Story
{
    QList<PassageSpan> citations;
};

QList<CompanionSection> build(const QList<Story>& stories)
{
    const CompanionParser parser(Canon::shared());
    CompanionBuilder builder(parser);
    // Counts the stories fed in, not the sections that come out, so a title such as "Story 2"
    // shows which story survived.
    int n = 0;
    for (const Story& story : stories) {
        builder.heading({ QStringLiteral("STORY %1").arg(++n) });
        for (const PassageSpan& citation : story.citations)
            builder.citation(citation);
        builder.content(QStringLiteral("<p class=\"p\">Text.</p>"), QStringLiteral("Text."));
    }
    return builder.finish();
}

QList<QList<PassageSpan>> spansOf(const QList<CompanionSection>& sections)
{
    QList<QList<PassageSpan>> out;
    for (const CompanionSection& section : sections)
        out.append(section.spans);
    return out;
}

} // namespace

TEST(CompanionBuilder, TitleCaseChangesOnlyAllCapsText)
{
    // Text with any lower-case letter is left alone, which is why the line ending in ß does not
    // change. In all-caps text small words go lower-case except at the start or after a dash,
    // Roman numerals stay as they are, and double spaces are kept.
    const struct
    {
        const char* input;
        const char* expected;
    } cases[] = {
        { "THE SON OF MAN", "The Son of Man" },
        { "BOOK II—THE KINGS", "Book II—The Kings" },
        { "Already Mixed", "Already Mixed" },
        { "PART IV", "Part IV" },
        { "OF THE WORLD", "Of the World" },
        { "THE LORD'S SUPPER", "The Lord's Supper" },
        { "(ABRAHAM)", "(abraham)" },
        { "ÉLIE AND ÉLISÉE", "Élie and Élisée" },
        { "THE  FLOOD", "The  Flood" },
        { "1 2 3", "1 2 3" },
        { "", "" },
        { "STRASSE ß", "STRASSE ß" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompanionBuilder::titleCase(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
    }
}

TEST(CompanionBuilder, SingleChapterCitationWidensUpToTheNextOfItsBook)
{
    // The expected spans are those after merging. GEN 1 before GEN 4 first widens to 1-3, which
    // then touches 4 and becomes 1-4. Before GEN 10 it stops at three chapters, so 1-3 and 10 stay
    // apart.
    const struct
    {
        const char* name;
        QList<PassageSpan> citations;
        QList<PassageSpan> expected;
    } cases[] = {
        { "next at chapter 4", { span("GEN", 1), span("GEN", 4) }, { span("GEN", 1, 4) } },
        { "at most three chapters", { span("GEN", 1), span("GEN", 10) }, { span("GEN", 1, 3), span("GEN", 10) } },
        { "next at chapter 2", { span("GEN", 1), span("GEN", 2) }, { span("GEN", 1, 2) } },
        { "next in another book", { span("GEN", 1), span("EXO", 1) }, { span("GEN", 1), span("EXO", 1) } },
        { "next lower in the book", { span("GEN", 5), span("GEN", 2) }, { span("GEN", 5), span("GEN", 2) } },
        { "written range never widens", { span("GEN", 1, 2), span("GEN", 9) }, { span("GEN", 1, 2), span("GEN", 9) } },
    };
    for (const auto& c : cases) {
        const auto sections = build({ Story { c.citations } });
        ASSERT_EQ(sections.size(), 1) << c.name;
        EXPECT_EQ(sections[0].spans, c.expected) << c.name;
    }
    // GEN 1 alone, followed by GEN 4 or GEN 2: compare the first span before merging joins them.
    const auto wide = build({ Story { { span("GEN", 1) } }, Story { { span("GEN", 4) } } });
    // Split over two stories, the widening shows by itself: GEN 1 reaches the chapter before GEN
    // 4. The last citation has no successor and stays single.
    EXPECT_EQ(spansOf(wide), (QList<QList<PassageSpan>> { { span("GEN", 1, 3) }, { span("GEN", 4) } }));
    const auto narrow = build({ Story { { span("GEN", 1) } }, Story { { span("GEN", 2) } } });
    // With GEN 2 next there is no chapter in between, so nothing widens.
    EXPECT_EQ(spansOf(narrow), (QList<QList<PassageSpan>> { { span("GEN", 1) }, { span("GEN", 2) } }));
}

TEST(CompanionBuilder, MergesOverlappingAndTouchingSpansOfOneBook)
{
    const auto sections = build({ Story { { span("GEN", 1, 3), span("GEN", 4), span("EXO", 2), span("GEN", 10) } } });
    ASSERT_EQ(sections.size(), 1);
    // A merged span keeps the place of its first part, and EXO 2 standing between two GEN
    // citations does not prevent later ones from being compared.
    EXPECT_EQ(sections[0].spans, (QList<PassageSpan> { span("GEN", 1, 4), span("EXO", 2), span("GEN", 10) }));

    // GEN 5-8 grows downwards to 1-8 and then upwards to 1-12, so a span may join at either end.
    EXPECT_EQ(CompanionBuilder::merge({ span("GEN", 5, 8), span("GEN", 1, 4), span("GEN", 9, 12) }),
        (QList<PassageSpan> { span("GEN", 1, 12) }));
    // Entries are not merged with each other once a span has joined one of them.
    EXPECT_EQ(CompanionBuilder::merge({ span("GEN", 1), span("GEN", 5), span("GEN", 2, 4) }),
        (QList<PassageSpan> { span("GEN", 1, 4), span("GEN", 5) }));
}

TEST(CompanionBuilder, StoryWithoutCitationInheritsWhereTheLastCitedStoryStopped)
{
    const auto sections = build({ Story {}, Story { { span("GEN", 12, 14) } }, Story {}, Story {} });
    // The first story has no citation and none before it to inherit from, so it gives no section.
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[0].title, QStringLiteral("Story 2"));
    // What is inherited is one chapter, the start of the last cited span: GEN 12-14 hands down 12.
    // It passes on unchanged to the story after next.
    EXPECT_EQ(spansOf(sections),
        (QList<QList<PassageSpan>> { { span("GEN", 12, 14) }, { span("GEN", 12) }, { span("GEN", 12) } }));
    // The index counts the sections returned, so the dropped story leaves no gap.
    EXPECT_EQ(sections[2].idx, 2);

    // The last span in citation order, before merging, is the one handed down.
    const auto merged = build({ Story { { span("GEN", 5, 6), span("EXO", 3, 4), span("GEN", 7) } }, Story {} });
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].spans, (QList<PassageSpan> { span("GEN", 5, 7), span("EXO", 3, 4) }));
    // After merging, the last span in the list is EXO 3-4, but the last one written was GEN 7, and
    // that is inherited.
    EXPECT_EQ(merged[1].spans, (QList<PassageSpan> { span("GEN", 7) }));
}

TEST(CompanionBuilder, StoryClosedWithoutTextHandsItsCitationsToTheNext)
{
    const CompanionParser parser(Canon::shared());
    CompanionBuilder builder(parser);
    // Text and citations that come before any heading belong to no story and are dropped; neither
    // the preface nor GEN 40 shows up below.
    builder.content(QStringLiteral("<p class=\"p\">Preface.</p>"), QStringLiteral("Preface."));
    builder.citation(span("GEN", 40));
    builder.heading({ QStringLiteral("ESAU AND JACOB") });
    builder.citation(span("GEN", 25));
    // The story before got no text, so its title is lost while its citation GEN 25 passes to this
    // one.
    builder.heading({ QStringLiteral("JACOB'S LADDER") });
    builder.content(QStringLiteral("<p class=\"p\">A dream.</p>"), QStringLiteral("A dream."));
    builder.content(QStringLiteral("<p class=\"p\">A stone.</p>"), QStringLiteral("  A   stone. "));
    builder.heading({ QStringLiteral("A HEADING WITH NOTHING AFTER IT") });
    // This story never becomes a section, yet its citation still bounds the widening of GEN 25,
    // which stops at 26.
    builder.citation(span("GEN", 27));
    const auto sections = builder.finish();
    ASSERT_EQ(sections.size(), 1);
    EXPECT_EQ(sections[0].idx, 0);
    EXPECT_EQ(sections[0].title, QStringLiteral("Jacob's Ladder"));
    EXPECT_EQ(sections[0].html, QStringLiteral("<p class=\"p\">A dream.</p><p class=\"p\">A stone.</p>"));
    // Each paragraph's text is collapsed and the paragraphs are joined by a line break, whereas
    // the HTML pieces are joined with nothing between them.
    EXPECT_EQ(sections[0].plainText, QStringLiteral("A dream.\nA stone."));
    // Widened by the citation of the story that never got text.
    EXPECT_EQ(sections[0].spans, (QList<PassageSpan> { span("GEN", 25, 26) }));
}

TEST(CompanionBuilder, GroupHeadingsFollowPartBookAndLowerGroups)
{
    const CompanionParser parser(Canon::shared());
    CompanionBuilder builder(parser);
    // Sends one story: each string list is one heading with its lines, and the last heading
    // becomes the title while those before it become groups. The builder is shared, so groups set
    // by one call carry over to the next.
    const auto story = [&](QList<QStringList> headings) {
        for (const QStringList& lines : headings)
            builder.heading(lines);
        builder.citation(span("GEN", 1));
        builder.content(QStringLiteral("<p class=\"p\">x</p>"), QStringLiteral("x"));
    };
    story({ { "PART I" }, { "THE PATRIARCHS" }, { "ABRAHAM" } });
    // A title that is itself a reference keeps the lower group, The Patriarchs. The ordinary title
    // Isaac after it drops that group and keeps the part.
    story({ { "GENESIS 22" } });
    story({ { "ISAAC" } });
    story({ { "BOOK II—THE KINGS" }, { "SAUL" } });
    story({ { "THE PROPHETS" }, { "ELIJAH" } });
    // A new part clears the book and the group below it. Its two lines are joined by a dash.
    story({ { "PART II", "THE GOSPELS" }, { "THE BIRTH" } });
    story({ { "BOOK I" }, { "MATTHEW" }, { "THE CALLING" } });
    // A chapter heading is a title, not a group. A colon follows its first line and the other
    // lines are joined by spaces; each line is put in title case by itself, hence the capital in
    // "Of the World".
    story({ { "CHAPTER I", "THE CREATION", "OF THE WORLD" } });
    story({ { "THE FLOOD", "NOAH" } });
    story({ {}, { "EMPTY HEADINGS ARE DROPPED" } });
    const auto sections = builder.finish();
    const QStringList expected[] = {
        { "Abraham", "Part I · The Patriarchs" },
        { "Genesis 22", "Part I · The Patriarchs" },
        { "Isaac", "Part I" },
        { "Saul", "Part I · Book II—The Kings" },
        { "Elijah", "Part I · Book II—The Kings · The Prophets" },
        { "The Birth", "Part II — The Gospels" },
        { "The Calling", "Part II — The Gospels · Book I · Matthew" },
        { "Chapter I: The Creation Of the World", "Part II — The Gospels · Book I" },
        { "The Flood: Noah", "Part II — The Gospels · Book I" },
        { "Empty Headings Are Dropped", "Part II — The Gospels · Book I" },
    };
    // Checked first, because the loop uses the section index to read the expected array.
    ASSERT_EQ(sections.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].title, expected[i][0]) << i;
        EXPECT_EQ(sections[i].groupTitle, expected[i][1]) << i;
    }
}
