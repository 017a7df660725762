/*
 * Builds the chapters of one book from a stream of calls: markers for chapters, verses, blocks and
 * styles, and the text between them. Each piece of text is written twice, as escaped HTML into
 * m_html and as plain text into the current verse, and finishChapter packs both into a
 * ParsedChapter. Flags carried between calls decide where spaces go, since a sentence may arrive
 * in many pieces. Text before the first chapter is kept as an introduction and put at the head of
 * that chapter. finish has to be the last call: it closes the open chapter and joins chapters that
 * share a number.
 */
#include "Core/EPUB/BookBuilder.h"

#include "Core/EPUB/Utf8Text.h"

#include <QHash>

#include <algorithm>
#include <charconv>

namespace {

void appendNumber(std::string& out, qint64 value)
{
    // The longest qint64, -9223372036854775808, takes 20 characters, so the conversion always fits
    // and ec needs no check.
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, size_t(end - buffer));
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

constexpr std::string_view kPilcrow = "\xC2\xB6";

} // namespace

BookBuilder::BookBuilder(const QString& bookId, const Versification& versification)
    : m_bookId(bookId)
    , m_bookIdUtf8(bookId.toStdString())
    , m_versification(versification)
    , m_identity(versification.byNative().isEmpty())
{
}

QString BookBuilder::escape(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    out.reserve(size_t(utf8.size()) + 16);
    Utf8Text::appendEscaped(out, std::string_view(utf8.constData(), size_t(utf8.size())));
    return fromUtf8(out);
}

QString BookBuilder::collapse(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return fromUtf8(Utf8Text::collapse(std::string_view(utf8.constData(), size_t(utf8.size()))));
}

std::optional<qint64> BookBuilder::currentVerse() const
{
    if (!m_current)
        return std::nullopt;
    return m_current->nativeVerse;
}

VerseRef BookBuilder::canonical(qint64 chapter, qint64 verse) const
{
    if (m_identity)
        return VerseRef { m_bookId, chapter, verse };
    return m_versification.canonical(m_bookId, chapter, verse);
}

std::string BookBuilder::refText(const VerseRef& ref) const
{
    // A mapping may move a verse into another book; only then is the id converted anew.
    std::string out = ref.bookId == m_bookId ? m_bookIdUtf8 : ref.bookId.toStdString();
    out += '.';
    appendNumber(out, ref.chapter);
    out += '.';
    appendNumber(out, ref.verse);
    return out;
}

// Gives the index of the verse in m_verses, adding it when its canonical reference is new. Two
// native verses may map to the same reference: the second then shares the first one's entry and
// text, and the first one's native numbers stay.
size_t BookBuilder::registerVerse(const VerseRef& ref, qint64 chapter, qint64 verse, bool* added)
{
    // The current size is the index the verse will get if it is pushed below, so index and list
    // have to grow together.
    const auto [it, inserted] = m_verseIndex.try_emplace(ref, m_verses.size());
    if (added)
        *added = inserted;
    if (inserted)
        m_verses.push_back(Verse { ref, refText(ref), chapter, verse, {} });
    return it->second;
}

void BookBuilder::startChapter(qint64 number)
{
    // The same number given again before any verse keeps the open chapter and what it holds, such
    // as a heading. Once a verse has come, a repeat starts a second copy, which
    // mergeRepeatedChapters joins later.
    if (m_chapterNumber && *m_chapterNumber == number && m_verses.empty() && !m_wroteVerseMarker)
        return;
    finishChapter();
    m_chapterNumber = number;
    m_current.reset();
    m_html.clear();
    m_wroteVerseMarker = false;
    // Only while no chapter has been stored. The text in m_intro was escaped when it was added and
    // goes in as it is.
    if (!m_intro.empty() && m_chapters.isEmpty()) {
        m_html += "<div class=\"intro\">";
        m_html += m_intro;
        m_html += "</div>";
        m_intro.clear();
    }
}

void BookBuilder::finishChapter()
{
    // Closes the open block first, so the stored HTML is balanced.
    endBlock();
    if (!m_chapterNumber)
        return;
    // A chapter that received neither markup nor verses is dropped.
    if (!m_html.empty() || !m_verses.empty()) {
        ParsedChapter chapter;
        chapter.number = *m_chapterNumber;
        chapter.html = fromUtf8(m_html);
        chapter.verses.reserve(qsizetype(m_verses.size()));
        for (const Verse& verse : m_verses)
            chapter.verses.append(
                ParsedVerse { verse.ref, verse.nativeChapter, verse.nativeVerse, fromUtf8(verse.text) });
        m_chapters.append(std::move(chapter));
    }
    m_html.clear();
    m_verses.clear();
    m_verseIndex.clear();
    m_chapterNumber.reset();
    m_current.reset();
    m_wroteVerseMarker = false;
}

