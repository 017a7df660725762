/*
 * Checks how studies and their chapter refs become list rows, and how those rows become labelled
 * sections. Library builds studies with refs and passes them to rows(), which filters them;
 * groups() then orders the rows by canon or by date, and layout() flattens the sections into one
 * string to compare. The order in which a test adds studies matters, since it sets their update
 * times and settles ties. The final test covers the conditions that enable the continue and save
 * actions.
 */
#include "Core/Studies/StudiesList.h"
#include "Core/Studies/SaveStudyControls.h"

#include <gtest/gtest.h>

namespace {

using namespace StudiesList;

const QDateTime kBase(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

// Studies as the controller lists them: the most recently updated first.
struct Library
{
    QList<Study> studies;
    // Kept apart from the studies and joined to them by study id, so a test can replace the refs
    // without touching the studies.
    QList<StudyRef> refs;

    // The returned reference is good only until the next add, which may reallocate the list.
    Study& add(const QString& id, const QString& title, const QStringList& refTexts = {}, const QStringList& tags = {})
    {
        Study study;
        study.id = id;
        study.title = title;
        study.question = QStringLiteral("Question ") + id;
        study.answerMarkdown = QStringLiteral("Answer ") + id;
        study.setTagList(tags);
        study.createdAt = kBase;
        // The size is read before the append, so the first study gets kBase, the second one minute
        // earlier, the third two. That keeps the list newest first unless a test overrides
        // updatedAt.
        study.updatedAt = kBase.addSecs(-60 * studies.size());
        for (const QString& text : refTexts) {
            // "GEN.10" gives book GEN and chapter 10. A text without a dot would leave parts[1]
            // out of range.
            const QStringList parts = text.split(u'.');
            StudyRef ref { id, parts[0], parts[1].toLongLong(), std::nullopt, std::nullopt };
            refs.append(ref);
        }
        studies.append(study);
        return studies.last();
    }
    QList<Row> rows(const Filter& filter = {}) const { return StudiesList::rows(studies, refs, filter); }
};

// "label: id id; label: id" for a glance at the sections.
QString layout(const QList<Section>& sections)
{
    // Sections and ids are joined in the order received, so one comparison checks both the section
    // order and the row order within it.
    QStringList parts;
    for (const Section& section : sections) {
        QStringList ids;
        for (const Row& row : section.rows)
            ids << row.study.id;
        parts << section.label + QStringLiteral(": ") + ids.join(u' ');
    }
    return parts.join(QStringLiteral("; "));
}

TEST(StudiesList, AStudyIsListedOncePerChapterOrOnceNewestFirst)
{
    Library lib;
    lib.add(QStringLiteral("S"), QStringLiteral("Creation"));
    // The two Genesis 1 refs differ only in their last two values and share one row, so three refs
    // give two rows.
    lib.refs = { StudyRef { QStringLiteral("S"), QStringLiteral("GEN"), 1, 1, 1 },
        StudyRef { QStringLiteral("S"), QStringLiteral("GEN"), 1, 5, 7 },
        StudyRef { QStringLiteral("S"), QStringLiteral("EXO"), 2, std::nullopt, std::nullopt } };
    const QList<Row> rows = lib.rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].id(), QStringLiteral("Genesis 1|S"));
    EXPECT_EQ(rows[0].groupOrder, 1001);
    EXPECT_EQ(rows[1].id(), QStringLiteral("Exodus 2|S"));
    EXPECT_NE(rows[0], rows[1]);
    EXPECT_EQ(layout(groups(rows, kSortCanonical)), QStringLiteral("Genesis 1: S; Exodus 2: S"));
    // By date the study appears once although it has two rows. The row kept is the first, Genesis
    // 1.
    const auto newest = groups(rows, kSortDate);
    EXPECT_EQ(layout(newest), QStringLiteral("Newest first: S"));
    EXPECT_EQ(newest[0].rows[0].group, QStringLiteral("Genesis 1"));
}

