/*
 * Pins the exact text of a self-test report, the reading of raw status strings and the step from
 * check outcomes to results. The text and count tests build their reports by hand through result()
 * and report(), so every time in them is a fixed number. The runner test goes through
 * SelfTestRunner::run instead, where times are real and are checked for order and sign alone.
 * Texts are compared whole, so one changed blank, dash or line break fails the test.
 */
#include "Features/SelfTest/SelfTestRunner.h"
#include "Support/ScopedGermanLocale.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using Verdict = SelfTestResult::Status;

SelfTestResult result(const QString& group, const QString& name, Verdict status, const QString& detail, double seconds)
{
    SelfTestResult r;
    r.group = group;
    r.name = name;
    r.status = status;
    r.detail = detail;
    r.duration = seconds;
    return r;
}

// 02:02:03.600 at one hour east of UTC has to read 01:02:03Z in the title: the hour is taken off,
// and the 600 ms are cut rather than rounded up to 04.
SelfTestReport report(QList<SelfTestResult> results)
{
    SelfTestReport r;
    r.results = std::move(results);
    // Given in another zone: the title shows UTC.
    r.startedAt = QDateTime(QDate(2026, 12, 16), QTime(2, 2, 3, 600), QTimeZone(3600));
    r.finishedAt = r.startedAt;
    return r;
}

} // namespace

TEST(SelfTestReport, TextByteForByte)
{
    struct Case
    {
        const char* what;
        QList<SelfTestResult> results;
        const char* text;
    };
    // Durations are given in seconds and printed as whole milliseconds: 1.2346 gives 1235, 0.0024
    // gives 2 and 0.0104 gives 10. A heading is written whenever the group differs from the row
    // before, so Database comes twice and keeps the run order. An empty detail drops its dash too.
    const QList<Case> cases = {
        { "empty", {}, "Verdanth Self-Test — 2026-12-16T01:02:03Z\n\nResult: PASSED — 0 passed, 0 failed, 0 skipped" },
        { "skip only passes",
            { result("Versions", "Installed versions", Verdict::skip, "no versions installed", 0.0004) },
            "Verdanth Self-Test — 2026-12-16T01:02:03Z\n"
            "\n[Versions]\n"
            "  SKIP  Installed versions (0 ms) — no versions installed\n"
            "\nResult: PASSED — 0 passed, 0 failed, 1 skipped" },
        { "groups, empty detail, rounding, recurring group",
            { result("Database", "A", Verdict::pass, "ok", 1.2346), result("Database", "B", Verdict::pass, "", 0.0024),
                result("Canon", "C", Verdict::fail, "84 books", 0.0104),
                result("Database", "D", Verdict::skip, "x", 0) },
            "Verdanth Self-Test — 2026-12-16T01:02:03Z\n"
            "\n[Database]\n"
            "  PASS  A (1235 ms) — ok\n"
            "  PASS  B (2 ms)\n"
            "\n[Canon]\n"
            "  FAIL  C (10 ms) — 84 books\n"
            "\n[Database]\n"
            "  SKIP  D (0 ms) — x\n"
            "\nResult: FAILED — 2 passed, 1 failed, 1 skipped" },
    };
    for (const Case& c : cases) {
        const SelfTestReport r = report(c.results);
        EXPECT_EQ(r.text().toStdString(), std::string(c.text)) << c.what;
        // The verdict is read off the expected text, so the empty and the skip-only report must
        // pass as well.
        EXPECT_EQ(r.passed(), !QString::fromUtf8(c.text).contains(QLatin1String("FAILED"))) << c.what;
    }
    // The decimal comma of the user's locale never reaches the report.
    const ScopedGermanLocale german;
    ASSERT_TRUE(german.active());
    // The case with 1235 ms is used because German grouping would also show here, as 1.235.
    EXPECT_EQ(report(cases[2].results).text().toStdString(), std::string(cases[2].text));
}

TEST(SelfTestReport, CountsAndRawValues)
{
    const SelfTestReport r = report({ result("G", "a", Verdict::pass, "", 0), result("G", "b", Verdict::skip, "", 0),
        result("G", "c", Verdict::pass, "", 0), result("G", "d", Verdict::fail, "", 0) });
    // Passed, failed, skipped: a and c, then d, then b.
    EXPECT_EQ(r.counts(), (SelfTestReport::Counts { 2, 1, 1 }));
    EXPECT_FALSE(r.passed());

    EXPECT_EQ(SelfTestResult::statusFromRawValue(QStringLiteral("PASS")), Verdict::pass);
    EXPECT_EQ(SelfTestResult::statusFromRawValue(QStringLiteral("FAIL")), Verdict::fail);
    EXPECT_EQ(SelfTestResult::statusFromRawValue(QStringLiteral("SKIP")), Verdict::skip);
    // Matching is exact. Other case, a leading blank or an empty string gives nullopt, not some
    // default status.
    for (const char* raw : { "pass", "Pass", " PASS", "" })
        EXPECT_EQ(SelfTestResult::statusFromRawValue(QString::fromLatin1(raw)), std::nullopt) << raw;
}

TEST(SelfTestRunner, TurnsEveryOutcomeIntoAResultInOrder)
{
    // One check for each kind of outcome. A general Error counts as a failure with its message as
    // the detail, and the checks around it still get their results.
    const QList<SelfTestCheck> checks = {
        { "G", "passes", [] { return SelfTestOutcome(QStringLiteral("fine")); } },
        { "G", "skips", []() -> SelfTestOutcome { return fail(SelfTestSkip { QStringLiteral("not here") }); } },
        { "H", "fails", []() -> SelfTestOutcome { return fail(SelfTestFailure { QStringLiteral("broken") }); } },
        { "H", "errs",
            []() -> SelfTestOutcome {
                return fail(Error { QStringLiteral("disk I/O error"), 10 });
            } },
    };
    const SelfTestReport r = SelfTestRunner::run(checks);
    ASSERT_EQ(r.results.size(), 4);
    const QList<std::pair<Verdict, QString>> expected = { { Verdict::pass, "fine" }, { Verdict::skip, "not here" },
        { Verdict::fail, "broken" }, { Verdict::fail, "disk I/O error" } };
    for (qsizetype i = 0; i < 4; ++i) {
        EXPECT_EQ(r.results[i].name, checks[i].name);
        EXPECT_EQ(r.results[i].group, checks[i].group);
        EXPECT_EQ(r.results[i].status, expected[i].first) << i;
        EXPECT_EQ(r.results[i].detail, expected[i].second) << i;
        EXPECT_GE(r.results[i].duration, 0.0);
    }
    EXPECT_NE(r.results[0].id, r.results[1].id);
    EXPECT_LE(r.startedAt, r.finishedAt);
    EXPECT_FALSE(r.passed());
    // A run without checks has no failure and therefore passes.
    EXPECT_TRUE(SelfTestRunner::run({}).passed());
}
