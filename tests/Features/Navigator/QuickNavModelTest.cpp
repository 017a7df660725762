/*
 * Exercises the go-to field's model against a running reader and a real library: assigned text
 * becomes a list of reference suggestions with one selected row, and a jump turns a suggestion
 * into a navigation of the reader. The tests type with setText(), step through the rows with
 * move() or setSelection(), then look at the reader's position and at the last renderChapter
 * argument its fake page received. The fixture starts the reader and readies the page before
 * making the model, so a test begins with the KJV open at Genesis 1. Several tests then open
 * another edition or remove versions to see which Bible a suggestion would open in.
 */
#include "Reader/ReaderFixture.h"

#include "Core/Canon/Canon.h"
#include "Core/Canon/ReferenceParser.h"
#include "Core/Store/ScriptureRepository.h"
#include "Features/Navigator/QuickNavModel.h"

#include <QSignalSpy>

namespace {

// Joined into a failure message, so that a wrong number of suggestions shows which ones were
// offered.
QStringList labels(const QList<ReferenceSuggestion>& suggestions)
{
    QStringList out;
    for (const ReferenceSuggestion& suggestion : suggestions)
        out.append(suggestion.label());
    return out;
}

} // namespace

// The go-to field's model over the real library: the catalogue's KJV (with the Apocrypha), Gutenberg's KJV in the
// Vulgate numbering (no Apocrypha) and the companion fixture.
class QuickNav : public ReaderFixture
{
protected:
    // The model holds a pointer to the reader, so the base fixture has to come up first.
    void SetUp() override
    {
        ReaderFixture::SetUp();
        reader().start();
        page().ready();
        m_model = std::make_unique<QuickNavModel>(&reader());
    }
    // The reverse of SetUp: the model goes while the reader it points to still exists.
    void TearDown() override
    {
        m_model.reset();
        ReaderFixture::TearDown();
    }

    QuickNavModel& model() { return *m_model; }
    QJsonValue lastRender() { return page().lastArgument(QStringLiteral("renderChapter")); }
    void removeVersion(const QString& id)
    {
        // Two things are asserted: that the call succeeded, and that the value it returned is
        // true. A failed ASSERT leaves only this helper, so the calling test runs on.
        auto removed = ScriptureRepository(m_library->database()).remove(id);
        ASSERT_TRUE(removed && *removed);
        reader().reloadVersions();
    }

    std::unique_ptr<QuickNavModel> m_model;
};

TEST_F(QuickNav, BlankTextGivesNothingAndBlanksAroundAReferenceReachTheParser)
{
    // The third text mixes a tab with a no-break space and an em space, so testing for ASCII
    // blanks alone would not be enough.
    for (const QString& blank : { QStringLiteral(""), QStringLiteral("   "), QStringLiteral("\t \u00A0\u2003") }) {
        model().setText(blank);
        EXPECT_TRUE(model().suggestions().isEmpty()) << blank.toStdString();
    }
    model().setText(QStringLiteral("  jn 3:16\t"));
    const QList<ReferenceSuggestion> typed = model().suggestions();
    ASSERT_FALSE(typed.isEmpty());
    EXPECT_EQ(typed.first().label(), QStringLiteral("John 3:16"));
    // The untrimmed text is what the parser reads, with the open book as the current book.
    QHash<QString, QString> names;
    for (const VersionBook& book : reader().books())
        names.insert(book.bookId, book.nativeName);
    QHash<QString, qint64> counts;
    for (const VersionBook& book : reader().books())
        counts.insert(book.bookId, book.chapterCount);
    // The expected list comes from a parser built here from the open version's own book names and
    // chapter counts. The model has to pass the same inputs, the untrimmed text included, to get
    // an equal list.
    const ReferenceParser parser(Canon::shared(), names, counts);
    EXPECT_EQ(typed, parser.suggestions(QStringLiteral("  jn 3:16\t"), QStringLiteral("GEN"), 5));
    EXPECT_LE(typed.size(), QuickNavModel::kLimit);
}

TEST_F(QuickNav, EveryAssignmentRecomputesAndSelectsTheFirstRow)
{
    model().setText(QStringLiteral("j"));
    ASSERT_GE(model().suggestions().size(), 3);
    model().move(2);
    ASSERT_EQ(model().selection(), 2);
    // The spy starts after the move, so the one signal it counts is the step from row 2 back to
    // row 0. Assigning the same text again must still reset the selection.
    QSignalSpy spy(&model(), &QuickNavModel::selectionChanged);
    model().setText(QStringLiteral("j"));
    EXPECT_EQ(model().selection(), 0);
    EXPECT_EQ(spy.size(), 1);
}