TEST(StudiesList, SectionsComeByCanonOrderThenChapterNumberUnlinkedLast)
{
    Library lib;
    // Added in exactly the reverse of the expected canonical order, so the sections cannot come
    // out right by keeping the input order. Genesis 2 before Genesis 10 also shows that chapters
    // compare as numbers, not as text.
    lib.add(QStringLiteral("U"), QStringLiteral("Loose"));
    lib.add(QStringLiteral("X"), QStringLiteral("Apocryphal"), { QStringLiteral("XYZ.5") });
    lib.add(QStringLiteral("E"), QStringLiteral("Exodus"), { QStringLiteral("EXO.1") });
    lib.add(QStringLiteral("G10"), QStringLiteral("Ten"), { QStringLiteral("GEN.10") });
    lib.add(QStringLiteral("G2"), QStringLiteral("Two"), { QStringLiteral("GEN.2") });
    const QList<Row> rows = lib.rows();
    EXPECT_EQ(layout(groups(rows, kSortCanonical)),
        QStringLiteral("Genesis 2: G2; Genesis 10: G10; Exodus 1: E; XYZ 5: X; Unlinked: U"));
    // Any sort value but "date" is canonical order.
    EXPECT_EQ(groups(rows, QStringLiteral("title")), groups(rows, kSortCanonical));
    // The first row is the unlinked study U. The largest possible order value puts it behind even
    // XYZ, a book the canon does not know.
    EXPECT_EQ(rows.first().groupOrder, std::numeric_limits<qint64>::max());
    EXPECT_EQ(layout(groups(rows, kSortDate)), QStringLiteral("Newest first: U X E G10 G2"));

    Filter genesis;
    genesis.book = QStringLiteral("GEN");
    EXPECT_EQ(layout(groups(lib.rows(genesis), kSortCanonical)), QStringLiteral("Genesis 2: G2; Genesis 10: G10"));
}

TEST(StudiesList, BookFilterKeepsOnlyThatBooksChapters)
{
    Library lib;
    // The filter works on rows, not whole studies: this study passes through its Exodus ref, yet
    // must not bring its Genesis row along.
    lib.add(QStringLiteral("S"), QStringLiteral("Both"), { QStringLiteral("EXO.3"), QStringLiteral("GEN.1") });
    Filter exodus;
    exodus.book = QStringLiteral("EXO");
    EXPECT_EQ(layout(groups(lib.rows(exodus), kSortCanonical)), QStringLiteral("Exodus 3: S"));
}

TEST(StudiesList, TitlesCompareByScalarValuesAfterNormalisation)
{
    Library lib;
    // Later in the list means updated earlier.
    lib.add(QStringLiteral("E1"), QStringLiteral("\u00c9den"), { QStringLiteral("GEN.2") });
    lib.add(QStringLiteral("A"), QStringLiteral("apple"), { QStringLiteral("GEN.2") });
    // E followed by U+0301 composes to U+00C9, so this title equals E1's and the update order
    // decides between them. Composed, both come after "apple" (U+0061); decomposed, they would
    // start with U+0045 and come before "Zion".
    lib.add(QStringLiteral("E2"), QStringLiteral("E\u0301den"), { QStringLiteral("GEN.2") });
    lib.add(QStringLiteral("Z"), QStringLiteral("Zion"), { QStringLiteral("GEN.2") });
    lib.add(QStringLiteral("Z2"), QStringLiteral("Zion"), { QStringLiteral("GEN.2") });
    // Stays U+FF21 under canonical normalisation. A compatibility form would fold it to a plain A
    // and move it ahead of "Zion".
    lib.add(QStringLiteral("P"), QStringLiteral("\uFF21 fullwidth"), { QStringLiteral("GEN.2") });
    // In UTF-16 this letter starts with the surrogate 0xD801, which is below 0xFF21. Comparing
    // code units would therefore put H before P.
    lib.add(QStringLiteral("H"), QStringLiteral("\U00010400 deseret"), { QStringLiteral("GEN.2") });
    // Equal titles keep the list's order (the more recently updated first); an astral letter sorts after U+FF21.
    EXPECT_EQ(layout(groups(lib.rows(), kSortCanonical)), QStringLiteral("Genesis 2: Z Z2 A E1 E2 P H"));
    EXPECT_TRUE(textLess(QStringLiteral("Zion"), QStringLiteral("apple")));
    EXPECT_FALSE(textLess(QStringLiteral("\u00c9"), QStringLiteral("E\u0301")));
}

TEST(StudiesList, NewestFirstFollowsUpdatedAtStably)
{
    Library lib;
    lib.add(QStringLiteral("A"), QStringLiteral("a"), { QStringLiteral("GEN.1") });
    lib.add(QStringLiteral("B"), QStringLiteral("b"), { QStringLiteral("GEN.1") }).updatedAt = kBase.addDays(1);
    // Ties with A, replacing the default of two minutes earlier. A stable sort leaves A ahead of
    // C, while B moves to the front from second place.
    lib.add(QStringLiteral("C"), QStringLiteral("c"), { QStringLiteral("GEN.1") }).updatedAt = kBase;
    EXPECT_EQ(layout(groups(lib.rows(), kSortDate)), QStringLiteral("Newest first: B A C"));
}

