/*
 * Checks how the reader moves: through its history, by chapter and by book, and between versions
 * that number or divide their text differently. The tests share one pattern: start, open a known
 * place, make the move, then compare the position and, where it matters, the history or the last
 * script sent to the page. A move with nowhere to go has to leave the position alone.
 */
#include "ReaderFixture.h"

#include <QSignalSpy>

using ReaderNavigation = ReaderFixture;

TEST_F(ReaderNavigation, BackAndForwardWalkTheHistory)
{
    reader().start();
    reader().goBack();
    EXPECT_EQ(reader().position(), kjv("GEN", 1)) << "back with nothing behind does nothing";

    reader().open(kjv("JHN", 3, 16));
    reader().open(kjv("ROM", 5));
    // Kept to show that going back and then forward restores the history exactly.
    const QList<ReadingPosition> back = reader().backStack();
    reader().goBack();
    EXPECT_EQ(reader().position(), kjv("JHN", 3, 16));
    // Going back puts the place just left on the forward stack, and its verse is not lost on the
    // way back to JHN 3:16.
    EXPECT_EQ(reader().forwardStack(), QList<ReadingPosition> { kjv("ROM", 5) });
    reader().goForward();
    EXPECT_EQ(reader().position(), kjv("ROM", 5));
    EXPECT_EQ(reader().backStack(), back);
    EXPECT_TRUE(reader().forwardStack().isEmpty());
    reader().goForward();
    EXPECT_EQ(reader().position(), kjv("ROM", 5));
}

TEST_F(ReaderNavigation, ChapterStepsCrossBookEndsAndStopAtTheEdges)
{
    reader().start();
    reader().open(kjv("GEN", 50));
    // Genesis ends at 50, so the step enters the next book at chapter 1; the step back enters the
    // previous book at its last chapter.
    reader().stepChapter(1);
    EXPECT_EQ(reader().position(), kjv("EXO", 1));
    reader().stepChapter(-1);
    EXPECT_EQ(reader().position(), kjv("GEN", 50));
    EXPECT_EQ(reader().backStack().last(), kjv("EXO", 1)) << "steps are recorded";

    reader().open(kjv("REV", 22));
    EXPECT_FALSE(reader().neighbour(1));
    reader().stepChapter(1);
    EXPECT_EQ(reader().position(), kjv("REV", 22));
    reader().open(kjv("GEN", 1));
    reader().stepChapter(-1);
    EXPECT_EQ(reader().position(), kjv("GEN", 1));

    reader().open(kjv("EXO", 1));
    reader().stepBook(1);
    EXPECT_EQ(reader().position(), kjv("LEV", 1));
    reader().stepBook(-1);
    // A book step opens the first chapter of the book, whichever way it goes: LEV 1, EXO 1, GEN 1,
    // and no further.
    reader().stepBook(-1);
    EXPECT_EQ(reader().position(), kjv("GEN", 1));
    reader().stepBook(-1);
    EXPECT_EQ(reader().position(), kjv("GEN", 1));
}

TEST_F(ReaderNavigation, StepsEnterTheDeuterocanonOnlyWhileItIsShown)
{
    reader().start();
    reader().open(kjv("MAL", 4));
    // This edition places the deuterocanon between the Testaments, from TOB after MAL to 2ES
    // before MAT.
    EXPECT_EQ(reader().neighbour(1), kjv("TOB", 1));
    reader().stepChapter(1);
    EXPECT_EQ(reader().position(), kjv("TOB", 1));
    reader().open(kjv("MAT", 1));
    EXPECT_EQ(reader().neighbour(-1), kjv("2ES", 16));
    reader().stepBook(-1);
    EXPECT_EQ(reader().position(), kjv("2ES", 1));

    // Hiding the books moves the neighbours of the open chapter at once.
    reader().open(kjv("MAL", 4));
    // Created after the chapter is open, so it counts only the signal caused by the setting.
    QSignalSpy neighbours(&reader(), &ReaderController::neighboursChanged);
    m_settings->update([](ReaderSettings& s) { s.showDeuterocanon = false; });
    EXPECT_EQ(neighbours.count(), 1);
    EXPECT_EQ(reader().neighbour(1), kjv("MAT", 1));
    reader().stepBook(1);
    EXPECT_EQ(reader().position(), kjv("MAT", 1));
    reader().stepChapter(-1);
    EXPECT_EQ(reader().position(), kjv("MAL", 4));
    // The 80 books of the edition less the 14 hidden ones.
    EXPECT_EQ(reader().visibleBooks().size(), 66u);

    // Reached by a link, a hidden book still pages through its own chapters, but no further.
    reader().open(kjv("TOB", 1));
    reader().stepBook(1);
    EXPECT_EQ(reader().position(), kjv("TOB", 1));
    reader().stepChapter(1);
    EXPECT_EQ(reader().position(), kjv("TOB", 2));
    reader().open(kjv("TOB", 14));
    // TOB 14 is the last chapter of a hidden book, so there is no next place even though MAT is
    // visible.
    reader().stepChapter(1);
    EXPECT_EQ(reader().position(), kjv("TOB", 14));
}

