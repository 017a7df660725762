#include "Features/Search/HighlightedSnippet.h"

namespace {

constexpr char16_t kMatchStart = 0x0001;
constexpr char16_t kMatchEnd = 0x0002;

} // namespace

QList<SnippetRun> highlightedSnippet(const QString& snippet)
{
    QList<SnippetRun> runs;
    QString buffer;
    bool inMatch = false;
    const auto flush = [&] {
        if (buffer.isEmpty())
            return;
        runs.append(SnippetRun { buffer, inMatch });
        buffer.clear();
    };
    // Both markers are single UTF-16 units that never occur inside a surrogate pair, so walking code units
    // splits exactly where walking scalars would.
    for (const QChar c : snippet) {
        if (c.unicode() == kMatchStart) {
            flush();
            inMatch = true;
        } else if (c.unicode() == kMatchEnd) {
            flush();
            inMatch = false;
        } else {
            buffer.append(c);
        }
    }
    flush();
    return runs;
}

QString snippetPlainText(const QList<SnippetRun>& runs)
{
    QString text;
    for (const SnippetRun& run : runs)
        text += run.text;
    return text;
}