void BookBuilder::beginBlock(std::string_view cls)
{
    endBlock();
    // A two-character name starting with h becomes the tag itself with class s: "h2" gives an h2
    // element. Other names become the class of a paragraph.
    const bool heading = cls.size() == 2 && cls[0] == 'h';
    m_blockTag = heading ? std::string(cls) : std::string("p");
    m_html += '<';
    m_html += m_blockTag;
    m_html += " class=\"";
    m_html += heading ? std::string_view("s") : cls;
    m_html += "\">";
    m_blockOpen = true;
    // A space is written only after content, so a block does not start with one.
    m_blockHasContent = false;
    m_pendingSpace = false;
    // Tells text that a paragraph was begun, because the plain verse text has no markup to show
    // the break.
    m_blockBreak = true;
    // A character style spans paragraph breaks.
    for (size_t i = 0; i < shownStyleCount(); ++i) {
        m_html += "<span class=\"";
        m_html += m_inlineStack[i];
        m_html += "\">";
    }
}

size_t BookBuilder::shownStyleCount() const
{
    // Styles nested deeper than the limit stay on the stack but write no span. Each place that
    // opens or closes spans has to use the same limit, or the tags would no longer pair up.
    return std::min(m_inlineStack.size(), kMaxShownStyles);
}

void BookBuilder::endBlock()
{
    if (!m_blockOpen)
        return;
    // Closes the spans in the HTML but leaves the stack alone, so the next block can open them
    // again.
    for (size_t i = 0; i < shownStyleCount(); ++i)
        m_html += "</span>";
    m_html += "</";
    m_html += m_blockTag;
    m_html += '>';
    m_blockOpen = false;
}

void BookBuilder::openInline(std::string_view cls)
{
    m_inlineStack.emplace_back(cls);
    // Without an open block the style is only remembered; beginBlock writes its span. The size is
    // taken after the push, so it is the depth of this style.
    if (m_blockOpen && m_inlineStack.size() <= kMaxShownStyles) {
        m_html += "<span class=\"";
        m_html += cls;
        m_html += "\">";
    }
}

void BookBuilder::closeInline()
{
    if (m_inlineStack.empty())
        return;
    // Has to be read before the pop, so that it is the same depth openInline tested.
    const bool shown = m_inlineStack.size() <= kMaxShownStyles;
    m_inlineStack.pop_back();
    if (m_blockOpen && shown)
        m_html += "</span>";
}

void BookBuilder::heading(std::string_view text, int level)
{
    const std::string collapsed = Utf8Text::collapse(text);
    if (collapsed.empty())
        return;
    // A heading stands outside of any block. It opens none itself, so the next text starts a new
    // paragraph.
    endBlock();
    m_html += "<h";
    appendNumber(m_html, level);
    m_html += " class=\"s\">";
    Utf8Text::appendEscaped(m_html, collapsed);
    m_html += "</h";
    appendNumber(m_html, level);
    m_html += '>';
}

void BookBuilder::startVerse(qint64 verse, std::optional<qint64> end)
{
    if (!m_chapterNumber)
        return;
    const qint64 chapter = *m_chapterNumber;
    // No chapter holds more verses than Psalm 119, so a longer range is a mistake (or an attack that would register
    // millions of verses): it keeps its first verse.
    if (end && *end - verse + 1 > kMaxVersesPerChapter) {
        m_warnings.append(m_bookId + QLatin1Char(' ') + QString::number(chapter) + QLatin1Char(':')
            + QString::number(verse) + QLatin1Char('-') + QString::number(*end)
            + QStringLiteral(": verse range longer than any chapter; kept as verse ") + QString::number(verse));
        end.reset();
    }
    const VerseRef ref = canonical(chapter, verse);
    bool added = false;
    const size_t index = registerVerse(ref, chapter, verse, &added);
    // Holds an index and not a pointer, because m_verses may still grow while this verse is
    // current.
    m_current = Current { index, m_verses[index].refText, chapter, verse, end };
    if (!m_blockOpen)
        beginBlock("p");
    // The waiting space goes before the verse number and is then used up, so it is not written a
    // second time after it.
    if (m_pendingSpace && m_blockHasContent)
        m_html += ' ';
    m_pendingSpace = false;
    m_html += "<sup class=\"vn\" data-ref=\"";
    m_html += m_current->refText;
    m_html += "\">";
    appendNumber(m_html, verse);
    if (end) {
        m_html += '-';
        appendNumber(m_html, *end);
    }
    m_html += "</sup>";
    m_blockHasContent = true;
    m_wroteVerseMarker = true;
    // For 3-5, verses 4 and 5 are registered with empty text, while the text itself goes to verse
    // 3. A marker for a verse already known registers nothing further, and neither does a range
    // that does not go up, such as 5-3.
    if (!added || !end || *end <= verse)
        return;
    // The verses of a range get no marker and no text of their own.
    for (qint64 w = verse + 1; w <= *end; ++w)
        registerVerse(canonical(chapter, w), chapter, w);
}

