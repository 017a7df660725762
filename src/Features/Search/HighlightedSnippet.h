#pragma once

#include <QList>
#include <QString>

// One stretch of a search snippet: literal text, and whether it is a match (drawn bold in the accent colour).
struct SnippetRun
{
    QString text;
    bool match = false;

    bool operator==(const SnippetRun&) const = default;
};

// Splits a snippet at its match markers (U+0001 turns the highlight on, U+0002 off; switches, not brackets).
// The markers never reach the output; every other character, markup and control characters included, is kept
// as literal text. Empty runs are left out.
QList<SnippetRun> highlightedSnippet(const QString& snippet);

// The runs joined back into plain text, for layout and accessibility.
QString snippetPlainText(const QList<SnippetRun>& runs);