TEST_F(QuickNav, MoveWrapsWithANonNegativeModuloForAnyStep)
{
    model().move(1);
    EXPECT_EQ(model().selection(), 0) << "no suggestions: the keys change nothing";
    model().setText(QStringLiteral("j"));
    // The expected rows in the table below are worked out modulo 5, so the count has to be exactly
    // that.
    const int count = int(model().suggestions().size());
    ASSERT_EQ(count, 5) << labels(model().suggestions()).join(QStringLiteral(", ")).toStdString();

    struct Step
    {
        const char* name;
        int from;
        int step;
        int expected;
    };
    // In C++ the remainder of a negative number is negative or zero, hence the negative steps.
    // From row 0, -12 leaves -2, which becomes 3 once the count is added; the smallest int,
    // -2147483648, leaves -3 and so becomes 2.
    const Step steps[] = {
        { "up from the first wraps to the last", 0, -1, 4 },
        { "down from the last wraps to the first", 4, 1, 0 },
        { "a step of several rows", 1, 3, 4 },
        { "a step past the count", 2, 11, 3 },
        { "a large negative step", 0, -12, 3 },
        { "exactly minus the count", 3, -5, 3 },
        { "a step near the int limit", 0, std::numeric_limits<int>::min(), 2 },
    };
    for (const Step& s : steps) {
        model().setSelection(s.from);
        model().move(s.step);
        EXPECT_EQ(model().selection(), s.expected) << s.name;
    }
}

TEST_F(QuickNav, ReturnWithAnEmptyListOpensNothing)
{
    // Three jumps must fail: one with no suggestions, then one just before the first row and one
    // just past the last.
    const auto before = reader().position();
    EXPECT_FALSE(model().jump());
    model().setText(QStringLiteral("jn 3:16"));
    EXPECT_FALSE(model().jump(-1));
    EXPECT_FALSE(model().jump(int(model().suggestions().size())));
    EXPECT_EQ(reader().position(), before);
    EXPECT_EQ(model().text(), QStringLiteral("jn 3:16")) << "a failed jump leaves the text and the list";
    EXPECT_FALSE(model().suggestions().isEmpty());
}

TEST_F(QuickNav, AVerseOpensScrolledAndFlashedAndEmptiesTheField)
{
    model().setText(QStringLiteral("jn 3:16"));
    // Moves the selection off row 0 when there is more than one suggestion, so that jump(0) has to
    // go by its argument and not by the selection.
    model().move(1);
    EXPECT_TRUE(model().jump(0));
    ASSERT_TRUE(reader().position());
    EXPECT_EQ(*reader().position(), kjv("JHN", 3, 16));
    EXPECT_EQ(lastRender()[QLatin1String("scrollTo")].toString(), QStringLiteral("JHN.3.16"));
    EXPECT_TRUE(lastRender()[QLatin1String("flash")].toBool());
    EXPECT_EQ(reader().backStack().last(), kjv("GEN", 1)) << "history is recorded";
    EXPECT_TRUE(model().text().isEmpty());
    EXPECT_TRUE(model().suggestions().isEmpty());
    EXPECT_EQ(model().selection(), 0);
}

TEST_F(QuickNav, AChapterOpensWithoutScrollOrFlash)
{
    model().setText(QStringLiteral("rom 5"));
    ASSERT_EQ(model().suggestions().first().label(), QStringLiteral("Romans 5"));
    EXPECT_TRUE(model().jump());
    EXPECT_EQ(*reader().position(), kjv("ROM", 5));
    // toBool() is also false for a missing key, so this accepts a flash that is false or left out.
    // The scrollTo key has to be absent altogether.
    EXPECT_FALSE(lastRender()[QLatin1String("flash")].toBool());
    EXPECT_FALSE(lastRender().toObject().contains(QLatin1String("scrollTo")));
}

