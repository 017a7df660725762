/*
 * Cuts EPUB documents into Bible stories and decides whether the result is a companion book. The
 * documents go in reading order through one builder, so a story or a group heading can run on from
 * one document into the next. walk() sorts elements into headings, citations, poems and paragraphs
 * and hands them over as strings and spans, while citation() checks each reference against the
 * canon. The acceptance test comes last, on the finished stories.
 */
#include "Core/EPUB/Companion/CompanionParser.h"

#include "Core/Canon/Canon.h"
#include "Core/EPUB/BookBuilder.h"
#include "Core/EPUB/Companion/CompanionBuilder.h"
#include "Core/EPUB/Companion/CompanionText.h"
#include "Core/EPUB/EPUBPackage.h"
#include "Core/EPUB/HtmlDocument.h"
#include "Core/EPUB/HtmlNode.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

constexpr int kMaxCitationCharacters = 40;
constexpr std::string_view kSkippedTags[] = { "script", "style", "nav", "img", "hr", "figure", "head" };
constexpr std::string_view kHeadingTags[] = { "h1", "h2", "h3", "h4" };
constexpr std::string_view kBlockTags[] = { "p", "blockquote", "ul", "ol", "table", "pre" };

template <size_t N> bool isOneOf(std::string_view tag, const std::string_view (&set)[N])
{
    return std::find(std::begin(set), std::end(set), tag) != std::end(set);
}

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return out;
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Whether the text has at most `limit` user-perceived characters.
bool atMostCharacters(const QString& text, int limit)
{
    // UTF-16 units never number fewer than the characters they form, so short text needs no
    // boundary search.
    if (text.size() <= limit)
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count > limit)
            return false;
    }
    return true;
}

QString paragraphHtml(const QString& text)
{
    return QStringLiteral("<p class=\"p\">") + BookBuilder::escape(BookBuilder::collapse(text))
        + QStringLiteral("</p>");
}

} // namespace

CompanionParser::CompanionParser(const Canon& canon)
    : m_canon(&canon)
{
}

Result<QList<CompanionSection>, CompanionParser::Failure> CompanionParser::parse(const EPUBPackage& package) const
{
    const QStringList& spine = package.spine();
    // Documents missing from the archive are left out; a package whose documents cannot be read has no stories.
    const auto texts = package.utf8Strings(spine);
    QList<QByteArray> documents;
    // Without texts the list stays empty, no story is found, and the result is notACompanion.
    if (texts) {
        for (const QString& path : spine) {
            const auto text = texts->constFind(path);
            if (text != texts->constEnd())
                documents.append(text.value());
        }
    }
    const std::optional<QList<CompanionSection>> found = readSections(documents);
    if (!found || !isCompanion(*found))
        return fail(Failure::notACompanion);
    return *found;
}

QList<CompanionSection> CompanionParser::sections(const QList<QByteArray>& documents) const
{
    return readSections(documents).value_or(QList<CompanionSection>());
}

std::optional<QList<CompanionSection>> CompanionParser::readSections(const QList<QByteArray>& documents) const
{
    CompanionBuilder builder(*this);
    for (const QByteArray& bytes : documents) {
        // A document the parser cannot read whole would lose its stories without a word: no edition then.
        auto document = HtmlDocument::parse(bytes);
        if (!document)
            return std::nullopt;
        if (const HtmlNode body = document->body())
            walk(body, builder);
    }
    return builder.finish();
}

bool CompanionParser::isCompanion(const QList<CompanionSection>& sections)
{
    QSet<QString> books;
    for (const CompanionSection& section : sections) {
        for (const PassageSpan& span : section.spans)
            books.insert(span.bookId);
    }
    return sections.size() >= 10 && books.size() > 4;
}

void CompanionParser::walk(const HtmlNode& root, CompanionBuilder& builder) const
{
    // An explicit stack rather than recursion: nesting depth is the EPUB author's choice.
    struct Level
    {
        std::vector<HtmlNode> children;
        size_t next = 0;
    };
    // Children go on top and are finished before the next sibling, which keeps document order; the
    // builder depends on it to match titles, text and citations.
    std::vector<Level> stack;
    stack.push_back({ root.elementChildren(), 0 });
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.children.size()) {
            stack.pop_back();
            continue;
        }
        // The position moves on and the node is copied before anything is pushed: a push may move
        // the stack's storage and leave level dangling.
        const HtmlNode element = level.children[level.next++];

        const std::string tag = lowerAscii(element.tag());
        if (isOneOf(tag, kSkippedTags))
            continue;
        const std::string_view id = element.id();
        if (id.starts_with("pg-header") || id.starts_with("pg-footer"))
            continue;
        if (isOneOf(tag, kHeadingTags)) {
            // Inner HTML rather than plain text, because lines() needs the br tags to tell the
            // title lines apart.
            builder.heading(lines(fromUtf8(element.innerHtml())));
            continue;
        }

        const QString cls
            = QString::fromUtf8(element.className().data(), qsizetype(element.className().size())).toLower();
        std::vector<HtmlNode> children = element.elementChildren();
        std::optional<QString> text;
        // Fetched at most once per element, and not at all for containers that are only descended
        // into.
        const auto elementText = [&]() -> const QString& {
            if (!text)
                text = fromUtf8(element.text());
            return *text;
        };

        // A container with children is not tried unless its class says so, while a p is tried even
        // with inline markup inside. Text that turns out not to be a citation goes on to the
        // checks below.
        const bool candidate = cls.contains(QLatin1String("sidenote")) || cls.contains(QLatin1String("citation"))
            || children.empty() || tag == "p";
        if (candidate && atMostCharacters(elementText(), kMaxCitationCharacters)) {
            if (const auto span = citation(elementText())) {
                builder.citation(*span);
                continue;
            }
        }
        // Tested before the block tags, so that a p or blockquote with such a class keeps its line
        // breaks.
        if (cls.contains(QLatin1String("poem"))) {
            builder.content(poemHtml(element), elementText());
            continue;
        }
        if (isOneOf(tag, kBlockTags)) {
            // The whole element becomes one paragraph, children included: a list or table is not
            // split into its items.
            if (!elementText().isEmpty())
                builder.content(paragraphHtml(elementText()), elementText());
            continue;
        }
        stack.push_back({ std::move(children), 0 });
    }
}

