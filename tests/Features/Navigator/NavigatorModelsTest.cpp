/*
 * Checks the rules behind the chapter grid, the story list and the sidebar without building any
 * widgets. The model functions are static and get the position, versions, books or stories as
 * arguments, so many tests pass hand-made values. Others start the fixture's reader, open a place
 * and pass on what it reports, which ties the rules to stored data. In those tests start() comes
 * first and the reader's lists are read after the place has been opened, since they change with
 * it.
 */
#include "Reader/ReaderFixture.h"

#include "Core/Canon/Canon.h"
#include "Features/Navigator/ChapterGridModel.h"
#include "Features/Navigator/SidebarModel.h"
#include "Features/Navigator/StoryListModel.h"
#include "Features/Reader/ReaderSettings.h"

namespace {

// Both ends are included, so range(1, 150) has 150 numbers; a start above the end gives an empty
// list.
QList<int> range(int from, int to)
{
    QList<int> out;
    for (int i = from; i <= to; ++i)
        out.append(i);
    return out;
}

QStringList sectionTitles(const QList<SidebarModel::BookSection>& sections)
{
    QStringList titles;
    for (const auto& section : sections)
        titles.append(section.title);
    return titles;
}

CompanionRepository::SectionSummary summary(int idx, const QString& group, QList<PassageSpan> spans = {})
{
    // The index also forms the title, so story 7 is titled Story 7 and can be recognised in the
    // expected texts. All stories belong to the version tales.
    return CompanionRepository::SectionSummary { QStringLiteral("tales"), idx, group,
        QStringLiteral("Story %1").arg(idx), std::move(spans) };
}

} // namespace

using NavigatorModels = ReaderFixture;

TEST_F(NavigatorModels, GridCellsShowStoredChaptersOnlyForTheOpenBook)
{
    // The last number is the chapter count: 150 cells for Psalms when no stored numbers apply, and
    // 0 for the empty book.
    const VersionBook psalms { ReaderLibrary::kKjv, QStringLiteral("PSA"), QStringLiteral("Psalms"), 19, 150 };
    const VersionBook empty { ReaderLibrary::kKjv, QStringLiteral("OBA"), QStringLiteral("Obadiah"), 31, 0 };
    const auto atPsalm = std::optional(kjv("PSA", 23));
    const auto atGenesis = std::optional(kjv("GEN", 1));
    // The stored numbers win only when the open position is in the grid's own book and the list
    // isn't empty. They describe the open book, so for another book they would hide chapters;
    // there the grid counts from 1 to the chapter count.
    EXPECT_EQ(ChapterGridModel::cells(atPsalm, psalms, { 1, 2, 4 }), (QList<int> { 1, 2, 4 }));
    EXPECT_EQ(ChapterGridModel::cells(atGenesis, psalms, { 1, 2, 4 }), range(1, 150)) << "another book is open";
    EXPECT_EQ(ChapterGridModel::cells(atPsalm, psalms, {}), range(1, 150)) << "no stored numbers loaded";
    EXPECT_EQ(ChapterGridModel::cells(std::nullopt, psalms, { 1, 2, 4 }), range(1, 150));
    EXPECT_EQ(ChapterGridModel::cells(std::nullopt, empty, {}), QList<int> { 1 }) << "a count of 0 shows one cell";

    // Book and chapter must both match, and without an open position no cell is current.
    EXPECT_TRUE(ChapterGridModel::isCurrent(atPsalm, QStringLiteral("PSA"), 23));
    EXPECT_FALSE(ChapterGridModel::isCurrent(atPsalm, QStringLiteral("PSA"), 22));
    EXPECT_FALSE(ChapterGridModel::isCurrent(std::nullopt, QStringLiteral("PSA"), 23));
    EXPECT_EQ(ChapterGridModel::accessibleName(QStringLiteral("Psalms"), 23), QStringLiteral("Psalms chapter 23"));
}

TEST_F(NavigatorModels, GridCellsOfTheOpenBookComeFromTheReader)
{
    reader().start();
    reader().open(vulgate("PSA", 22));
    // The reference points into the reader's own list, so the checks below have to be done before
    // another version is opened. The search result is used unchecked, which needs a version that
    // has Psalms.
    const VersionBook& psalms = *std::find_if(reader().books().begin(), reader().books().end(),
        [](const VersionBook& b) { return b.bookId == QStringLiteral("PSA"); });
    // Since the grid's book is the open one, the stored numbers come back unchanged, gaps
    // included.
    EXPECT_EQ(
        ChapterGridModel::cells(reader().position(), psalms, reader().chapterNumbers()), reader().chapterNumbers());
    EXPECT_TRUE(ChapterGridModel::isCurrent(reader().position(), QStringLiteral("PSA"), 22));
}