// Adds one piece of running text. Pieces are joined without a space unless white space stood
// between them: "L" and "ORD" give "LORD", while "In the", " " and "beginning" give "In the
// beginning", the middle piece only setting m_pendingSpace.
void BookBuilder::text(std::string_view text)
{
    // Looked up in the raw text, because collapsing does not keep the white space at its ends.
    const bool lead = Utf8Text::startsWithWhiteSpace(text);
    const bool trail = Utf8Text::endsWithWhiteSpace(text);
    m_collapsed.clear();
    Utf8Text::appendCollapsed(m_collapsed, text);
    const std::string& collapsed = m_collapsed;
    if (collapsed.empty()) {
        if (lead || trail)
            m_pendingSpace = true;
        return;
    }
    if (!m_chapterNumber) {
        Utf8Text::appendEscaped(m_intro, collapsed);
        m_intro += ' ';
        return;
    }
    if (!m_blockOpen)
        beginBlock("p");
    // Has to be worked out before m_pendingSpace is overwritten with this piece's own trailing
    // space.
    const bool spaced = (m_pendingSpace || lead) && m_blockHasContent;
    m_pendingSpace = trail;
    if (spaced)
        m_html += ' ';
    if (m_current) {
        m_html += "<span class=\"v\" data-ref=\"";
        m_html += m_current->refText;
        m_html += "\" data-native=\"";
        appendNumber(m_html, m_current->nativeChapter);
        m_html += ':';
        appendNumber(m_html, m_current->nativeVerse);
        // The data-native value is still missing its closing quote here. The data-end string
        // starts with that quote, and the tag's end closes whichever attribute came last.
        if (m_current->end) {
            m_html += "\" data-end=\"";
            appendNumber(m_html, *m_current->end);
        }
        m_html += "\">";
        Utf8Text::appendEscaped(m_html, collapsed);
        m_html += "</span>";

        // The paragraph sign stays in the HTML and is left out of the verse text only.
        std::string_view clean = collapsed;
        if (collapsed.find(kPilcrow) != std::string::npos) {
            m_clean.clear();
            for (size_t pos = 0; pos < collapsed.size();) {
                // Copying single bytes is sound in UTF-8: the sign's first byte cannot occur in
                // the middle of another character.
                if (collapsed.compare(pos, kPilcrow.size(), kPilcrow) == 0) {
                    pos += kPilcrow.size();
                    continue;
                }
                m_clean += collapsed[pos++];
            }
            clean = m_clean;
            // Removing the sign can bare a space at either end: "¶ In the" leaves " In the", which
            // is cut to "In the". A piece with nothing else in it becomes empty and adds nothing.
            const size_t first = clean.find_first_not_of(' ');
            const size_t last = clean.find_last_not_of(' ');
            clean = first == std::string_view::npos ? std::string_view() : clean.substr(first, last - first + 1);
        }
        if (!clean.empty()) {
            std::string& stored = m_verses[m_current->verseIndex].text;
            // A verse that runs on in a new block needs a space although none was in the text: "He
            // said" and then "Come" are stored as "He said Come".
            if (!stored.empty() && (spaced || lead || m_blockBreak))
                stored += ' ';
            stored += clean;
        }
    } else {
        // Text between the chapter's start and its first verse marker is shown but belongs to no
        // verse.
        Utf8Text::appendEscaped(m_html, collapsed);
    }
    m_blockHasContent = true;
    m_blockBreak = false;
}

