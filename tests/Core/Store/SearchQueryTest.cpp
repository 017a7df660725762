/*
 * Checks how SearchRepository::ftsQuery turns typed search text into an FTS5 expression, and
 * whether FTS5 then takes that expression. One table of texts and exact results drives the
 * parameterised suite, and the same rows go a second time through FtsProbe, which reports FTS5's
 * error, if there is one. Generated texts then take that second path, where only agreement between
 * the probe's error and the known failure forms is checked, not the wording. A last test nests
 * groups deeply to check the bound of 16 opening parentheses.
 */
#include "Core/Store/SearchRepository.h"

#include "FtsProbe.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace {

// One row of the table. The name becomes part of a GoogleTest test name, so it has to be unique
// and made of ASCII letters, digits or underscores, without spaces.
struct QueryCase
{
    const char* name;
    const char* text;
    // False puts a star after each plain word, so love also finds longer words that begin with it.
    // True leaves the star out unless it was typed, as the row with Love* shows.
    bool wholeWord;
    // No value means that the text holds nothing to search for, which ftsQuery reports by
    // returning no expression rather than an empty one.
    std::optional<const char*> expression;
};

// Rows marked "mended" differ from a plain left-to-right reading: a leading negation excludes, negations alone
// find nothing, FTS5 needs an explicit AND next to a group or after a negated term, and words the tokenizer splits
// become phrases.
const QueryCase kCases[] = {
    { "Word", "love", false, R"("love"*)" },
    { "WholeWord", "love", true, R"("love")" },
    { "ThreeWords", "faith hope love", false, R"("faith"* "hope"* "love"*)" },
    { "StarKeptWithWholeWord", "Love*", true, R"("Love"*)" },
    { "Phrase", R"("in the beginning")", false, R"("in the beginning")" },
    { "PhraseApostropheAndSpaces", R"("God's  love")", false, R"("God s love")" },
    { "ApostropheWordMended", "don't", false, R"("don t"*)" },
    { "TypographicApostropheWordMended", "don\u2019t", false, R"("don t"*)" },
    { "HyphenWordMended", "well-known", false, R"("well known"*)" },
    { "HyphenInPhraseMended", R"("a well-known truth")", false, R"("a well known truth")" },
    { "LowerCaseOperator", "light and darkness", false, R"("light"* AND "darkness"*)" },
    { "Group", "light or (dark* NOT night)", false, R"("light"* OR ("dark"* NOT "night"*))" },
    { "Negation", "grace -law", false, R"("grace"* NOT "law"*)" },
    { "LeadingNegationMended", "-law grace", false, R"("grace"* NOT "law"*)" },
    { "LeadingNegationBeforeTwoWordsMended", "-law grace mercy", false, R"("grace"* NOT "law"* AND "mercy"*)" },
    { "NegationBetweenWordsMended", "grace -law mercy", false, R"("grace"* NOT "law"* AND "mercy"*)" },
    { "LeadingNegationBeforeGroupMended", "-law (grace OR mercy)", false, R"(("grace"* OR "mercy"*) NOT "law"*)" },
    { "LeadingNegationInGroupMended", "(-law grace)", false, R"(("grace"* NOT "law"*))" },
    { "NegationAfterOperator", "grace OR -law", false, R"("grace"* OR "law"*)" },
    { "TwoNegations", "grace -law -sin", false, R"("grace"* NOT "law"* NOT "sin"*)" },
    { "OnlyNegationsMended", "-law -sin", false, std::nullopt },
    { "NegatedGroupOnlyMended", "(-sheep)", false, std::nullopt },
    { "NegationCarriesOverEmptyWord", "grace -!!! law", false, R"("grace"* NOT "law"*)" },
    { "LoneDash", "grace - law", false, R"("grace"* "law"*)" },
    { "DashBeforePhrase", R"(-"lost sheep")", false, R"("lost sheep")" },
    { "UnclosedGroup", "(shepherd OR sheep", false, R"(("shepherd"* OR "sheep"*))" },
    { "StrayClose", "shepherd)", false, R"("shepherd"*)" },
    { "LeadingOperator", "AND sheep", false, R"("sheep"*)" },
    { "TrailingOperator", "sheep AND", false, R"("sheep"*)" },
    { "OperatorWithPunctuation", "AND,", false, R"("AND"*)" },
    { "UnfinishedPhrase", R"("unfinished phrase)", false, R"("unfinished phrase")" },
    { "GroupBetweenWordsMended", "a(b)c", false, R"("a"* AND ("b"*) AND "c"*)" },
    { "WordBeforeGroupMended", "love (God)", false, R"("love"* AND ("God"*))" },
    { "StrayCloseBeforeGroupMended", "a ) ( b", false, R"("a"* AND ("b"*))" },
    { "TrailingOpen", "x (", false, R"("x"*)" },
    { "OperatorBeforeStrayClose", "sheep AND )", false, R"("sheep"* AND)" },
    { "OperatorAfterLeadingStrayCloseMended", "-day ) OR dark", false, R"("dark"* NOT "day"*)" },
    { "OperatorAfterStrayCloseMended", ") AND light", false, R"("light"*)" },
    { "OperatorBeforeGroupEndMended", "(light OR) dark", false, R"(("light"*) AND "dark"*)" },
    { "OperatorBeforeUnclosedGroupEndMended", "light (dark NOT", false, R"("light"* AND ("dark"*))" },
    { "EmptyGroup", "()", false, std::nullopt },
    { "Blank", "   ", false, std::nullopt },
    { "Punctuation", "!?", false, std::nullopt },
    { "Dash", "-", false, std::nullopt },
    { "Diacritics", "Ça", false, R"("Ça"*)" },
    { "Fraction", "½", false, R"("½"*)" },
    { "CombiningMarkStaysWithLetter", "cafe\u0301", false, "\"cafe\u0301\"*" },
    { "RepeatedWordOnce", "the the the", false, R"("the"*)" },
    { "RepeatedOrOnce", "a OR a OR a OR", false, R"("a"*)" },
    { "RepeatedWordOnceWhateverItsAsciiCase", "the The THE", false, R"("the"*)" },
    { "OtherLettersKeepTheirCase", "Ça ça", false, R"("Ça"* "ça"*)" },
    { "RepeatedPhraseOnce", R"("and the" "and the")", false, R"("and the")" },
    { "EveryTermRepeatedAlikeOnce", "love AND God AND love AND God", false, R"("love"* AND "God"*)" },
    { "RepeatWeighingOneTermMoreKept", "love AND God AND love", false, R"("love"* AND "God"* AND "love"*)" },
    { "RepeatInOneGroupWeighingItMoreKept", "x (a OR a)", false, R"("x"* AND ("a"* OR "a"*))" },
    { "RepeatedGroupOnce", "(a OR b) (a OR b)", false, R"(("a"* OR "b"*))" },
    { "RepeatedInsideGroups", "(x OR x) (a OR a)", false, R"(("x"*) AND ("a"*))" },
    { "RepeatsKeptAcrossMixedOperators", "a OR b a", false, R"("a"* OR "b"* "a"*)" },
    { "RepeatsKeptBesideNegation", "a -b a", false, R"("a"* NOT "b"* AND "a"*)" },
    { "PrefixAndWholeWordAreNotRepeats", "the the*", true, R"("the" "the"*)" },
};

class SearchQuery : public testing::TestWithParam<QueryCase>
{
};

TEST_P(SearchQuery, TranslatesToExpression)
{
    const QueryCase& c = GetParam();
    const auto expression = SearchRepository::ftsQuery(QString::fromUtf8(c.text), c.wholeWord);
    if (c.expression) {
        // An assertion, not an expectation, because the next line dereferences the optional.
        ASSERT_TRUE(expression.has_value()) << c.text;
        EXPECT_EQ(expression->toStdString(), std::string(*c.expression));
    } else {
        // The streamed operand is evaluated only when the expectation fails, and then there is a
        // value to dereference.
        EXPECT_FALSE(expression.has_value()) << expression->toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SearchQuery, testing::ValuesIn(kCases), [](const auto& info) { return std::string(info.param.name); });

// FTS5 must accept every expression, except those of the forms the query language knowingly passes on to fail.
void expectRunsOrKnownFailure(const FtsProbe& probe, const QString& text, bool wholeWord, int& failures)
{
    const auto expression = SearchRepository::ftsQuery(text, wholeWord);
    if (!expression)
        return;
    const std::optional<QString> error = probe.error(*expression);
    // A mismatch in either direction counts: an error in an expression of no known failure form,
    // or a known form that FTS5 accepts. The counter rises only on a mismatch, because && stops at
    // the first false operand. Only the first 20 are printed, while the count goes on for the
    // caller's final check.
    if (error.has_value() != FtsProbe::hasKnownFailureForm(*expression) && ++failures <= 20) {
        ADD_FAILURE() << "text: " << text.toStdString() << "\nexpression: " << expression->toStdString()
                      << "\nFTS5: " << (error ? error->toStdString() : "accepted");
    }
}

TEST(SearchQueryOnFts5, EveryTableExpressionRunsOrHasAKnownFailureForm)
{
    const FtsProbe probe;
    int failures = 0;
    for (const QueryCase& c : kCases)
        expectRunsOrKnownFailure(probe, QString::fromUtf8(c.text), c.wholeWord, failures);
    EXPECT_EQ(failures, 0);
}

// Random text over the language's tokens, from a fixed seed so a failure repeats.
QString generatedQuery(std::mt19937& random)
{
    // Both parentheses are listed twice, so they are drawn twice as often as the other tokens and
    // groups, closed or not, come up more.
    static const char* const kTokens[] = { "love", "dark", "day", "light*", "God", "x", "\u00e9t\u00e9", "\u00bd",
        "don't", "well-known", "AND", "OR", "NOT", "and", "or", "not", "(", "(", ")", ")", "\"", "-", "*", "!!!", ",",
        "-love", "-(", "NEAR", "\"lost sheep\"", "a:b", "^x" };
    // One to nine tokens, so the text is never empty. Plain remainders of the generator's output
    // are used because the standard fixes what mt19937 yields, but not what its distributions make
    // of it; the same seed thus gives the same texts with every library.
    const int count = 1 + int(random() % 9);
    QString text;
    for (int i = 0; i < count; ++i) {
        text += QString::fromUtf8(kTokens[random() % std::size(kTokens)]);
        // About one token in four gets no space after it and joins the next: "-" and "dark" become
        // "-dark", "love" and "(" become "love(".
        if (random() % 4 != 0)
            text += QLatin1Char(' ');
    }
    return text;
}

TEST(SearchQueryOnFts5, GeneratedQueriesRunOrHaveAKnownFailureForm)
{
    const FtsProbe probe;
    std::mt19937 random(20261217);
    int failures = 0;
    for (int i = 0; i < 4000; ++i) {
        const QString text = generatedQuery(random);
        // Odd rounds search for whole words and even rounds for prefixes, so each mode gets 2,000
        // texts.
        expectRunsOrKnownFailure(probe, text, i % 2 == 1, failures);
    }
    EXPECT_EQ(failures, 0);
}

TEST(SearchQueryOnFts5, GroupsNestedPastTheParserStackAreFlattened)
{
    const FtsProbe probe;
    for (const char* inner : { "a OR (b", "a NOT (b", "(a AND b OR (c", "a (" }) {
        QString text;
        // None of these pieces closes what it opens, so 60 copies leave 60 groups open, one inside
        // the other, and the third piece, with two parentheses, leaves 120.
        for (int i = 0; i < 60; ++i)
            text += QString::fromUtf8(inner) + QLatin1Char(' ');
        // The last word lands in the innermost group, so even the piece "a (" ends with something
        // to search for inside it.
        text += QStringLiteral("z");
        const auto expression = SearchRepository::ftsQuery(text, false);
        ASSERT_TRUE(expression.has_value());
        // No error at all is allowed here, not even one of a known failure form.
        EXPECT_EQ(probe.error(*expression), std::nullopt) << expression->toStdString();
        EXPECT_LE(expression->count(QLatin1Char('(')), 16) << expression->toStdString();
    }
    // Within the bound every group is kept.
    const QString nested = QString(16, QLatin1Char('(')) + QStringLiteral("a OR b") + QString(16, QLatin1Char(')'));
    // Exactly 16 levels must come back unchanged. The search is for whole words, so the two terms
    // are quoted but get no star.
    EXPECT_EQ(SearchRepository::ftsQuery(nested, true),
        QString(16, QLatin1Char('(')) + QStringLiteral("\"a\" OR \"b\"") + QString(16, QLatin1Char(')')));
}

} // namespace
