/*
 * Finds inline markers such as 1:1 in a document's text blocks and feeds the builder the chapters
 * and verses they open. run picks the blocks, segments cuts the text of each, findMarker spots
 * candidates and accepts judges them against the position reached so far. That position is read
 * from the builder for each block, so the numbering carries on only if the blocks come in reading
 * order.
 */
#include "Core/EPUB/PrefixSegmenter.h"

#include "Core/EPUB/BookBuilder.h"
#include "Core/EPUB/CssSelector.h"
#include "Core/EPUB/HtmlDocument.h"
#include "Core/EPUB/Utf8Text.h"

namespace {

// White space as a regular expression's \s sees it without Unicode properties.
bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Before a chapter is known only 1:1 opens the numbering, so a reference such as 3:16 in a preface
// starts nothing. After 3:16, the markers 3:17 to 3:19 and 4:1 pass, while 3:16, 3:20 and 5:1 do
// not: up to two missing markers are bridged.
bool accepts(std::optional<qint64> chapter, std::optional<qint64> verse, qint64 c, qint64 v)
{
    if (!chapter)
        return c == 1 && v == 1;
    if (!verse)
        return (c == *chapter && v < 4) || (c == *chapter + 1 && v == 1);
    return (c == *chapter && *verse < v && v <= *verse + 3) || (c == *chapter + 1 && v == 1);
}

} // namespace

std::optional<PrefixSegmenter::Marker> PrefixSegmenter::findMarker(std::string_view text, size_t pos)
{
    const size_t size = text.size();
    for (size_t i = pos; i < size; ++i) {
        if (!isDigit(text[i]) || (i > 0 && !isAsciiSpace(text[i - 1])))
            continue;
        size_t j = i;
        while (j < size && isDigit(text[j]))
            ++j;
        const size_t chapterDigits = j - i;
        // A run of four or more digits is dropped whole, since its later digits have no white
        // space before them: 1234:5 yields nothing.
        if (chapterDigits > 3 || j >= size || (text[j] != ':' && text[j] != ';'))
            continue;
        const size_t verseStart = j + 1;
        size_t k = verseStart;
        while (k < size && isDigit(text[k]))
            ++k;
        const size_t verseDigits = k - verseStart;
        if (verseDigits == 0 || verseDigits > 3)
            continue;
        size_t end = k;
        if (end < size && (text[end] == '.' || text[end] == ':'))
            ++end;
        if (end < size && !isAsciiSpace(text[end]))
            continue;
        // In "see 3:16. For" the marker starts at 4 and its end moves to 10, the F. The end lies
        // past the start, which keeps the search in segments moving.
        while (end < size && isAsciiSpace(text[end]))
            ++end;
        int chapter = 0;
        int verse = 0;
        // One to three digits cannot fail to parse, so the results need no check.
        Utf8Text::parseDecimal(text.substr(i, chapterDigits), chapter);
        Utf8Text::parseDecimal(text.substr(verseStart, verseDigits), verse);
        return Marker { i, end, chapter, verse };
    }
    return std::nullopt;
}

std::vector<PrefixSegmenter::Segment> PrefixSegmenter::segments(
    std::string_view text, std::optional<qint64> lastChapter, std::optional<qint64> lastVerse)
{
    std::vector<Marker> accepted;
    std::optional<qint64> chapter = lastChapter;
    std::optional<qint64> verse = lastVerse;
    size_t pos = 0;
    while (const auto marker = findMarker(text, pos)) {
        if (accepts(chapter, verse, marker->chapter, marker->verse)) {
            accepted.push_back(*marker);
            chapter = marker->chapter;
            verse = marker->verse;
            pos = marker->end;
        } else {
            // A rejected marker stays part of the text; the search goes on after it.
            pos = marker->end;
        }
        if (pos >= text.size())
            break;
    }
    std::vector<Segment> out;
    out.reserve(accepted.size());
    for (size_t i = 0; i < accepted.size(); ++i) {
        // Measured to the next accepted marker, so a rejected one in between stays in the verse
        // text.
        const size_t stop = i + 1 < accepted.size() ? accepted[i + 1].start : text.size();
        Segment segment;
        segment.chapter = accepted[i].chapter;
        segment.verse = accepted[i].verse;
        segment.text = std::string(text.substr(accepted[i].end, stop - accepted[i].end));
        if (i == 0)
            segment.lead = std::string(Utf8Text::trimSpacesAndTabs(text.substr(0, accepted[i].start)));
        out.push_back(std::move(segment));
    }
    return out;
}

bool PrefixSegmenter::run(const HtmlDocument& document, BookBuilder& builder)
{
    // A div counts only when it holds no p, div or dl; one with just li elements is taken as a
    // single block.
    static const CssSelector kBlocks = CssSelector::compile("p, dt, dd, li, td, div:not(:has(p, div, dl))");
    const HtmlNode body = document.body();
    if (!body)
        return false;
    bool found = false;
    HtmlNode handled;
    for (const HtmlNode element : body.select(kBlocks)) {
        // An element inside one already handled was part of that one's text: handling it again would repeat it.
        if (handled && handled.isAncestorOf(element))
            continue;
        handled = element;
        const std::string_view tag = element.tag();
        const std::string_view cls = tag == "dt" ? "q1" : tag == "dd" ? "q2" : "p";
        const std::string text = element.text();
        const std::vector<Segment> parts = segments(text, builder.chapterNumber(), builder.currentVerse());
        if (parts.empty()) {
            // Unmarked text before the first chapter is dropped, as no chapter could hold it.
            if (!builder.chapterNumber() || Utf8Text::trimSpacesAndTabs(text).empty())
                continue;
            if (tag == "dt" || tag == "dd") {
                builder.beginBlock(cls);
                builder.text(text);
            } else {
                builder.beginBlock("d");
                builder.plainText(text);
            }
            builder.endBlock();
            continue;
        }
        builder.beginBlock(cls);
        // The lead goes in before a chapter change below, so it stays with the chapter already
        // open.
        if (!parts.front().lead.empty() && builder.chapterNumber())
            builder.text(parts.front().lead);
        for (const Segment& part : parts) {
            // A chapter must start between blocks: the open one is closed first and another with
            // the same class is opened for the verse.
            if (!builder.chapterNumber() || part.chapter != *builder.chapterNumber()) {
                builder.endBlock();
                builder.startChapter(part.chapter);
                builder.beginBlock(cls);
            }
            builder.startVerse(part.verse);
            builder.text(part.text);
        }
        builder.endBlock();
        found = true;
    }
    return found;
}