// Writes text that belongs to no verse, even while one is current, so it does not reach the stored
// verse text. Unlike text, it sets a space between any two pieces and drops what comes before the
// first chapter.
void BookBuilder::plainText(std::string_view text)
{
    const std::string collapsed = Utf8Text::collapse(text);
    if (collapsed.empty() || !m_chapterNumber)
        return;
    if (!m_blockOpen)
        beginBlock("d");
    if (m_blockHasContent)
        m_html += ' ';
    Utf8Text::appendEscaped(m_html, collapsed);
    m_blockHasContent = true;
}

void BookBuilder::footnote(std::string_view marker, std::string_view text)
{
    const std::string note = Utf8Text::collapse(text);
    if (note.empty() || !m_chapterNumber)
        return;
    if (!m_blockOpen)
        beginBlock("p");
    // The note lives in an attribute and is not added to the verse. The spacing flags stay as they
    // are, so a space waiting from the text before is written after the marker, ahead of the next
    // word.
    m_html += "<span class=\"fn\" role=\"button\" tabindex=\"0\" data-note=\"";
    Utf8Text::appendEscaped(m_html, note);
    m_html += "\">";
    Utf8Text::appendEscaped(m_html, marker.empty() ? std::string_view("*") : marker);
    m_html += "</span>";
}

void BookBuilder::introBlock(std::string_view text)
{
    const std::string collapsed = Utf8Text::collapse(text);
    if (collapsed.empty())
        return;
    m_intro += "<p class=\"ip\">";
    Utf8Text::appendEscaped(m_intro, collapsed);
    m_intro += "</p>";
}

QList<ParsedChapter> BookBuilder::finish()
{
    // The last chapter has no following startChapter to close it, and the merge needs it in the
    // list.
    finishChapter();
    mergeRepeatedChapters();
    return m_chapters;
}

void BookBuilder::mergeRepeatedChapters()
{
    // Maps each chapter number to the places of its copies in m_chapters, in order.
    QHash<qint64, QList<qsizetype>> copies;
    bool repeated = false;
    for (qsizetype i = 0; i < m_chapters.size(); ++i) {
        auto& list = copies[m_chapters[i].number];
        list.append(i);
        repeated = repeated || list.size() > 1;
    }
    // The usual case: all numbers differ and the list stays untouched.
    if (!repeated)
        return;

    // One chapter per number, at the place of its first copy. When some copies hold verses, copies without any
    // (a chapter link bar, a running header) are dropped; the rest are joined in order, so no text is lost.
    QList<ParsedChapter> merged;
    QSet<qint64> done;
    for (const ParsedChapter& chapter : std::as_const(m_chapters)) {
        if (done.contains(chapter.number))
            continue;
        done.insert(chapter.number);
        const QList<qsizetype>& indices = copies[chapter.number];
        if (indices.size() == 1) {
            merged.append(chapter);
            continue;
        }
        bool anyVerses = false;
        for (qsizetype i : indices)
            anyVerses = anyVerses || !m_chapters[i].verses.isEmpty();
        ParsedChapter result;
        result.number = chapter.number;
        QHash<VerseRef, qsizetype> positions;
        for (qsizetype i : indices) {
            const ParsedChapter& copy = m_chapters[i];
            // If no copy has verses, none is skipped and their HTML is joined, so a chapter of
            // plain text survives as well.
            if (anyVerses && copy.verses.isEmpty())
                continue;
            result.html += copy.html;
            for (const ParsedVerse& verse : copy.verses) {
                const auto found = positions.constFind(verse.ref);
                if (found == positions.constEnd()) {
                    // The size before the append is the verse's index in the result.
                    positions.insert(verse.ref, result.verses.size());
                    result.verses.append(verse);
                } else if (!verse.text.isEmpty()) {
                    QString& text = result.verses[*found].text;
                    // An empty entry, such as a verse inside a range, takes the later text as it
                    // is; otherwise the texts are joined with a space. Only the text is merged, so
                    // the native numbers of the first copy stay.
                    text = text.isEmpty() ? verse.text : text + QLatin1Char(' ') + verse.text;
                }
            }
        }
        merged.append(std::move(result));
        m_warnings.append(m_bookId + QStringLiteral(": chapter ") + QString::number(chapter.number)
            + QStringLiteral(" appears more than once; its copies were merged"));
    }
    // Replaced only after the loop, which still reads the copies through their old indices.
    m_chapters = std::move(merged);
}
