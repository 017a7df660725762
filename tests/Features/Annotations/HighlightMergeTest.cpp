/*
 * Paints and clears highlights through an AnnotationRepository over a fresh library, then checks
 * which rows remain and how runs of verses were joined, cut or left alone. The table-driven test
 * sets up rows at earlier clock times, applies one more paint at the latest time and compares the
 * rows as text, including creation time and whether the row id survived. Two further tests cover
 * stored values the merge must not lose: a colour without an enum value and a verse in a book the
 * canon lacks. The last test calls the adjacency rules of HighlightMerge directly, without a
 * database.
 */
#include "AnnotationsTestSupport.h"

#include "Core/Annotations/HighlightMerge.h"
#include "Core/Canon/Canon.h"

namespace {

const QDateTime kEarly = QDateTime::fromString(QStringLiteral("2026-01-01T00:00:00.000Z"), Qt::ISODateWithMs);
const QDateTime kOld = QDateTime::fromString(QStringLiteral("2026-02-01T00:00:00.000Z"), Qt::ISODateWithMs);
// The half second matters: rows are compared with this value exactly, so storing a time without
// its milliseconds would fail the test.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00.500Z"), Qt::ISODateWithMs);

// One call of setHighlight. An empty colour clears the range instead of painting it.
struct Paint
{
    VerseRange range;
    std::optional<HighlightColor> color;
};

struct MergeCase
{
    const char* name;
    QList<Paint> before; // painted in order; the first at kEarly, the rest at kOld
    Paint paint; // at kNow
    // Each row: "<book> c:v-c:v <colour> <created early|old|now> <id same|new>", in verse order.
    QStringList after;
};

// Turns a creation time into the word used in the expected rows. A date equal to neither kEarly
// nor kOld reads as "now".
QString when(const QDateTime& date)
{
    return date == kEarly ? QStringLiteral("early") : date == kOld ? QStringLiteral("old") : QStringLiteral("now");
}

VerseRange jhn(qint64 c, qint64 v, qint64 ce, qint64 ve)
{
    return range("JHN", c, v, ce, ve);
}

// Typed as optionals so that they fit Paint::color, where std::nullopt stands for clearing.
const std::optional<HighlightColor> yellow = HighlightColor::yellow;
const std::optional<HighlightColor> green = HighlightColor::green;

} // namespace