TEST_F(NavigatorModels, AGridCellOpensInTheVersionBeingReadElseTheFirst)
{
    reader().start();
    const std::vector<VersionRecord>& versions = reader().versions();
    // Only the version is taken from the position: reading Genesis 1 and choosing Psalm 4 leads to
    // Psalm 4 in the same version.
    EXPECT_EQ(ChapterGridModel::target(std::optional(vulgate("GEN", 1)), versions, QStringLiteral("PSA"), 4),
        vulgate("PSA", 4));
    EXPECT_EQ(ChapterGridModel::target(std::nullopt, versions, QStringLiteral("PSA"), 4),
        place(versions.front().id, "PSA", 4));
    // With neither a position nor a version there is nowhere to go, so the result is empty and the
    // caller has to check for that.
    EXPECT_FALSE(ChapterGridModel::target(std::nullopt, {}, QStringLiteral("PSA"), 4));
}

TEST_F(NavigatorModels, AFavoriteStoresTheCanonicalChapterOfVerseOne)
{
    const Versification vulgateScheme = Versification::load(QStringLiteral("vulgate"));
    // Psalm 22 in the Vulgate's numbering is Psalm 23 in the canonical one, so 23 is stored. Under
    // the KJV scheme the number stays 22.
    EXPECT_EQ(ChapterGridModel::favoriteRef(vulgateScheme, QStringLiteral("PSA"), 22),
        (ChapterRef { QStringLiteral("PSA"), 23 }));
    EXPECT_EQ(ChapterGridModel::favoriteRef(Versification::kjv(), QStringLiteral("PSA"), 22),
        (ChapterRef { QStringLiteral("PSA"), 22 }));
}

TEST_F(NavigatorModels, StoryGroupsAreRunsOfEqualTitles)
{
    // Only neighbours are joined. The titles A, A, B, A and an empty one give four groups holding
    // stories 1 and 2, then 3, then 4, then 5, so the order of the stories is kept.
    const QList<StoryGroup> groups
        = StoryListModel::groups({ summary(1, QStringLiteral("A")), summary(2, QStringLiteral("A")),
            summary(3, QStringLiteral("B")), summary(4, QStringLiteral("A")), summary(5, QString()) });
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0].title, QStringLiteral("A"));
    EXPECT_EQ(groups[0].stories.size(), 2);
    EXPECT_EQ(groups[1].title, QStringLiteral("B"));
    EXPECT_EQ(groups[2].title, QStringLiteral("A")) << "a title that comes back starts a new group";
    ASSERT_EQ(groups[2].stories.size(), 1);
    EXPECT_EQ(groups[2].stories.first().idx, 4);
    // The group with the empty title gets a general heading in its place.
    EXPECT_EQ(StoryListModel::sectionTitle(groups[3]), QStringLiteral("Stories"));
    // The id comes from the group's position, not its title, because a title such as A can head
    // two groups.
    EXPECT_EQ(StoryListModel::sectionId(2), QStringLiteral("group-2"));
    EXPECT_TRUE(StoryListModel::groups({}).isEmpty());
}

TEST_F(NavigatorModels, StoryRowsNameTheirPassages)
{
    // The three spans cover a range, a single chapter, which is written without a dash, and a book
    // the canon doesn't know, which is named by its id. Chapter 7 lies outside all of them, so the
    // check for the current story below can't succeed through the passages.
    const auto told = summary(7, QStringLiteral("A"),
        { PassageSpan { QStringLiteral("GEN"), 1, 3 }, PassageSpan { QStringLiteral("GEN"), 12, 12 },
            PassageSpan { QStringLiteral("XYZ"), 2, 2 } });
    EXPECT_EQ(StoryListModel::spansText(told), QStringLiteral("Genesis 1\u20133, Genesis 12, XYZ 2"));
    EXPECT_EQ(
        StoryListModel::accessibleName(told), QStringLiteral("Story 7, covers Genesis 1\u20133, Genesis 12, XYZ 2"));
    const auto bare = summary(8, QStringLiteral("A"));
    EXPECT_EQ(StoryListModel::spansText(bare), QString());
    EXPECT_EQ(StoryListModel::accessibleName(bare), QStringLiteral("Story 8, covers "));
    EXPECT_EQ(StoryListModel::rowId(8), QStringLiteral("story-8"));
    // Only the chapter decides which story is current.
    EXPECT_TRUE(StoryListModel::isCurrent(std::optional(kjv("GEN", 7)), told));
    EXPECT_FALSE(StoryListModel::isCurrent(std::nullopt, told));
    // A story opens as a chapter of the book STORY in its own version, with its index as the
    // chapter number. That is why comparing chapters is enough to find the current story.
    EXPECT_EQ(StoryListModel::target(told), place(QStringLiteral("tales"), "STORY", 7));
}