TEST_F(ReaderNavigation, BookStepsMoveBetweenStoryGroups)
{
    // Group titles A, A, B, B, B under story numbers with gaps.
    addCompanion(m_library->database(), QStringLiteral("gapped"),
        { section(1, QStringLiteral("A"), QStringLiteral("One")),
            section(3, QStringLiteral("A"), QStringLiteral("Three")),
            section(5, QStringLiteral("B"), QStringLiteral("Five")),
            section(7, QStringLiteral("B"), QStringLiteral("Seven")),
            section(9, QStringLiteral("B"), QStringLiteral("Nine")) });
    reader().start();
    reader().libraryChanged(QStringLiteral("gapped"));
    const auto tale = [](qint64 idx) { return place(QStringLiteral("gapped"), "STORY", idx); };
    const struct
    {
        qint64 from;
        int step;
        // A step goes to the first story of the next or previous group: 3 forward gives 5, and 9
        // back gives 1. Without such a group the position stays as it is, so 3 back remains 3 and
        // does not fall to 1.
        qint64 expected;
    } cases[] = {
        { 1, 1, 5 },
        { 3, 1, 5 },
        { 5, 1, 5 },
        { 9, 1, 9 },
        { 5, -1, 1 },
        { 9, -1, 1 },
        { 1, -1, 1 },
        { 3, -1, 3 },
    };
    for (const auto& c : cases) {
        reader().open(tale(c.from));
        reader().stepBook(c.step);
        EXPECT_EQ(reader().position(), tale(c.expected)) << c.from << " by " << c.step;
    }
    reader().open(tale(9));
    reader().stepChapter(1);
    EXPECT_EQ(reader().position(), tale(9));
    // Chapter steps ignore the groups and the gaps: the story before 9 is 7.
    reader().stepChapter(-1);
    EXPECT_EQ(reader().position(), tale(7));
}

TEST_F(ReaderNavigation, SwitchingAtPsalm23FollowsEachVersionsNumbering)
{
    reader().start();
    page().ready();
    reader().open(kjv("PSA", 23, 4));
    // The verse is matched through the shared canon numbering. KJV 23:4 is 22:4 in this edition,
    // so the position and title say 22 while the scroll target keeps the canon's PSA.23.4.
    reader().switchVersion(ReaderLibrary::kVulgate);
    EXPECT_EQ(reader().position(), vulgate("PSA", 22, 4));
    EXPECT_EQ(reader().title(), QStringLiteral("Psalms 22"));
    EXPECT_EQ(page().lastArgument(QStringLiteral("renderChapter"))[QLatin1String("scrollTo")].toString(),
        QStringLiteral("PSA.23.4"));
    EXPECT_EQ(page().lastArgument(QStringLiteral("renderChapter"))[QLatin1String("chapter")].toInt(), 22);
    // The history keeps the place in the version that was left, in that version's own numbering.
    EXPECT_EQ(reader().backStack().last(), kjv("PSA", 23, 4));

    reader().switchVersion(ReaderLibrary::kKjv);
    EXPECT_EQ(reader().position(), kjv("PSA", 23, 4));

    // Without a verse the chapter is carried alone; the canon's Psalm 10 begins inside the Vulgate's Psalm 9.
    reader().open(kjv("PSA", 10));
    reader().switchVersion(ReaderLibrary::kVulgate);
    EXPECT_EQ(reader().position(), vulgate("PSA", 9));
    // The key is left out altogether, so the page is given no verse to scroll to.
    EXPECT_FALSE(page().lastArgument(QStringLiteral("renderChapter")).toObject().contains(QLatin1String("scrollTo")));

    reader().switchVersion(ReaderLibrary::kVulgate);
    EXPECT_EQ(reader().position(), vulgate("PSA", 9)) << "switching to the open version does nothing";
}