TEST(HighlightMerge, EveryEdgeCaseOfTheMerge)
{
    // A joined run takes its creation time from the piece that comes first in verse order, not
    // from the oldest piece. In the gap case 3:5-3:7 is painted first (early) and 3:1-3:3 second
    // (old); painting 3:4 joins them as 3:1-3:7 created "old". A row that the paint touches or
    // borders is written again under a new id, even when its verses and colour stay as they were;
    // a row out of reach keeps its id.
    const QList<MergeCase> cases {
        { "painting after a run extends it and keeps its creation", { { jhn(3, 1, 3, 4), yellow } },
            { jhn(3, 5, 3, 7), yellow }, { "JHN 3:1-3:7 yellow early new" } },
        { "painting before a run starts a new creation", { { jhn(3, 4, 3, 7), yellow } }, { jhn(3, 1, 3, 3), yellow },
            { "JHN 3:1-3:7 yellow now new" } },
        { "another colour inside splits the run", { { jhn(3, 1, 3, 6), yellow } }, { jhn(3, 3, 3, 4), green },
            { "JHN 3:1-3:2 yellow early new", "JHN 3:3-3:4 green now new", "JHN 3:5-3:6 yellow early new" } },
        { "clearing inside cuts a hole", { { jhn(3, 1, 3, 6), yellow } }, { jhn(3, 3, 3, 4), std::nullopt },
            { "JHN 3:1-3:2 yellow early new", "JHN 3:5-3:6 yellow early new" } },
        { "clearing next to a run rewrites it unchanged", { { jhn(3, 1, 3, 6), yellow } },
            { jhn(3, 7, 3, 8), std::nullopt }, { "JHN 3:1-3:6 yellow early new" } },
        { "another colour next to a run rewrites it", { { jhn(3, 1, 3, 4), yellow } }, { jhn(3, 5, 3, 6), green },
            { "JHN 3:1-3:4 yellow early new", "JHN 3:5-3:6 green now new" } },
        { "filling a gap joins both runs, created as the first",
            { { jhn(3, 5, 3, 7), yellow }, { jhn(3, 1, 3, 3), yellow } }, { jhn(3, 4, 3, 4), yellow },
            { "JHN 3:1-3:7 yellow old new" } },
        { "the last verse of a counted chapter joins the next chapter", { { jhn(3, 30, 3, 36), yellow } },
            { jhn(4, 1, 4, 2), yellow }, { "JHN 3:30-4:2 yellow early new" } },
        { "a verse before the chapter's end does not join the next chapter", { { jhn(3, 30, 3, 35), yellow } },
            { jhn(4, 1, 4, 2), yellow }, { "JHN 3:30-3:35 yellow early same", "JHN 4:1-4:2 yellow now new" } },
        { "a book the canon lacks never joins across chapters", { { range("XYZ", 3, 2, 3, 2), yellow } },
            { range("XYZ", 4, 1, 4, 1), yellow }, { "XYZ 3:2-3:2 yellow early same", "XYZ 4:1-4:1 yellow now new" } },
        { "a chapter past the canon's list never joins across chapters", { { jhn(30, 2, 30, 2), yellow } },
            { jhn(31, 1, 31, 1), yellow }, { "JHN 30:2-30:2 yellow early same", "JHN 31:1-31:1 yellow now new" } },
        { "other books keep their rows", { { range("MAT", 3, 1, 3, 4), yellow } }, { jhn(3, 5, 3, 5), yellow },
            { "JHN 3:5-3:5 yellow now new", "MAT 3:1-3:4 yellow early same" } },
        { "painting a run again in its colour replaces it", { { jhn(3, 1, 3, 4), yellow } },
            { jhn(3, 1, 3, 4), yellow }, { "JHN 3:1-3:4 yellow early new" } },
        { "a range that expands to nothing changes nothing", { { jhn(3, 1, 3, 4), yellow } },
            { jhn(3, 6, 3, 5), yellow }, { "JHN 3:1-3:4 yellow early same" } },
        { "a whole middle chapter is painted", {}, { jhn(2, 25, 4, 1), green }, { "JHN 2:25-4:1 green now new" } },
        { "a run chapters away in the book is left alone", { { jhn(1, 1, 1, 4), yellow } }, { jhn(3, 5, 3, 5), yellow },
            { "JHN 1:1-1:4 yellow early same", "JHN 3:5-3:5 yellow now new" } },
        { "a long run from an earlier chapter is split", { { jhn(1, 1, 5, 10), yellow } }, { jhn(3, 5, 3, 5), green },
            { "JHN 1:1-3:4 yellow early new", "JHN 3:5-3:5 green now new", "JHN 3:6-5:10 yellow early new" } },
        { "the chapter's last verse joins a run opening the next chapter", { { jhn(4, 1, 4, 2), yellow } },
            { jhn(3, 36, 3, 36), yellow }, { "JHN 3:36-4:2 yellow now new" } },
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new library for each case, so no rows carry over from the one before.
        EmptyLibrary library;
        AnnotationRepository repo(library.database(), Canon::shared());
        NotificationCounter notifications;
        QDateTime clock = kEarly;
        // The lambda captures the clock by reference, so assigning to it below sets the time of
        // the next write.
        repo.setClock([&] { return clock; });
        for (const Paint& p : c.before) {
            // A failed assertion here leaves the whole test, so the cases after it do not run.
            ASSERT_TRUE(repo.setHighlight(p.range, p.color).ok());
            clock = kOld;
        }
        QStringList idsBefore;
        // Copying into a QList gives the loop a list of its own, so the result returned by the
        // call need not outlive this expression.
        for (const Highlight& h : QList<Highlight>(*repo.allHighlights()))
            idsBefore.append(h.id);
        // Taken before the final paint, so that posts from the setup paints belong to the
        // baseline.
        const int posted = notifications.settled();
        clock = kNow;
        ASSERT_TRUE(repo.setHighlight(c.paint.range, c.paint.color).ok());
        // One paint posts exactly one notification, however many rows it splits or joins. This
        // also holds for the reversed range 3:6-3:5, which changes no row.
        EXPECT_EQ(notifications.settled(), posted + 1);

        QList<Highlight> rows = *repo.allHighlights();
        // Sorting makes the comparison independent of the order in which the repository returns
        // rows. Books sort by their id as text, so JHN comes before MAT.
        std::sort(rows.begin(), rows.end(), [](const Highlight& a, const Highlight& b) {
            return std::tuple(a.bookId, a.chapter, a.verseStart) < std::tuple(b.bookId, b.chapter, b.verseStart);
        });
        QStringList got;
        for (const Highlight& h : rows) {
            const bool same = idsBefore.contains(h.id);
            // A new id means the final paint wrote the row, so its update time must be kNow even
            // if its creation time was inherited from an older run.
            if (!same) {
                EXPECT_EQ(h.updatedAt, kNow) << h.id.toStdString();
            }
            // The numbers fill %1 to %5 one at a time; the last call fills %6 to %8 together,
            // giving for example "JHN 3:1-3:7 yellow early new".
            got.append(QStringLiteral("%1 %2:%3-%4:%5 %6 %7 %8")
                           .arg(h.bookId)
                           .arg(h.chapter)
                           .arg(h.verseStart)
                           .arg(h.chapterEnd)
                           .arg(h.verseEnd)
                           .arg(h.color, when(h.createdAt), same ? QStringLiteral("same") : QStringLiteral("new")));
        }
        // Compared as one string, so a failure shows the complete list of rows, including missing
        // or extra ones.
        EXPECT_EQ(got.join(QStringLiteral(" | ")).toStdString(), c.after.join(QStringLiteral(" | ")).toStdString());
    }
}

