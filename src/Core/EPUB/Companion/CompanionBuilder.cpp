/*
 * Turns a stream of headings, text blocks and citations into a numbered list of stories with the
 * Bible chapters they cover. Headings only queue up; the first text or citation after them opens a
 * story, with the last queued heading as its title and the earlier ones as its group. Citations
 * are kept apart in document order, each with the index of its story, because a single chapter can
 * only be widened once the next citation is known. finish() therefore does the widening, merging,
 * dropping and renumbering, and must be called last.
 */
#include "Core/EPUB/Companion/CompanionBuilder.h"

#include "Core/EPUB/BookBuilder.h"
#include "Core/EPUB/Companion/CompanionParser.h"
#include "Core/EPUB/Companion/CompanionText.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace {

const QString kEmDash = QString(QChar(0x2014));

bool startsGroup(const QString& heading, const char* word)
{
    return heading.toLower().startsWith(QLatin1String(word));
}

// The letters of the text, by code point.
QString letters(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            if (QChar::isLetter(QChar::surrogateToUcs4(text.at(i), text.at(i + 1))))
                out += text.mid(i, 2);
            ++i;
        } else if (text.at(i).isLetter()) {
            out += text.at(i);
        }
    }
    return out;
}

QString capitalised(const QString& piece)
{
    const QString lower = piece.toLower();
    if (lower.isEmpty())
        return lower;
    const qsizetype first = lower.at(0).isHighSurrogate() && lower.size() > 1 ? 2 : 1;
    return lower.left(first).toUpper() + lower.mid(first);
}

// Numerals are tested first, so "ii" becomes "II" in any position; a small word stays in lower
// case unless start is set. Punctuation is ignored for the lookup but kept in the result, so "(OF"
// is looked up as "of".
QString titleCasePiece(const QString& piece, bool start)
{
    static const QSet<QString> kRomanNumerals = { QStringLiteral("i"), QStringLiteral("ii"), QStringLiteral("iii"),
        QStringLiteral("iv"), QStringLiteral("v"), QStringLiteral("vi"), QStringLiteral("vii"), QStringLiteral("viii"),
        QStringLiteral("ix"), QStringLiteral("x"), QStringLiteral("xi"), QStringLiteral("xii"), QStringLiteral("xiii"),
        QStringLiteral("xiv") };
    static const QSet<QString> kSmallWords = { QStringLiteral("a"), QStringLiteral("an"), QStringLiteral("and"),
        QStringLiteral("the"), QStringLiteral("of"), QStringLiteral("in"), QStringLiteral("on"), QStringLiteral("to"),
        QStringLiteral("for"), QStringLiteral("by"), QStringLiteral("at"), QStringLiteral("or"), QStringLiteral("from"),
        QStringLiteral("with"), QStringLiteral("into") };
    const QString core = CompanionText::trimPunctuation(piece.toLower());
    if (kRomanNumerals.contains(core))
        return piece.toUpper();
    if (!start && kSmallWords.contains(core))
        return piece.toLower();
    return capitalised(piece);
}

} // namespace

CompanionBuilder::CompanionBuilder(const CompanionParser& parser)
    : m_parser(parser)
{
}

void CompanionBuilder::heading(const QStringList& lines)
{
    if (!lines.isEmpty())
        m_pending.append(lines);
}

void CompanionBuilder::citation(const PassageSpan& span)
{
    openSectionIfNeeded();
    // Text and citations ahead of the first heading have no story to go to and are dropped.
    if (!m_current)
        return;
    // A range, even one written backwards, is taken at its word; only a single chapter may be
    // widened in finish().
    m_citations.push_back({ span, span.chapterEnd != span.chapterStart, m_current->idx });
}

void CompanionBuilder::content(const QString& html, const QString& plain)
{
    openSectionIfNeeded();
    if (!m_current)
        return;
    m_current->html += html;
    if (!m_current->plainText.isEmpty())
        m_current->plainText += QLatin1Char('\n');
    m_current->plainText += BookBuilder::collapse(plain);
}

void CompanionBuilder::openSectionIfNeeded()
{
    if (m_pending.isEmpty())
        return;
    closeSection();

    // With "PART I", "JOSEPH" and "THE DREAM" queued, the title is "The Dream", m_part becomes
    // "Part I" and m_sub becomes "Joseph".
    const QStringList titleLines = m_pending.takeLast();
    const QList<QStringList> groups = std::exchange(m_pending, {});
    QString lastGroup;
    for (const QStringList& group : groups) {
        QStringList cased;
        for (const QString& line : group)
            cased.append(titleCase(line));
        const QString heading = cased.join(QStringLiteral(" ") + kEmDash + QStringLiteral(" "));
        if (startsGroup(heading, "part ")) {
            m_part = heading;
            // A new part starts its own books, so the old book heading must not carry over into
            // it.
            m_book.clear();
        } else if (startsGroup(heading, "book ")) {
            m_book = heading;
        }
        lastGroup = heading;
    }
    // Only the last group heading can become the lower group; when it is a part or book, the
    // previous lower group ends.
    if (!groups.isEmpty())
        m_sub = startsGroup(lastGroup, "part ") || startsGroup(lastGroup, "book ") ? QString() : lastGroup;

    const std::optional<PassageSpan> titleCitation = m_parser.citation(titleLines.join(QLatin1Char(' ')));
    // A plain story title ends the lower group; part and book stay.
    if (groups.isEmpty() && !titleCitation)
        m_sub.clear();

    QStringList cased;
    for (const QString& line : titleLines)
        cased.append(titleCase(line));
    QString title;
    // "CHAPTER I" above "THE" and "FLOOD" gives "Chapter I: The Flood"; without the chapter line,
    // each line break becomes a colon.
    if (cased.size() >= 2 && titleLines.first().toUpper().startsWith(QLatin1String("CHAPTER")))
        title = cased.first() + QStringLiteral(": ") + cased.mid(1).join(QLatin1Char(' '));
    else
        title = cased.join(QStringLiteral(": "));

    QStringList group;
    for (const QString* heading : { &m_part, &m_book, &m_sub }) {
        if (!heading->isEmpty())
            group.append(*heading);
    }

    CompanionSection section;
    // Equals the place the story takes in m_sections if it is kept, so the previous story has to
    // be closed before this point. finish() uses it to index bySection.
    section.idx = int(m_sections.size());
    section.groupTitle = group.join(QStringLiteral(" ") + QChar(0x00B7) + QStringLiteral(" "));
    section.title = title;
    m_current = std::move(section);
    // A citation in the title is marked explicit, so even a single chapter there is not widened.
    if (titleCitation)
        m_citations.push_back({ *titleCitation, true, m_current->idx });
}