TEST(StudiesList, NoRowsMeansNoSectionInEitherMode)
{
    Library lib;
    lib.add(QStringLiteral("A"), QStringLiteral("Grace"), { QStringLiteral("ROM.5") });
    Filter nothing;
    nothing.text = QStringLiteral("no such words");
    const QList<Row> rows = lib.rows(nothing);
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_TRUE(groups(rows, kSortDate).isEmpty());
    EXPECT_TRUE(groups(rows, kSortCanonical).isEmpty());
}

TEST(StudiesList, FiltersByTextTagAndBook)
{
    Library lib;
    lib.add(QStringLiteral("A"), QStringLiteral("Grace Abounding"), { QStringLiteral("ROM.5") },
        { QStringLiteral("grace") });
    lib.add(QStringLiteral("B"), QStringLiteral("Law"), { QStringLiteral("EXO.20") },
           { QStringLiteral("law"), QStringLiteral("grace") })
        .userNotesMarkdown
        = QStringLiteral("Mount SINAI");
    // Has no ref, and its tag differs from "grace" only in case.
    lib.add(QStringLiteral("C"), QStringLiteral("Free"), {}, { QStringLiteral("Grace") });
    const auto idsFor = [&](const Filter& filter) {
        QStringList ids;
        for (const Row& row : lib.rows(filter))
            ids << row.study.id;
        return ids.join(u' ');
    };
    // Text matches without regard to case and inside words, in the user notes as well as the
    // title. Tags must match exactly, which leaves C out of "grace". Tag and book together must
    // both hold, so adding EXO drops A.
    EXPECT_EQ(idsFor({ QStringLiteral("sinai"), kAll, kAll }), QStringLiteral("B"));
    EXPECT_EQ(idsFor({ QStringLiteral("ABOUND"), kAll, kAll }), QStringLiteral("A"));
    EXPECT_EQ(idsFor({ QString(), QStringLiteral("grace"), kAll }), QStringLiteral("A B"));
    EXPECT_EQ(idsFor({ QString(), QStringLiteral("grace"), QStringLiteral("EXO") }), QStringLiteral("B"));
    // "grace" is on two studies but is listed once, and capital G sorts before small g.
    EXPECT_EQ(allTags(lib.studies),
        (QStringList { QStringLiteral("Grace"), QStringLiteral("grace"), QStringLiteral("law") }));
}

TEST(StudiesList, BookFilterOffersMissingIdsFirstThenCanonOrder)
{
    const QList<StudyRef> refs { { QStringLiteral("A"), QStringLiteral("JHN"), 3, {}, {} },
        { QStringLiteral("A"), QStringLiteral("GEN"), 1, {}, {} },
        { QStringLiteral("B"), QStringLiteral("XYZ"), 1, {}, {} },
        { QStringLiteral("B"), QStringLiteral("GEN"), 2, {}, {} },
        { QStringLiteral("C"), QStringLiteral("EXO"), 1, {}, {} } };
    // GEN occurs twice but is offered once. An unknown book leads here, whereas among the sections
    // it follows the known ones.
    EXPECT_EQ(allBooks(refs),
        (QStringList { QStringLiteral("XYZ"), QStringLiteral("GEN"), QStringLiteral("EXO"), QStringLiteral("JHN") }));
}

TEST(SaveStudyControls, ContinueNeedsATickAndSaveNeedsAnAnswer)
{
    EXPECT_FALSE(SaveStudyControls::continueEnabled({}));
    EXPECT_TRUE(SaveStudyControls::continueEnabled({ QStringLiteral("E1") }));

    // An answer of nothing but whitespace counts as empty, while spaces around real text do no
    // harm. During the saving phase even a good answer keeps the action disabled, so a second save
    // cannot start from it.
    EXPECT_FALSE(SaveStudyControls::saveStudyEnabled(QStringLiteral(" \n\t \r\n"), SaveStudyPhase::review));
    EXPECT_FALSE(SaveStudyControls::saveStudyEnabled(QString(), SaveStudyPhase::review));
    EXPECT_TRUE(SaveStudyControls::saveStudyEnabled(QStringLiteral(" A "), SaveStudyPhase::review));
    EXPECT_FALSE(SaveStudyControls::saveStudyEnabled(QStringLiteral("A"), SaveStudyPhase::saving));
}

} // namespace