TEST(HighlightMerge, AColourTheStoreDoesNotKnowIsCarriedThrough)
{
    EmptyLibrary library;
    // Inserted with SQL because setHighlight takes a HighlightColor, which cannot express this
    // colour.
    ASSERT_TRUE(library
                    .exec(QStringLiteral("INSERT INTO highlight VALUES ('T', 'JHN', 3, 1, 3, 4, 'teal', "
                                         "'2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000');"))
                    .ok());
    AnnotationRepository repo(library.database(), Canon::shared());
    // Verse 5 borders the teal run 1-4, so the merge has to handle that row. The colours differ,
    // so the two stay apart and the text "teal" must come back unchanged.
    ASSERT_TRUE(repo.setHighlight(jhn(3, 5, 3, 5), HighlightColor::yellow).ok());
    QStringList got;
    for (const Highlight& h : QList<Highlight>(*repo.allHighlights()))
        got.append(QStringLiteral("%1-%2 %3").arg(h.verseStart).arg(h.verseEnd).arg(h.color));
    got.sort();
    EXPECT_EQ(got, (QStringList { "1-4 teal", "5-5 yellow" }));
}

// Joined across a chapter the canon does not count, 3:2 and 4:1 would become "3:2–4:1", which expands back to
// 4:1 alone: the next paint touching that row would silently drop 3:2.
TEST(HighlightMerge, AVerseOfAnUncountedChapterSurvivesTheNextPaint)
{
    EmptyLibrary library;
    AnnotationRepository repo(library.database(), Canon::shared());
    ASSERT_TRUE(repo.setHighlight(range("XYZ", 3, 2, 3, 2), HighlightColor::yellow).ok());
    ASSERT_TRUE(repo.setHighlight(range("XYZ", 4, 1, 4, 1), HighlightColor::yellow).ok());
    // 4:1 and 4:2 lie in one chapter, so they join without a verse count. This is the paint that
    // touches the 4:1 row, after which 3:2 must still be there.
    ASSERT_TRUE(repo.setHighlight(range("XYZ", 4, 2, 4, 2), HighlightColor::yellow).ok());
    QStringList got;
    for (const Highlight& h : QList<Highlight>(*repo.allHighlights()))
        got.append(h.range().label(Canon::shared(), {}));
    got.sort();
    EXPECT_EQ(got, (QStringList { "XYZ 3:2", "XYZ 4:1\u20132" }));
}

// follows is directed: the second verse must come right after the first. adjacent accepts either
// order, but a verse is not adjacent to itself. Crossing into the next chapter needs a known verse
// count, a first verse at or past that count, and verse 1 as the second. John 3 counts 36 verses,
// so 3:36 and even 3:40 lead to 4:1, while 3:35 does not.
TEST(HighlightMerge, FollowingVerses)
{
    const Canon& canon = Canon::shared();
    const auto ref = [](const char* book, qint64 c, qint64 v) { return VerseRef { QLatin1String(book), c, v }; };
    EXPECT_TRUE(HighlightMerge::follows(canon, ref("JHN", 3, 16), ref("JHN", 3, 17)));
    EXPECT_TRUE(HighlightMerge::follows(canon, ref("JHN", 3, 36), ref("JHN", 4, 1)));
    EXPECT_TRUE(HighlightMerge::follows(canon, ref("JHN", 3, 40), ref("JHN", 4, 1))) << "past the count";
    EXPECT_FALSE(HighlightMerge::follows(canon, ref("JHN", 3, 35), ref("JHN", 4, 1)));
    EXPECT_FALSE(HighlightMerge::follows(canon, ref("JHN", 3, 36), ref("JHN", 4, 2)));
    EXPECT_FALSE(HighlightMerge::follows(canon, ref("JHN", 3, 16), ref("MAT", 3, 17)));
    EXPECT_FALSE(HighlightMerge::adjacent(canon, ref("JHN", 3, 16), ref("JHN", 3, 16)));
    EXPECT_TRUE(HighlightMerge::adjacent(canon, ref("JHN", 4, 1), ref("JHN", 3, 36)));
    EXPECT_FALSE(HighlightMerge::follows(canon, ref("XYZ", 3, 2), ref("XYZ", 4, 1)));
    // The same pair is accepted above with the shared canon; without a count for chapter 3 its
    // last verse is unknown, so the answer is no.
    EXPECT_FALSE(HighlightMerge::follows(Canon(), ref("JHN", 3, 36), ref("JHN", 4, 1))) << "an empty canon";
}