TEST_F(ReaderNavigation, SwitchingToAVersionWithoutTheBookSaysSoAndIsInTheHistory)
{
    reader().start();
    page().ready();
    reader().open(kjv("TOB", 2));
    reader().switchVersion(ReaderLibrary::kVulgate);
    // With no such book to map into, the book and chapter are carried over unchanged, and the way
    // back still works.
    EXPECT_EQ(reader().position(), vulgate("TOB", 2));
    EXPECT_EQ(page().lastArgument(QStringLiteral("showMessage")).toString(), QStringLiteral("Tobit is not in KJV."));
    EXPECT_EQ(reader().backStack().last(), kjv("TOB", 2));
    reader().goBack();
    EXPECT_EQ(reader().position(), kjv("TOB", 2));
}

TEST_F(ReaderNavigation, SwitchingBetweenBiblesAndStories)
{
    FakeReaderPage* page = nullptr;
    auto fresh = makeController(&page);
    // Loads the versions without start, which would open a place; the switch is then made with no
    // position at all.
    fresh->reloadVersions();
    fresh->switchVersion(ReaderLibrary::kVulgate);
    EXPECT_EQ(fresh->position(), vulgate("GEN", 1)) << "without a place the target opens at its first book";

    reader().start();
    reader().open(kjv("GEN", 8));
    // Genesis 8 lies within the passage of the flood story, so the switch opens that story and not
    // the one with the same number.
    reader().switchVersion(ReaderLibrary::companionId());
    EXPECT_EQ(reader().title(), QStringLiteral("The Flood: Noah"));
    reader().open(kjv("REV", 1));
    reader().switchVersion(ReaderLibrary::companionId());
    EXPECT_EQ(reader().position(), story(0)) << "no story retells Revelation";

    reader().open(story(7)); // The Red Sea: Exodus 14–15
    reader().switchVersion(ReaderLibrary::kKjv);
    // The way back uses the first chapter of the story's passage.
    EXPECT_EQ(reader().position(), kjv("EXO", 14));

    // Story 4 has no passage and story 6 covers Genesis 7 alone, which gives one story that cannot
    // be mapped and one that can.
    addCompanion(m_library->database(), QStringLiteral("gapped"),
        { section(4, QStringLiteral("A"), QStringLiteral("Unbound")),
            section(6, QStringLiteral("A"), QStringLiteral("Flood again"),
                { PassageSpan { QStringLiteral("GEN"), 7, 7 } }) });
    reader().libraryChanged(QStringLiteral("gapped"));
    reader().open(place(QStringLiteral("gapped"), "STORY", 4));
    reader().switchVersion(ReaderLibrary::kVulgate);
    EXPECT_EQ(reader().position(), vulgate("GEN", 1)) << "a story without passages opens the Bible's first book";

    // Between two story editions the open story's first chapter is looked up in the other one.
    // Here that is Genesis 6, which the span 7 to 7 does not cover, so the edition opens at its
    // first story.
    reader().open(story(2));
    reader().switchVersion(QStringLiteral("gapped"));
    EXPECT_EQ(reader().title(), QStringLiteral("Unbound")) << "no story of that edition retells Genesis 6";
    // The other direction finds a match, because Genesis 7 falls inside the longer flood passage
    // of the companion.
    reader().open(place(QStringLiteral("gapped"), "STORY", 6));
    reader().switchVersion(ReaderLibrary::companionId());
    EXPECT_EQ(reader().title(), QStringLiteral("The Flood: Noah"));
}
