/*
 * Checks the plain Study records without a database: passage references, the JSON text that holds
 * the tags, the Markdown built from a Study, and equality together with hashing. References first
 * go through a table of texts for parse(). Its results then feed canonical() and label(), next to
 * a few records built by hand for states that parse() does not return.
 */
#include "Core/Studies/Study.h"

#include <gtest/gtest.h>

namespace {

// One row of the table. Where parses is false the test ends early, so the fields after it are
// blank fillers that are not compared.
struct ParseCase
{
    // Becomes part of the test's name in gtest, so it has to be unique and made of letters, digits
    // or underscores.
    const char* name;
    QString text;
    bool parses;
    QString bookId;
    qint64 chapter;
    std::optional<qint64> verseStart;
    std::optional<qint64> verseEnd;
};

class StudyRefParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(StudyRefParse, ReadsTheCanonicalText)
{
    const ParseCase& c = GetParam();
    // The id is not part of the text; parse() hands it through into the record.
    const auto ref = StudyRef::parse(c.text, QStringLiteral("S1"));
    // A mismatch ends the test here, so the return below is reached when no reference was
    // expected.
    ASSERT_EQ(ref.has_value(), c.parses);
    if (!ref)
        return;
    EXPECT_EQ(ref->studyId, QStringLiteral("S1"));
    EXPECT_EQ(ref->bookId, c.bookId);
    EXPECT_EQ(ref->chapter, c.chapter);
    EXPECT_EQ(ref->verseStart, c.verseStart);
    EXPECT_EQ(ref->verseEnd, c.verseEnd);
}

const QString JHN = QStringLiteral("JHN");
const QString KI1 = QStringLiteral("1KI");
constexpr std::nullopt_t none = std::nullopt;

// Book and chapter must be readable or the whole text is refused, as is a chapter too large for 64
// bits. After the chapter, a piece that does not read is dropped. One verse fills both ends:
// JHN.3.16 gives 16 and 16. In 1KI.3-5 the hyphen follows the chapter, so there is an end 5
// without a start. 1KI.2.10-3.5 loses the 3 and gives 10 and 5, which shows that the ends are not
// put in order. Chapter 0 is accepted.
INSTANTIATE_TEST_SUITE_P(Cases, StudyRefParse,
    ::testing::Values(ParseCase { "LowerCaseBook", QStringLiteral("jhn.3"), false, {}, 0, none, none },
        ParseCase { "UnknownBook", QStringLiteral("XYZ.1"), false, {}, 0, none, none },
        ParseCase { "BookOnly", QStringLiteral("JHN"), false, {}, 0, none, none },
        ParseCase { "BookAndDot", QStringLiteral("JHN."), false, {}, 0, none, none },
        ParseCase { "ChapterNotANumber", QStringLiteral("JHN.x"), false, {}, 0, none, none },
        ParseCase { "LeadingBlank", QStringLiteral(" JHN.3"), false, {}, 0, none, none },
        ParseCase { "Empty", QString(), false, {}, 0, none, none },
        ParseCase { "HyphensOnly", QStringLiteral("--"), false, {}, 0, none, none },
        ParseCase { "SignedChapter", QStringLiteral("JHN.-3"), false, {}, 0, none, none },
        ParseCase { "Chapter", QStringLiteral("1KI.3"), true, KI1, 3, none, none },
        ParseCase { "VerseNotANumber", QStringLiteral("JHN.3.x"), true, JHN, 3, none, none },
        ParseCase { "ChapterZero", QStringLiteral("JHN.0"), true, JHN, 0, none, none },
        ParseCase { "FourthPieceIgnored", QStringLiteral("JHN.3.16.2"), true, JHN, 3, 16, 16 },
        ParseCase { "Verse", QStringLiteral("JHN.3.16"), true, JHN, 3, 16, 16 },
        ParseCase { "Range", QStringLiteral("1KI.2.10-12"), true, KI1, 2, 10, 12 },
        ParseCase { "LastVerseOnly", QStringLiteral("1KI.3-5"), true, KI1, 3, none, 5 },
        ParseCase { "ChapterAfterHyphenDropped", QStringLiteral("1KI.2.10-3.5"), true, KI1, 2, 10, 5 },
        ParseCase { "TrailingHyphen", QStringLiteral("JHN.3.16-"), true, JHN, 3, 16, 16 },
        ParseCase { "EndNotANumber", QStringLiteral("JHN.3.16-x"), true, JHN, 3, 16, 16 },
        ParseCase { "HugeNumber", QStringLiteral("JHN.99999999999999999999"), false, {}, 0, none, none }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StudyRef, CanonicalTextSurvivesARoundTrip)
{
    // Holds one text for each shape of reference. A text that parse() shortens cannot be listed
    // here: JHN.3.16.2 would come back as JHN.3.16.
    for (const QString& text : { QStringLiteral("1KI.3"), QStringLiteral("JHN.3.16"), QStringLiteral("1KI.2.10-12"),
             QStringLiteral("1KI.3-5") }) {
        const auto ref = StudyRef::parse(text, {});
        ASSERT_TRUE(ref) << text.toStdString();
        EXPECT_EQ(ref->canonical(), text);
    }
}

TEST(StudyRef, SingleVerseHasNoHyphen)
{
    // Start and end both 7 is how parse() stores a single verse. Without the end the text is the
    // same, so records that differ in verseEnd can share one canonical text.
    StudyRef ref { {}, JHN, 3, 7, 7 };
    EXPECT_EQ(ref.canonical(), QStringLiteral("JHN.3.7"));
    ref.verseEnd.reset();
    EXPECT_EQ(ref.canonical(), QStringLiteral("JHN.3.7"));
}

TEST(StudyRef, LabelNamesTheBookFromTheCanon)
{
    // The label joins the verses with an en dash, while the canonical text uses a hyphen.
    EXPECT_EQ(StudyRef::parse(QStringLiteral("1KI.2.10-12"), {})->label(), QStringLiteral("1 Kings 2:10\u201312"));
    EXPECT_EQ(StudyRef::parse(QStringLiteral("JHN.3.16"), {})->label(), QStringLiteral("John 3:16"));
    // A last verse without a first one shows the chapter only.
    EXPECT_EQ(StudyRef::parse(QStringLiteral("1KI.3-5"), {})->label(), QStringLiteral("1 Kings 3"));
    // Built by hand because parse() refuses an unknown book. label() then shows the book id in
    // place of a name.
    const StudyRef unknown { {}, QStringLiteral("XYZ"), 4, 2, 3 };
    EXPECT_EQ(unknown.label(), QStringLiteral("XYZ 4:2\u20133"));
}

TEST(StudyTags, AnythingButAListOfTextsReadsAsNoTags)
{
    Study study;
    // One element of the wrong type loses the whole list: ["a",2] gives no tags, not just "a".
    // Empty and broken JSON also read as no tags instead of as an error.
    for (const char* stored :
        { "", "not json", "{\"a\":1}", "\"one\"", "[\"a\",2]", "[null]", "[[\"a\"]]", "[\"a\"" }) {
        study.tags = QString::fromUtf8(stored);
        EXPECT_TRUE(study.tagList().isEmpty()) << stored;
    }
    study.tags = QStringLiteral("[\"grace\",\"\u00e9den\"]");
    EXPECT_EQ(study.tagList(), (QStringList { QStringLiteral("grace"), QStringLiteral("\u00e9den") }));
}

TEST(StudyTags, WritesCompactJsonAsGiven)
{
    Study study;
    study.setTagList({});
    EXPECT_EQ(study.tags, QStringLiteral("[]"));
    // The leading blank and the repeated tag are kept, so a caller who wants tidy tags has to tidy
    // them first. The quotes are escaped and do not break the list when it is read back.
    study.setTagList({ QStringLiteral(" Kings"), QStringLiteral("say \"hi\""), QStringLiteral(" Kings") });
    EXPECT_EQ(study.tags, QStringLiteral("[\" Kings\",\"say \\\"hi\\\"\",\" Kings\"]"));
    EXPECT_EQ(study.tagList().size(), 3);
}

TEST(StudyMarkdown, NotesSectionOnlyWithNotes)
{
    Study study;
    study.title = QStringLiteral("Wisdom");
    study.question = QStringLiteral("What did Solomon ask for?");
    study.answerMarkdown = QStringLiteral("An understanding heart.");
    // The text is compared exactly: it ends in one newline, and without notes the heading for them
    // is absent too.
    EXPECT_EQ(study.contextMarkdown(),
        QStringLiteral("# Study: Wisdom\n\n## Question\n\nWhat did Solomon ask for?\n\n## Answer\n\n"
                       "An understanding heart.\n"));
    // A single blank is a note.
    study.userNotesMarkdown = QStringLiteral(" ");
    EXPECT_EQ(study.contextMarkdown(),
        QStringLiteral("# Study: Wisdom\n\n## Question\n\nWhat did Solomon ask for?\n\n## Answer\n\n"
                       "An understanding heart.\n\n## My notes\n\n \n"));
}

TEST(StudyRecords, EqualityAndHashCoverEveryField)
{
    Study a;
    a.id = QStringLiteral("A");
    Study b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // The field goes from unset to set with an empty value. Those are two different states, both
    // for == and for the hash.
    b.sourceSessionId = QString();
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));

    const StudyRef whole { QStringLiteral("A"), JHN, 3, none, none };
    const StudyRef verse { QStringLiteral("A"), JHN, 3, 0, none };
    EXPECT_NE(whole, verse);
    // Hashes of unequal records may collide in general; this checks that verse 0 and no verse do
    // not.
    EXPECT_NE(qHash(whole), qHash(verse));
}

} // namespace