TEST_F(NavigatorModels, TheCompanionFixtureGroupsItsStories)
{
    reader().start();
    // A companion story has to be open first, so that the reader has stories to group.
    reader().open(story(1));
    const QList<StoryGroup> groups = StoryListModel::groups(reader().stories());
    qsizetype stories = 0;
    for (const StoryGroup& group : groups) {
        stories += group.stories.size();
        EXPECT_FALSE(group.stories.isEmpty());
    }
    // The sum shows that grouping neither drops nor repeats a story, whatever the number of groups
    // in the fixture's data.
    EXPECT_EQ(stories, reader().stories().size());
    for (qsizetype i = 1; i < groups.size(); ++i)
        EXPECT_NE(groups[i - 1].title, groups[i].title) << "neighbouring groups differ";
}

TEST_F(NavigatorModels, SidebarContentFollowsTheOpenVersion)
{
    // Without versions the sidebar is empty. With versions but no position it shows places, and it
    // changes to stories only once a companion version is open.
    EXPECT_EQ(SidebarModel::content({}, std::nullopt), SidebarModel::Content::empty);
    reader().start();
    EXPECT_EQ(SidebarModel::content(reader().versions(), std::nullopt), SidebarModel::Content::places);
    EXPECT_EQ(SidebarModel::content(reader().versions(), reader().position()), SidebarModel::Content::places);
    reader().open(story(1));
    EXPECT_EQ(SidebarModel::content(reader().versions(), reader().position()), SidebarModel::Content::stories);
}

