/*
 * Turns verses into the text a copy puts on the clipboard, with no state beyond constants. A
 * selection goes through withReference, a stretch of the open chapter through chapter. Both strip
 * the layout marks before building their lines and hand Markdown to blockquote. A selection stays
 * one text except under verseNumbers, while a chapter is rebuilt verse by verse, numbered in every
 * format.
 */
#include "Core/Annotations/CopyComposer.h"

#include <QRegularExpression>
#include <QStringList>

namespace CopyComposer {

namespace {

const QString kOpenQuote = QStringLiteral("\u201C");
const QString kCloseQuoteDash = QStringLiteral("\u201D \u2014 ");

QString numbered(const VerseLine& line)
{
    return QString::number(line.number) + QLatin1Char(' ') + withoutLayoutMarks(line.text);
}

} // namespace

QString withoutLayoutMarks(const QString& text)
{
    // Paragraph signs (¶, ⁋, ⸿) that editions print at the start of a paragraph, with the blanks that set them
    // off from the next word; line breaks stay, so the markdown lines keep their shape.
    static const QRegularExpression marks(QStringLiteral("[\\x{00B6}\\x{204B}\\x{2E3F}][ \\t\\x{00A0}]*"));
    QString clean = text;
    // remove works in place, hence the copy. A blank before a mark stays, so "end. ¶ Next" becomes
    // "end. Next" and the words do not run together.
    return clean.remove(marks);
}

QString blockquote(const QString& body, const QString& label)
{
    QStringList lines;
    for (const QString& line : body.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.append(QStringLiteral("> ") + line);
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n> \u2014 ") + label;
}

QString withReference(const QString& label, const QString& text, CopyFormat format, const std::vector<VerseLine>& lines)
{
    // Trimming comes second because removing a mark can leave a blank at either end.
    const QString trimmed = withoutLayoutMarks(text).trimmed();
    switch (format) {
    case CopyFormat::plain:
        return kOpenQuote + trimmed + kCloseQuoteDash + label;
    case CopyFormat::referenceFirst:
        return label + QLatin1Char(' ') + trimmed;
    case CopyFormat::markdown:
        return blockquote(trimmed, label);
    case CopyFormat::verseNumbers: {
        QStringList body;
        for (const VerseLine& line : lines)
            body.append(numbered(line));
        return kOpenQuote + (body.isEmpty() ? trimmed : body.join(QLatin1Char(' '))) + kCloseQuoteDash + label;
    }
    }
    return {};
}

std::optional<QString> chapter(
    const ChapterSource& source, std::optional<qint64> from, std::optional<qint64> to, CopyFormat format)
{
    std::vector<VerseLine> kept;
    for (const VerseLine& line : source.lines) {
        // A missing bound leaves that side open; from above to keeps nothing.
        if ((!from || line.number >= *from) && (!to || line.number <= *to))
            kept.push_back(line);
    }
    if (kept.empty())
        return std::nullopt;
    QString label = source.bookName + QLatin1Char(' ') + QString::number(source.chapter);
    // The label names the verses found, not the bounds asked for: 16 to 20 in a chapter that stops
    // at 18 gives ":16–18", and a single verse gives ":16". Without bounds it stops at the chapter
    // number.
    if (from || to) {
        label += QLatin1Char(':') + QString::number(kept.front().number);
        if (kept.back().number != kept.front().number)
            label += QStringLiteral("\u2013") + QString::number(kept.back().number);
    }
    label += QStringLiteral(" (") + source.abbrev + QLatin1Char(')');
    QStringList bodyLines;
    for (const VerseLine& line : kept)
        bodyLines.append(numbered(line));
    const QString body = bodyLines.join(QLatin1Char('\n'));
    // The body already carries verse numbers, so these two formats give the same text.
    switch (format) {
    case CopyFormat::plain:
    case CopyFormat::verseNumbers:
        return body + QStringLiteral("\n\u2014 ") + label;
    case CopyFormat::referenceFirst:
        return label + QLatin1Char('\n') + body;
    case CopyFormat::markdown:
        return blockquote(body, label);
    }
    return std::nullopt;
}

} // namespace CopyComposer
