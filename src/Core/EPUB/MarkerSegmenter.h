#pragma once

#include "Core/EPUB/HtmlDocument.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class BookBuilder;

// Walks the body of one document of a Bible book and drives the book's builder: chapter and verse starts and
// elements to drop come from the caller's rules; paragraphs and poetry lines with their classes, section headings,
// introduction paragraphs, footnote references and character styles are carried across from the markup.
class MarkerSegmenter
{
public:
    struct VerseStart
    {
        qint64 first = 0;
        std::optional<qint64> last;
        bool operator==(const VerseStart&) const = default;
    };
    // Note id → note text.
    using FootnoteMap = std::unordered_map<std::string, std::string>;
    using VerseRule = std::function<std::optional<VerseStart>(HtmlNode)>;
    using ChapterRule = std::function<std::optional<qint64>(HtmlNode)>;
    using SkipRule = std::function<bool(HtmlNode)>;
    using FootnoteRule = std::function<FootnoteMap(const HtmlDocument&)>;

    MarkerSegmenter(VerseRule verse, ChapterRule chapter, SkipRule skip, FootnoteRule footnotes);

    // Feeds the children of `node` to the builder. Iterative, so no document can exhaust the stack; depth is the
    // nesting level of `node` (0 for the body).
    void walk(HtmlNode node, BookBuilder& builder, const FootnoteMap& notes, int depth = 0) const;
    // The whole document: its footnote map, then its body, then the open block closed.
    void run(const HtmlDocument& document, BookBuilder& builder) const;

    // Level 0 (dropped), 3 or 4 for a heading; nothing when the element is no heading.
    static std::optional<int> headingLevel(std::string_view tag, std::string_view cls);
    static std::string_view blockClass(std::string_view tag, std::string_view cls);
    static std::optional<std::string_view> inlineClass(std::string_view tag, std::string_view cls);
    // The text of the note the element references, when it is a note reference found in the map.
    static const std::string* footnoteText(HtmlNode element, const FootnoteMap& notes);
    // Whether a direct child element has a block tag.
    static bool containsBlockChild(HtmlNode element);
    static bool isBlockTag(std::string_view tag);
    static bool isIntroClass(std::string_view cls);
    // The class attribute's first piece when split at blanks; empty when there is none.
    static std::string_view firstClass(HtmlNode element);

private:
    VerseRule m_verse;
    ChapterRule m_chapter;
    SkipRule m_skip;
    FootnoteRule m_footnotes;
};