void CompanionBuilder::closeSection()
{
    if (m_current && !m_current->plainText.isEmpty())
        m_sections.append(std::move(*m_current));
    m_current.reset();
}

QList<CompanionSection> CompanionBuilder::finish()
{
    closeSection();

    // A citation of a single chapter stands for the stretch up to the next cited chapter of its book, at most
    // three chapters; the next citation may already belong to a later story.
    std::vector<QList<PassageSpan>> bySection(size_t(m_sections.size()));
    for (size_t i = 0; i < m_citations.size(); ++i) {
        PassageSpan span = m_citations[i].span;
        if (!m_citations[i].explicitRange && i + 1 < m_citations.size()) {
            const PassageSpan& next = m_citations[i + 1].span;
            // Genesis 12 followed by Genesis 14 becomes 12–13, and followed by Genesis 20 becomes
            // 12–14. The new end stays below the next cited chapter, so it cannot run past the
            // book.
            if (next.bookId == span.bookId && next.chapterStart > span.chapterStart)
                span.chapterEnd = std::min(span.chapterStart + 2, next.chapterStart - 1);
        }
        // Citations of a story that never got text have no section to go to.
        const int section = m_citations[i].section;
        if (section >= 0 && size_t(section) < bySection.size())
            bySection[size_t(section)].append(span);
    }

    QList<CompanionSection> retained;
    std::optional<std::pair<QString, int>> remembered;
    for (CompanionSection& section : m_sections) {
        const QList<PassageSpan>& own = bySection[size_t(section.idx)];
        if (!own.isEmpty()) {
            // Keeps the first chapter of the last span, as it was before merging: after a story on
            // Genesis 12–14, the uncited stories that follow directly get Genesis 12, however many
            // there are.
            remembered = std::make_pair(own.last().bookId, own.last().chapterStart);
            section.spans = merge(own);
        } else if (remembered) {
            // A story without a citation goes on with the passage where the one before it stopped.
            section.spans = { PassageSpan { remembered->first, remembered->second, remembered->second } };
        } else {
            continue;
        }
        // Renumbered only after the old idx has picked the spans from bySection, so the kept
        // stories count from 0 without gaps.
        section.idx = int(retained.size());
        retained.append(std::move(section));
    }
    m_sections.clear();
    m_citations.clear();
    return retained;
}

QList<PassageSpan> CompanionBuilder::merge(const QList<PassageSpan>& spans)
{
    QList<PassageSpan> result;
    for (const PassageSpan& span : spans) {
        // The 1 on either side lets neighbours join: 1–3 and 4 become 1–4, while 1–3 and 5 stay
        // apart.
        auto entry = std::find_if(result.begin(), result.end(), [&](const PassageSpan& e) {
            return e.bookId == span.bookId && span.chapterStart <= e.chapterEnd + 1
                && span.chapterEnd >= e.chapterStart - 1;
        });
        if (entry == result.end()) {
            result.append(span);
            continue;
        }
        entry->chapterStart = std::min(entry->chapterStart, span.chapterStart);
        entry->chapterEnd = std::max(entry->chapterEnd, span.chapterEnd);
    }
    return result;
}

QString CompanionBuilder::titleCase(const QString& text)
{
    // Text with a lower-case letter, or with no letter at all, comes back unchanged.
    const QString found = letters(text);
    if (found.isEmpty() || found != found.toUpper())
        return text;
    const QStringList words = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    QStringList casedWords;
    for (qsizetype w = 0; w < words.size(); ++w) {
        const QStringList pieces = words[w].split(kEmDash, Qt::KeepEmptyParts);
        QStringList casedPieces;
        // A piece counts as a start when it opens the text or follows an em dash, so in "II—THE"
        // the second piece becomes "The".
        for (qsizetype p = 0; p < pieces.size(); ++p)
            casedPieces.append(titleCasePiece(pieces[p], (w == 0 && p == 0) || p > 0));
        casedWords.append(casedPieces.join(kEmDash));
    }
    return casedWords.join(QLatin1Char(' '));
}