std::optional<PassageSpan> CompanionParser::citation(const QString& input) const
{
    // Turns "(Genesis 12.)" into "Genesis 12", as the pattern below must match from the first
    // character to the last.
    QString text = CompanionText::trimSpaceAndPunctuation(input);
    for (const char* prefix : { "St. ", "St ", "Saint ", "The " }) {
        if (text.startsWith(QLatin1String(prefix)))
            text = text.mid(qsizetype(strlen(prefix)));
    }
    static const std::pair<const char*, const char*> kNumerals[]
        = { { "III. ", "3 " }, { "II. ", "2 " }, { "I. ", "1 " }, { "IV. ", "4 " } };
    for (const auto& [numeral, digit] : kNumerals) {
        // "II. Kings 5" becomes "2 Kings 5"; the new leading digit keeps the remaining numerals
        // from matching.
        if (text.toUpper().startsWith(QLatin1String(numeral)))
            text = QLatin1String(digit) + text.mid(qsizetype(strlen(numeral)));
    }

    // Takes an optional book number, one or two words with an optional "of" between them, then a
    // chapter or a range joined by a hyphen or en dash. "Song of Solomon 2" matches; "Gen. 1:3"
    // does not, since only a range may follow the chapter.
    static const QRegularExpression kPattern(
        QStringLiteral("^((?:[1-4] )?[A-Za-z][A-Za-z.]*(?: (?:of )?[A-Za-z]+)?)\\.? (\\d{1,3})"
                       "(?:\\s*[-\u2013]\\s*(\\d{1,3}))?$"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = kPattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString name = match.captured(1).remove(QLatin1Char('.'));
    bool chapterOk = false;
    const int chapter = match.captured(2).toInt(&chapterOk);
    bool endOk = true;
    const int end = match.hasCaptured(3) ? match.captured(3).toInt(&endOk) : chapter;
    // With Unicode properties on, the pattern also accepts digits of other scripts, so the
    // conversions have to be checked.
    if (!chapterOk || !endOk)
        return std::nullopt;

    const QStringList ids = m_canon->idsForAlias(name);
    // An alias that fits no book, or several, is not a citation; picking one could attach the
    // story to the wrong book.
    if (ids.size() != 1)
        return std::nullopt;
    const Book* book = m_canon->book(ids.first());
    // The first chapter must exist, while the end is only limited: in a book of 50 chapters, 51 is
    // refused but 49–60 becomes 49–50.
    if (!book || chapter < 1 || chapter > book->chapters)
        return std::nullopt;
    // A range written backwards stays as written; only an end past the book is pulled back.
    return PassageSpan { book->id, chapter, int(std::min<qint64>(book->chapters, end)) };
}

QStringList CompanionParser::lines(const QString& fragment)
{
    static const QRegularExpression kLineBreak(QStringLiteral("<br\\s*/?>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    for (const QString& piece : fragment.split(kLineBreak, Qt::SkipEmptyParts)) {
        // The view passed to the parser points into this array, which has to outlive the call.
        const QByteArray utf8 = piece.toUtf8();
        auto parsed = HtmlDocument::parseFragment(std::string_view(utf8.constData(), size_t(utf8.size())));
        // Each piece is parsed by itself to strip its tags; if that fails, the raw piece stands
        // in, markup included.
        const QString text = parsed ? fromUtf8(parsed->body().text()) : piece;
        const QString line = BookBuilder::collapse(text);
        // Blank lines are dropped, so two breaks in a row do not give an empty title line or an
        // empty verse.
        if (!line.isEmpty())
            out.append(line);
    }
    return out;
}

QString CompanionParser::poemHtml(const HtmlNode& element)
{
    QString html;
    for (const QString& line : lines(fromUtf8(element.innerHtml())))
        html += QStringLiteral("<p class=\"q1\">") + BookBuilder::escape(line) + QStringLiteral("</p>");
    return html + QStringLiteral("<p class=\"b\"></p>");
}
