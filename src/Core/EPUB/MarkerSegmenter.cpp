/*
 * Turns the body of an HTML document into a sequence of BookBuilder calls: chapters, verses,
 * footnotes, headings, blocks and inline styles. run() gathers the footnote texts first and hands
 * them to walk(), which visits the tree in document order and puts each element through a chain of
 * tests. The first test that matches decides, so the order of the tests is part of the behaviour.
 * The rules given to the constructor recognise chapters, verses and skipped elements; the static
 * helpers judge tags and the first class name.
 */
#include "Core/EPUB/MarkerSegmenter.h"

#include "Core/EPUB/BookBuilder.h"

#include <algorithm>
#include <vector>

namespace {

template <size_t N> bool isOneOf(std::string_view value, const std::string_view (&set)[N])
{
    return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

} // namespace

// Only the footnote rule is tested before use and may be empty; the other three are called without
// a test.
MarkerSegmenter::MarkerSegmenter(VerseRule verse, ChapterRule chapter, SkipRule skip, FootnoteRule footnotes)
    : m_verse(std::move(verse))
    , m_chapter(std::move(chapter))
    , m_skip(std::move(skip))
    , m_footnotes(std::move(footnotes))
{
}

bool MarkerSegmenter::isBlockTag(std::string_view tag)
{
    static constexpr std::string_view kBlockTags[]
        = { "p", "div", "blockquote", "li", "section", "article", "td", "dd", "dt" };
    return isOneOf(tag, kBlockTags);
}

bool MarkerSegmenter::isIntroClass(std::string_view cls)
{
    static constexpr std::string_view kIntroClasses[]
        = { "ip", "is", "ili", "ili2", "imt", "io", "io1", "io2", "iot", "im", "ipi" };
    return isOneOf(cls, kIntroClasses);
}

// No value means not a heading, while 0 means a heading to be dropped. The class is tried before
// the tag, so an h1 with class "s1" gives 3 and an h3 with class "mt" gives 0.
std::optional<int> MarkerSegmenter::headingLevel(std::string_view tag, std::string_view cls)
{
    static constexpr std::string_view kDropped[]
        = { "mt", "mt1", "mt2", "mt3", "mt4", "toc1", "toc2", "toc3", "chapterlabel", "psalmlabel", "cl" };
    static constexpr std::string_view kLevel3[] = { "s", "s1", "ms", "ms1", "ms2", "mr", "sr", "r", "sp" };
    static constexpr std::string_view kLevel4[] = { "s2", "s3", "s4" };
    if (isOneOf(cls, kDropped))
        return 0;
    if (isOneOf(cls, kLevel3))
        return 3;
    if (isOneOf(cls, kLevel4))
        return 4;
    if (tag == "h1" || tag == "h2")
        return 0;
    if (tag == "h3" || tag == "h4" || tag == "h5" || tag == "h6")
        return 3;
    return std::nullopt;
}

// Folds related classes together, "q4" into "q3" for instance; an unknown class falls back to "li"
// or "p" by tag.
std::string_view MarkerSegmenter::blockClass(std::string_view tag, std::string_view cls)
{
    static constexpr std::string_view kKept[] = { "qr", "qc", "qa", "d", "qs", "b", "m", "mi", "pi", "pi1", "pi2", "pc",
        "li", "li1", "li2", "nb", "pmo", "pm", "pmr" };
    if (cls == "q" || cls == "q1" || cls == "qm" || cls == "qm1")
        return "q1";
    if (cls == "q2" || cls == "qm2")
        return "q2";
    if (cls == "q3" || cls == "q4" || cls == "qm3")
        return "q3";
    // The table's own entry is returned instead of `cls`, so the result does not depend on the
    // lifetime of the document.
    for (std::string_view kept : kKept) {
        if (kept == cls)
            return kept;
    }
    return tag == "li" ? "li" : "p";
}

// A known class wins over the tag: <i class="nd"> gives "nd", a plain <i> gives "it".
std::optional<std::string_view> MarkerSegmenter::inlineClass(std::string_view tag, std::string_view cls)
{
    static constexpr std::string_view kStyles[] = { "wj", "nd", "add", "k", "bk", "tl", "sc", "qt", "sls" };
    for (std::string_view style : kStyles) {
        if (style == cls)
            return style;
    }
    if (tag == "i" || tag == "em")
        return "it";
    if (tag == "b" || tag == "strong")
        return "bd";
    if (tag == "small")
        return "sc";
    return std::nullopt;
}

// Null means that the element is no reference or its note is unknown; walk() then goes on to treat
// it like other elements, keeping its text. The pointer leads into `notes` and lives no longer
// than that map.
const std::string* MarkerSegmenter::footnoteText(HtmlNode element, const FootnoteMap& notes)
{
    if (element.tag() != "a")
        return nullptr;
    const std::string_view cls = element.className();
    if (element.attr("epub:type").find("noteref") == std::string_view::npos
        && cls.find("noteref") == std::string_view::npos && cls.find("footnote") == std::string_view::npos)
        return nullptr;
    // The last non-empty piece of the href split at "#".
    std::string_view href = element.attr("href");
    // For "notes.xhtml#fn3" the id is "fn3", and "#fn3#" gives the same once the trailing "#" is
    // cut. A bare "#" leaves nothing and gives null.
    while (!href.empty() && href.back() == '#')
        href.remove_suffix(1);
    if (href.empty())
        return nullptr;
    const size_t hash = href.rfind('#');
    const std::string_view id = hash == std::string_view::npos ? href : href.substr(hash + 1);
    const auto found = notes.find(std::string(id));
    return found == notes.end() ? nullptr : &found->second;
}

// Looks at direct children only; a block inside an inline child is not seen.
bool MarkerSegmenter::containsBlockChild(HtmlNode element)
{
    for (HtmlNode child = element.firstChild(); child; child = child.nextSibling()) {
        if (child.isElement() && isBlockTag(child.tag()))
            return true;
    }
    return false;
}

std::string_view MarkerSegmenter::firstClass(HtmlNode element)
{
    const std::string_view cls = element.className();
    const size_t start = cls.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return {};
    const size_t end = cls.find(' ', start);
    return cls.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Keeps its own stack instead of recursing, so deep nesting cannot exhaust the call stack. A frame
// holds the next sibling to visit and the builder call due once its siblings run out, which pairs
// each beginBlock() and openInline() here with its end.
void MarkerSegmenter::walk(HtmlNode node, BookBuilder& builder, const FootnoteMap& notes, int depth) const
{
    enum class After { nothing, endBlock, closeInline };
    struct Frame
    {
        HtmlNode next;
        After after;
    };
    std::vector<Frame> stack;
    stack.push_back({ node.firstChild(), After::nothing });
    Q_UNUSED(depth); // the depth changes no decision; the stack's size stands for it

    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (!frame.next) {
            // Copied before pop_back(), which ends the life of the frame that `frame` refers to.
            const After after = frame.after;
            stack.pop_back();
            if (after == After::endBlock)
                builder.endBlock();
            else if (after == After::closeInline)
                builder.closeInline();
            continue;
        }
        const HtmlNode child = frame.next;
        // Advanced before anything is pushed: push_back() may move the frames and leave `frame`
        // dangling, so it is not used below this line.
        frame.next = child.nextSibling();

        if (child.isText()) {
            builder.text(child.rawText());
            continue;
        }
        if (!child.isElement())
            continue;
        if (m_skip(child))
            continue;
        // Chapter, verse and footnote elements are used up whole; their children are not visited,
        // so a printed number does not also arrive as text.
        if (const auto chapter = m_chapter(child)) {
            builder.startChapter(*chapter);
            continue;
        }
        if (const auto verse = m_verse(child)) {
            builder.startVerse(verse->first, verse->last);
            continue;
        }
        if (const std::string* note = footnoteText(child, notes)) {
            builder.footnote(child.text(), *note);
            continue;
        }
        const std::string_view tag = child.tag();
        const std::string_view cls = firstClass(child);
        if (const auto level = headingLevel(tag, cls)) {
            // A heading is passed on only once a chapter has started. Dropped ones are still used
            // up here and do not turn into ordinary blocks.
            if (*level != 0 && builder.chapterNumber())
                builder.heading(child.text(), *level);
            continue;
        }
        // After the first chapter these classes are no longer special, so a p with class "ip"
        // becomes a normal "p" block.
        if (isIntroClass(cls) && !builder.chapterNumber()) {
            builder.introBlock(child.text());
            continue;
        }
        if (isBlockTag(tag)) {
            // An element with block children is only a wrapper, such as a div around paragraphs;
            // its children open their own blocks and it opens none.
            if (containsBlockChild(child)) {
                stack.push_back({ child.firstChild(), After::nothing });
            } else {
                builder.beginBlock(blockClass(tag, cls));
                stack.push_back({ child.firstChild(), After::endBlock });
            }
            continue;
        }
        if (tag == "br") {
            builder.text(" ");
            continue;
        }
        if (const auto style = inlineClass(tag, cls)) {
            builder.openInline(*style);
            stack.push_back({ child.firstChild(), After::closeInline });
            continue;
        }
        // What matched nothing, a plain span for example, is transparent: its children are handled
        // as if they stood in its place.
        stack.push_back({ child.firstChild(), After::nothing });
    }
}

void MarkerSegmenter::run(const HtmlDocument& document, BookBuilder& builder) const
{
    // Gathered before the walk, because a reference usually comes before its note in the text.
    const FootnoteMap notes = m_footnotes ? m_footnotes(document) : FootnoteMap();
    if (const HtmlNode body = document.body()) {
        walk(body, builder, notes, 0);
        // walk() ends only the blocks it began itself; this call ends what may still be open in
        // the builder, such as text standing directly in the body.
        builder.endBlock();
    }
}
