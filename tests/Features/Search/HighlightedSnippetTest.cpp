/*
 * Checks how a snippet is cut into plain and highlighted runs at the control characters U+0001,
 * which starts a match, and U+0002, which ends it, and how the runs join up again as text without
 * them.
 */
#include "Features/Search/HighlightedSnippet.h"

#include <gtest/gtest.h>

namespace {

// Runs written as "plain|*match*|plain" for a readable table.
QString describe(const QList<SnippetRun>& runs)
{
    QStringList parts;
    for (const SnippetRun& run : runs)
        parts.append(run.match ? QLatin1Char('*') + run.text + QLatin1Char('*') : run.text);
    return parts.join(QLatin1Char('|'));
}

} // namespace

TEST(HighlightedSnippet, MarkersSwitchTheHighlight)
{
    struct Row
    {
        const char* name;
        QString snippet;
        QString expected;
    };
    const QChar on(0x0001);
    const QChar off(0x0002);
    // A start inside a match closes the run and opens a new one, so start, a, start, b, end, c
    // gives two highlighted runs and a plain one. Markers with no text between them leave no
    // trace, and an end outside a match still splits the plain text in two.
    const Row rows[] = {
        { "a match between plain text",
            QString(QStringLiteral("a") + on + QStringLiteral("b") + off + QStringLiteral("c")), "a|*b*|c" },
        { "no markers is one plain run", "just text", "just text" },
        { "empty shows nothing", "", "" },
        { "only markers shows nothing", QString(QString(on) + off + on + off), "" },
        { "a second start does not nest",
            QString(QString(on) + QStringLiteral("a") + on + QStringLiteral("b") + off + QStringLiteral("c")),
            "*a*|*b*|c" },
        { "an end outside a match only ends the run", QString(QStringLiteral("a") + off + QStringLiteral("b")), "a|b" },
        { "an open start runs to the end", QString(QStringLiteral("a") + on + QStringLiteral("bc")), "a|*bc*" },
        { "markup stays literal", QString(QStringLiteral("<b>x</b> ") + on + QStringLiteral("&amp;") + off),
            "<b>x</b> |*&amp;*" },
        { "other control characters pass through", QString(QStringLiteral("a\u0003b\tc")),
            QString(QStringLiteral("a\u0003b\tc")) },
        { "text beyond the basic plane", QString(on + QStringLiteral("\U0001D11E") + off + QStringLiteral("\u2026")),
            QString(QStringLiteral("*\U0001D11E*|\u2026")) },
    };
    for (const Row& row : rows)
        EXPECT_EQ(describe(highlightedSnippet(row.snippet)), row.expected) << row.name;
}

TEST(HighlightedSnippet, PlainTextJoinsTheRunsWithoutMarkers)
{
    const QString snippet = QStringLiteral("The Lord is my \u0001shepherd\u0002; I shall not want\u2026");
    EXPECT_EQ(snippetPlainText(highlightedSnippet(snippet)),
        QStringLiteral("The Lord is my shepherd; I shall not want\u2026"));
    const QList<SnippetRun> runs = highlightedSnippet(snippet);
    // Text before, match, text after. The size is asserted first because the next line reads index
    // 1.
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[1], (SnippetRun { QStringLiteral("shepherd"), true }));
}