TEST_F(NavigatorModels, PickerRowsNameEveryVersionAndRetellings)
{
    // The placeholder row has an empty value, so it can't be confused with a version. It is there
    // while nothing is open, whether or not versions exist.
    EXPECT_EQ(SidebarModel::pickerRows({}, std::nullopt),
        (QList<SidebarModel::PickerRow> { { QStringLiteral("Choose a version"), QString() } }));
    reader().start();
    const QList<SidebarModel::PickerRow> rows = SidebarModel::pickerRows(reader().versions(), reader().position());
    // With a position the placeholder is gone, so there is exactly one row for each version, in
    // the reader's order, and the loop can pair them by index.
    ASSERT_EQ(rows.size(), qsizetype(reader().versions().size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const VersionRecord& version = reader().versions()[size_t(i)];
        EXPECT_EQ(rows[i].value, version.id);
        EXPECT_TRUE(rows[i].text.startsWith(version.abbrev + QStringLiteral(" \u2014 ") + version.title));
        // Comparing the two truth values tests both directions: each companion has the suffix, and
        // no other version does.
        EXPECT_EQ(rows[i].text.endsWith(QStringLiteral(" (retelling)")), version.kind == QStringLiteral("companion"));
    }
    EXPECT_EQ(
        SidebarModel::pickerRows(reader().versions(), std::nullopt).first().text, QStringLiteral("Choose a version"));
}

TEST_F(NavigatorModels, BooksGoUnderOldDeuterocanonAndNewTestamentInThatOrder)
{
    reader().start();
    // The sections below depend on the books of this version, so the test stops here if start()
    // opened another one.
    ASSERT_EQ(reader().position()->versionId, ReaderLibrary::kKjv);
    const QList<SidebarModel::BookSection> sections
        = SidebarModel::bookSections(reader().visibleBooks(), Canon::shared());
    EXPECT_EQ(sectionTitles(sections),
        (QStringList { QStringLiteral("Old Testament"), QStringLiteral("Deuterocanon / Apocrypha"),
            QStringLiteral("New Testament") }));
    EXPECT_EQ(sections[0].books.front().bookId, QStringLiteral("GEN"));
    EXPECT_EQ(sections[2].books.front().bookId, QStringLiteral("MAT"));
    for (const VersionBook& book : sections[1].books)
        EXPECT_EQ(Canon::shared().book(book.bookId)->testament, Testament::dc);

    // Hidden deuterocanonical books take their section with them.
    ReaderSettings settings = m_settings->settings();
    settings.showDeuterocanon = false;
    m_settings->setSettings(settings);
    EXPECT_EQ(sectionTitles(SidebarModel::bookSections(reader().visibleBooks(), Canon::shared())),
        (QStringList { QStringLiteral("Old Testament"), QStringLiteral("New Testament") }));

    // A book the canon does not know is listed nowhere.
    std::vector<VersionBook> odd { { ReaderLibrary::kKjv, QStringLiteral("XYZ"), QStringLiteral("Odd"), 1, 1 } };
    EXPECT_TRUE(SidebarModel::bookSections(odd, Canon::shared()).isEmpty());
}

TEST_F(NavigatorModels, SectionTitlesNameTheOpenBook)
{
    reader().start();
    reader().open(vulgate("PSA", 3));
    const auto psalms = std::find_if(reader().books().begin(), reader().books().end(),
        [](const VersionBook& b) { return b.bookId == QStringLiteral("PSA"); });
    // The iterator is dereferenced for the native name below, so the test has to stop if the
    // version has no Psalms.
    ASSERT_NE(psalms, reader().books().end());
    EXPECT_EQ(SidebarModel::highlightsTitle(SidebarModel::bookName(reader().books(), reader().position())),
        QString(QStringLiteral("Highlights in ") + psalms->nativeName));
    // No position and a position in a book that isn't in the list both give the general wording,
    // so a title can always be formed.
    EXPECT_EQ(SidebarModel::bookName(reader().books(), std::nullopt), QStringLiteral("this book"));
    EXPECT_EQ(SidebarModel::notesTitle(SidebarModel::bookName(reader().books(), std::optional(vulgate("TOB", 1)))),
        QStringLiteral("Notes in this book"))
        << "the Gutenberg KJV has no Tobit";
}

TEST_F(NavigatorModels, RecentShowsSixOfTwelveNewestFirstInTheVersionBeingRead)
{
    reader().start();
    // With the Exodus chapter after the loop, fourteen different places are opened, more than the
    // twelve the list keeps.
    for (int chapter = 1; chapter <= 13; ++chapter)
        reader().open(kjv("GEN", chapter));
    reader().open(vulgate("EXO", 1));
    ASSERT_EQ(reader().recent().size(), 12);
    const QList<ReadingPosition> shown = SidebarModel::firstOf(reader().recent(), SidebarModel::kRecentLimit);
    ASSERT_EQ(shown.size(), 6);
    EXPECT_EQ(shown.first(), reader().recent().first());
    // An entry of another version opens in the version being read, without a verse.
    EXPECT_EQ(
        SidebarModel::recentTarget(reader().position(), reader().versions(), kjv("GEN", 13, 5)), vulgate("GEN", 13));
    // With nothing open the first version takes the place of the one being read; with no versions
    // either, there is no target.
    EXPECT_EQ(SidebarModel::recentTarget(std::nullopt, reader().versions(), kjv("GEN", 13)),
        place(reader().versions().front().id, "GEN", 13));
    EXPECT_FALSE(SidebarModel::recentTarget(std::nullopt, {}, kjv("GEN", 13)));
}

TEST_F(NavigatorModels, ExpansionFollowsThePositionAndKeepsBooksOpenedByHand)
{
    using Set = QSet<QString>;
    const auto id = [](const char* text) { return std::optional<QString>(QLatin1String(text)); };
    // The arguments are the open set, the book being left and the book being entered. The first is
    // closed and the second opened, while other books stay as they are: GEN and PSA become EXO and
    // PSA on the move from Genesis to Exodus.
    Set expanded = SidebarModel::followPosition({}, std::nullopt, id("GEN"));
    EXPECT_EQ(expanded, Set { QStringLiteral("GEN") });
    expanded = SidebarModel::toggled(expanded, QStringLiteral("PSA"));
    expanded = SidebarModel::followPosition(expanded, id("GEN"), id("EXO"));
    EXPECT_EQ(expanded, (Set { QStringLiteral("EXO"), QStringLiteral("PSA") }));
    expanded = SidebarModel::followPosition(expanded, id("EXO"), id("EXO"));
    EXPECT_EQ(expanded, (Set { QStringLiteral("EXO"), QStringLiteral("PSA") })) << "same book: nothing moves";
    expanded = SidebarModel::toggled(expanded, QStringLiteral("EXO"));
    EXPECT_EQ(expanded, Set { QStringLiteral("PSA") });
    // Exodus was already closed by hand, so leaving it removes nothing, and with no new book
    // nothing is opened.
    expanded = SidebarModel::followPosition(expanded, id("EXO"), std::nullopt);
    EXPECT_EQ(expanded, Set { QStringLiteral("PSA") });
}

TEST_F(NavigatorModels, FavoritesMoveBeforeTheDestinationOffset)
{
    const QStringList ids { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") };
    struct Move
    {
        const char* name;
        QList<int> sources;
        // Counts gaps in the old list, before anything is taken out: four rows have the
        // destinations 0 to 4.
        int destination;
        QStringList expected;
    };
    // Moving row 0 to destination 2 puts a before c, giving b, a, c, d. Sources 3 and 0 with
    // destination 2 put a and d before c, in list order rather than in the order of the sources.
    const Move moves[] = {
        { "third to the top", { 2 }, 0, { "c", "a", "b", "d" } },
        { "first to the end", { 0 }, 4, { "b", "c", "d", "a" } },
        { "first down one row (destination counts the old list)", { 0 }, 2, { "b", "a", "c", "d" } },
        { "onto itself", { 1 }, 1, { "a", "b", "c", "d" } },
        { "just after itself", { 1 }, 2, { "a", "b", "c", "d" } },
        { "two rows keep their order", { 3, 0 }, 2, { "b", "a", "d", "c" } },
        { "rows outside the list are ignored", { 9, -1 }, 0, { "a", "b", "c", "d" } },
        { "a destination past the end means the end", { 1 }, 99, { "a", "c", "d", "b" } },
    };
    for (const Move& m : moves)
        EXPECT_EQ(SidebarModel::movedIds(ids, m.sources, m.destination), m.expected) << m.name;
}

TEST_F(NavigatorModels, HighlightColoursFallBackToYellow)
{
    EXPECT_EQ(SidebarModel::color(QStringLiteral("yellow")), SidebarModel::color(QStringLiteral("magenta")));
    EXPECT_EQ(SidebarModel::color(QStringLiteral("yellow")), SidebarModel::color(QString()));
    EXPECT_EQ(SidebarModel::color(QStringLiteral("yellow")), SidebarModel::color(QStringLiteral("Green")))
        << "names are exact";
    // A name that fell back to yellow would add no new value to the set, so a size of five proves
    // that each name has its own colour.
    QSet<QRgb> distinct;
    for (const char* name : { "yellow", "green", "blue", "pink", "purple" })
        distinct.insert(SidebarModel::color(QLatin1String(name)).rgb());
    EXPECT_EQ(distinct.size(), 5);
}

TEST_F(NavigatorModels, NoteTooltipsCutAtTwoHundredCharactersOnAGraphemeBoundary)
{
    EXPECT_EQ(SidebarModel::noteTooltip(QStringLiteral("short *note*")), QStringLiteral("short *note*"));
    const QString exact(200, QLatin1Char('x'));
    // Exactly 200 characters pass unchanged. Two more are simply cut off, and no ellipsis is
    // added.
    EXPECT_EQ(SidebarModel::noteTooltip(exact), exact);
    EXPECT_EQ(SidebarModel::noteTooltip(QString(exact + QStringLiteral("yz"))), exact);
    // 199 letters, then a family emoji of seven code points and an e with a combining accent: both stay whole.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The emoji is the 200th visible character but takes eight UTF-16 units, so the result is 207
    // units long. A plain cut after 200 units would leave half a surrogate pair.
    const QString text = QString(199, QLatin1Char('a')) + family + QStringLiteral("e\u0301tc");
    EXPECT_EQ(SidebarModel::noteTooltip(text), QString(QString(199, QLatin1Char('a')) + family));
    // Here the 200th character is an e with two combining accents. It is kept whole, which makes
    // 202 units, and the tail is dropped.
    const QString accents = QString(199, QLatin1Char('a')) + QStringLiteral("e\u0301\u0301tail");
    EXPECT_EQ(
        SidebarModel::noteTooltip(accents), QString(QString(199, QLatin1Char('a')) + QStringLiteral("e\u0301\u0301")));
}