TEST_F(QuickNav, AVerseOpensInTheOpenVersionsOwnNumbering)
{
    reader().open(vulgate("PSA", 1));
    model().setText(QStringLiteral("ps 23:4"));
    const ReferenceSuggestion first = model().suggestions().first();
    ASSERT_EQ(first.label(), QStringLiteral("Psalms 23:4"));
    EXPECT_TRUE(first.inCurrentVersion);
    ASSERT_TRUE(model().targetVersion(first));
    EXPECT_EQ(model().targetVersion(first)->id, ReaderLibrary::kVulgate);
    EXPECT_TRUE(model().jump());
    // The Vulgate counts the shepherd psalm as 22.
    EXPECT_EQ(*reader().position(), vulgate("PSA", 22, 4));
    // The position holds the version's own number, but the page is told the canonical one: 23:4 is
    // typed, 22:4 becomes the position and PSA.23.4 is scrolled to.
    EXPECT_EQ(lastRender()[QLatin1String("scrollTo")].toString(), QStringLiteral("PSA.23.4"));
}

TEST_F(QuickNav, ABookTheOpenVersionLacksOpensInABibleThatHasIt)
{
    // This edition has no Tobit, so the suggestion is marked as outside the current version and
    // its target falls to the KJV.
    reader().open(vulgate("GEN", 1));
    model().setText(QStringLiteral("tobit 2"));
    ASSERT_FALSE(model().suggestions().isEmpty());
    const ReferenceSuggestion first = model().suggestions().first();
    ASSERT_EQ(first.bookId, QStringLiteral("TOB"));
    EXPECT_FALSE(first.inCurrentVersion);
    ASSERT_TRUE(model().targetVersion(first));
    EXPECT_EQ(model().targetVersion(first)->id, ReaderLibrary::kKjv);
    EXPECT_TRUE(model().jump());
    EXPECT_EQ(*reader().position(), kjv("TOB", 2));
}

TEST_F(QuickNav, ACompanionEditionIsNeverATarget)
{
    reader().open(story(1));
    model().setText(QStringLiteral("jn 3:16"));
    const ReferenceSuggestion first = model().suggestions().first();
    ASSERT_TRUE(model().targetVersion(first));
    // The preferred Bible: the last Bible read, which was the KJV at Genesis 1.
    EXPECT_EQ(model().targetVersion(first)->id, ReaderLibrary::kKjv);
    EXPECT_TRUE(model().jump());
    EXPECT_EQ(*reader().position(), kjv("JHN", 3, 16));
}

TEST_F(QuickNav, WithoutAPositionEverySuggestionOpensInThePreferredBible)
{
    FakeReaderPage* page = nullptr;
    // This controller is given its version list but is not started, so it has versions and no
    // position.
    auto fresh = makeController(&page);
    fresh->reloadVersions();
    QuickNavModel model(fresh.get());
    EXPECT_FALSE(model.currentVersion());
    model.setText(QStringLiteral("ps 23"));
    ASSERT_FALSE(model.suggestions().isEmpty());
    ASSERT_TRUE(model.targetVersion(model.suggestions().first()));
    EXPECT_EQ(model.targetVersion(model.suggestions().first())->id, ReaderLibrary::kKjv);
    EXPECT_TRUE(model.jump());
    EXPECT_EQ(*fresh->position(), kjv("PSA", 23));
}

TEST_F(QuickNav, ACompanionOnlyLibraryDisablesEveryRow)
{
    // The story is opened first, so neither Bible is the open version when it is removed.
    // Suggestions still appear for a verse, a chapter and a single letter, but they have no
    // target.
    reader().open(story(1));
    removeVersion(ReaderLibrary::kKjv);
    removeVersion(ReaderLibrary::kVulgate);
    for (const QString& text : { QStringLiteral("jn 3:16"), QStringLiteral("ps 23"), QStringLiteral("g") }) {
        model().setText(text);
        ASSERT_FALSE(model().suggestions().isEmpty()) << text.toStdString();
        for (const ReferenceSuggestion& suggestion : model().suggestions())
            EXPECT_FALSE(model().targetVersion(suggestion)) << suggestion.label().toStdString();
        EXPECT_FALSE(model().jump());
        EXPECT_EQ(model().text(), text);
    }
}

TEST_F(QuickNav, KeptAnswersFollowALibraryChange)
{
    reader().open(vulgate("GEN", 1));
    model().setText(QStringLiteral("tobit 2"));
    const ReferenceSuggestion first = model().suggestions().first();
    // Asking once before the removal matters: it gives the model an answer to keep. Afterwards
    // only the edition without Tobit is left, so the same suggestion must have no target.
    ASSERT_TRUE(model().targetVersion(first));
    removeVersion(ReaderLibrary::kKjv);
    EXPECT_FALSE(model().targetVersion(first)) << "the removed version's answer is not kept";
}
