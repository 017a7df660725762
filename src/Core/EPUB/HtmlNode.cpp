/*
 * Reads and edits a libxml2 tree through light node handles: tag and attribute lookup, steps to
 * neighbouring nodes, text extraction, selector search, serialising and removal. The searches
 * start at firstChild() and advance with nextInSubtree(), so the node they are called on is never
 * tested or returned itself. Text extraction feeds text nodes through appendNormalised() and
 * appendWordBreak() into one growing string, and finishText() trims the result. String views
 * returned here point into the tree and go stale when the node or attribute behind them is freed.
 */
#include "Core/EPUB/HtmlNode.h"

#include "Core/EPUB/CssSelector.h"
#include "Core/EPUB/Utf8Text.h"

#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

#include <strings.h>

#include <cstring>

namespace {

// A null pointer becomes an empty view, because building a string_view from a null pointer is
// undefined.
std::string_view view(const xmlChar* text)
{
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The sizes are compared first, since strncasecmp gets one length for both and the views need not
// end in a zero byte.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Elements whose boundaries separate words in an element's text.
bool isBlockTag(std::string_view tag)
{
    static constexpr std::string_view kBlocks[] = { "address", "article", "aside", "blockquote", "body", "caption",
        "center", "dd", "details", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1",
        "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "html", "li", "main", "menu", "nav", "ol", "p", "pre",
        "section", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul" };
    for (std::string_view block : kBlocks) {
        if (block == tag)
            return true;
    }
    return false;
}

// Appends a text node's text with white space collapsed across node boundaries.
void appendNormalised(std::string& out, std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        // ASCII is decided from the byte itself; a byte of 0x80 or more starts a longer sequence,
        // which Utf8Text::next() decodes while moving `pos` past it. `start` keeps the beginning
        // so that the original bytes are copied unchanged.
        const auto b = static_cast<unsigned char>(text[pos]);
        bool white;
        size_t start = pos;
        if (b < 0x80) {
            white = b == ' ' || (b >= 0x09 && b <= 0x0D);
            ++pos;
        } else {
            white = Utf8Text::isWhiteSpace(Utf8Text::next(text, pos));
        }
        if (white) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out.append(text.data() + start, pos - start);
        }
    }
}

void appendWordBreak(std::string& out)
{
    if (!out.empty() && out.back() != ' ')
        out += ' ';
}

// Removing one blank at each end is enough, because the append helpers never put a second blank
// after a first. The caller's string is moved from and must not be read afterwards.
std::string finishText(std::string& out)
{
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    if (!out.empty() && out.front() == ' ')
        out.erase(0, 1);
    return std::move(out);
}

} // namespace

// Comments, CDATA sections and the document node all become Kind::other, so isElement() and
// isText() are both false for them and the text methods leave their own content out.
HtmlNode::HtmlNode(_xmlNode* node)
    : m_node(node)
    , m_kind(!node                             ? Kind::none
              : node->type == XML_ELEMENT_NODE ? Kind::element
              : node->type == XML_TEXT_NODE    ? Kind::text
                                               : Kind::other)
{
}

bool HtmlNode::tagEqualsIgnoringCase(const char* name) const
{
    return isElement() && strcasecmp(reinterpret_cast<const char*>(m_node->name), name) == 0;
}

std::string_view HtmlNode::tag() const
{
    return isElement() ? view(m_node->name) : std::string_view();
}

namespace {

// Returns the first attribute that matches, or null. An attribute with a namespace prefix answers
// only to its full name: epub:type is found as "epub:type", not as "type".
xmlAttr* findAttribute(xmlNode* node, std::string_view name)
{
    // Only elements have a usable properties list; a document node is a different struct behind
    // the same pointer type.
    if (!node || node->type != XML_ELEMENT_NODE)
        return nullptr;
    for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
        // A prefixed name such as epub:type may come as a namespace prefix plus a local name.
        if (attr->ns && attr->ns->prefix) {
            const std::string_view prefix = view(attr->ns->prefix);
            const std::string_view local = view(attr->name);
            // The size test comes first and keeps name[prefix.size()] in range. For "epub:type"
            // the sizes are 9 == 4 + 1 + 4 and name[4] is the colon.
            if (name.size() == prefix.size() + 1 + local.size() && name[prefix.size()] == ':'
                && equalsIgnoringCase(name.substr(0, prefix.size()), prefix)
                && equalsIgnoringCase(name.substr(prefix.size() + 1), local))
                return attr;
            continue;
        }
        if (equalsIgnoringCase(view(attr->name), name))
            return attr;
    }
    return nullptr;
}

} // namespace

// An absent attribute and one without a value both give an empty view; hasAttr() tells them apart.
std::string_view HtmlNode::attr(std::string_view name) const
{
    const xmlAttr* attr = findAttribute(m_node, name);
    if (!attr || !attr->children)
        return {};
    // The HTML parser stores an attribute's decoded value as one text child.
    return view(attr->children->content);
}

bool HtmlNode::hasAttr(std::string_view name) const
{
    return findAttribute(m_node, name) != nullptr;
}

// Compares whole words, so "note" is not found in "footnote big". The scan skips white space,
// marks a word from `start` to `pos`, and repeats until the value ends.
bool HtmlNode::hasClass(std::string_view cls) const
{
    const std::string_view classes = attr("class");
    size_t pos = 0;
    while (pos < classes.size()) {
        while (pos < classes.size()
            && (classes[pos] == ' ' || classes[pos] == '\t' || classes[pos] == '\n' || classes[pos] == '\r'
                || classes[pos] == '\f'))
            ++pos;
        const size_t start = pos;
        while (pos < classes.size()
            && !(classes[pos] == ' ' || classes[pos] == '\t' || classes[pos] == '\n' || classes[pos] == '\r'
                || classes[pos] == '\f'))
            ++pos;
        // When trailing white space ends the value, `pos` equals `start` and no word is left to
        // compare; this also means an empty `cls` never matches.
        if (pos > start && equalsIgnoringCase(classes.substr(start, pos - start), cls))
            return true;
    }
    return false;
}

std::string_view HtmlNode::rawText() const
{
    return isText() ? view(m_node->content) : std::string_view();
}

HtmlNode HtmlNode::parent() const
{
    return HtmlNode(m_node ? m_node->parent : nullptr);
}

// The parent of the root element is the document node, which is not an element, so the result
// there is a null handle.
HtmlNode HtmlNode::parentElement() const
{
    const HtmlNode up = parent();
    return up.isElement() ? up : HtmlNode();
}

HtmlNode HtmlNode::firstChild() const
{
    return HtmlNode(m_node ? m_node->children : nullptr);
}

HtmlNode HtmlNode::nextSibling() const
{
    return HtmlNode(m_node ? m_node->next : nullptr);
}

// The list is complete before the caller sees it, so removing one child does not disturb a loop
// over the others.
std::vector<HtmlNode> HtmlNode::children() const
{
    std::vector<HtmlNode> out;
    for (HtmlNode child = firstChild(); child; child = child.nextSibling())
        out.push_back(child);
    return out;
}

std::vector<HtmlNode> HtmlNode::elementChildren() const
{
    std::vector<HtmlNode> out;
    for (HtmlNode child = firstChild(); child; child = child.nextSibling()) {
        if (child.isElement())
            out.push_back(child);
    }
    return out;
}

// The climb starts at the parent of `other`, so a node is not its own ancestor. A null handle on
// either side gives false.
bool HtmlNode::isAncestorOf(HtmlNode other) const
{
    if (!m_node)
        return false;
    for (xmlNode* up = other.m_node ? other.m_node->parent : nullptr; up; up = up->parent) {
        if (up == m_node)
            return true;
    }
    return false;
}

// Takes the first child if allowed, else the next sibling, else the next sibling of the nearest
// ancestor that has one, stopping at `root`. In <div><p><b>x</b></p><i>y</i></div> with the div as
// root, the step from "x" climbs over b and p and lands on i. Passing false for `enterChildren`
// skips everything inside the current node.
HtmlNode HtmlNode::nextInSubtree(HtmlNode root, bool enterChildren) const
{
    xmlNode* node = m_node;
    if (!node)
        return {};
    // Children are followed only for elements and for the root itself, which may be a document
    // node. The children pointer of an entity reference leads to the entity's declaration, outside
    // the subtree.
    if (enterChildren && node->children && (node->type == XML_ELEMENT_NODE || node == root.m_node))
        return HtmlNode(node->children);
    // A root that is not entered ends the walk; going on would reach its siblings, which lie
    // outside the subtree.
    if (node == root.m_node)
        return {};
    while (node && node != root.m_node) {
        if (node->next)
            return HtmlNode(node->next);
        node = node->parent;
    }
    return {};
}

// Adds to what `out` already holds and does not trim, so several nodes can be gathered into one
// string; text() does the trimming.
void HtmlNode::appendText(std::string& out) const
{
    if (!m_node)
        return;
    if (isText()) {
        appendNormalised(out, rawText());
        return;
    }
    // Iterative, so deeply nested markup cannot exhaust the stack.
    xmlNode* root = m_node;
    xmlNode* node = root->children;
    while (node) {
        if (node->type == XML_TEXT_NODE) {
            appendNormalised(out, view(node->content));
        } else if (node->type == XML_ELEMENT_NODE) {
            const std::string_view name = view(node->name);
            if (isBlockTag(name) || name == "br")
                appendWordBreak(out);
            if (node->children) {
                node = node->children;
                continue;
            }
        }
        // Leave finished elements, separating a block from the text that follows it.
        while (node != root) {
            if (node->type == XML_ELEMENT_NODE && node->next && node->next->type == XML_TEXT_NODE
                && isBlockTag(view(node->name)))
                appendWordBreak(out);
            if (node->next) {
                node = node->next;
                break;
            }
            node = node->parent;
        }
        // The climb reaches the root only when no sibling was left on the way, which means the
        // whole subtree has been visited.
        if (node == root)
            break;
    }
}

std::string HtmlNode::text() const
{
    std::string out;
    appendText(out);
    return finishText(out);
}

// For a handle that is not an element the selector plays no part and the result is that of text().
std::string HtmlNode::textExcluding(const CssSelector& excluded) const
{
    std::string out;
    if (!isElement())
        return text();
    for (HtmlNode node = firstChild(); node;) {
        if (node.isText()) {
            appendNormalised(out, node.rawText());
        } else if (node.isElement()) {
            // An excluded element is stepped over with its whole subtree and adds no word break:
            // leaving out the sup in "a<sup>1</sup>b" gives "ab".
            if (excluded.matches(node)) {
                node = node.nextInSubtree(*this, false);
                continue;
            }
            if (isBlockTag(node.tag()) || node.tag() == "br")
                appendWordBreak(out);
        }
        node = node.nextInSubtree(*this);
    }
    return finishText(out);
}

// A match nested in another match is listed as well. After remove() on the outer one, the handle
// on the inner one points at freed memory.
std::vector<HtmlNode> HtmlNode::select(const CssSelector& selector) const
{
    std::vector<HtmlNode> out;
    for (HtmlNode node = firstChild(); node; node = node.nextInSubtree(*this)) {
        if (node.isElement() && selector.matches(node))
            out.push_back(node);
    }
    return out;
}

HtmlNode HtmlNode::selectFirst(const CssSelector& selector) const
{
    for (HtmlNode node = firstChild(); node; node = node.nextInSubtree(*this)) {
        if (node.isElement() && selector.matches(node))
            return node;
    }
    return {};
}

std::vector<HtmlNode> HtmlNode::descendantElements() const
{
    std::vector<HtmlNode> out;
    for (HtmlNode node = firstChild(); node; node = node.nextInSubtree(*this)) {
        if (node.isElement())
            out.push_back(node);
    }
    return out;
}

// The id is compared exactly, case included, and the first element in document order wins when an
// id occurs twice.
HtmlNode HtmlNode::elementById(std::string_view id) const
{
    for (HtmlNode node = firstChild(); node; node = node.nextInSubtree(*this)) {
        if (node.isElement() && node.id() == id)
            return node;
    }
    return {};
}

// Each child is written in turn to one growing libxml2 buffer, so the node's own tag is not part
// of the result. The bytes are copied into the string before the buffer is freed.
std::string HtmlNode::innerHtml() const
{
    if (!m_node)
        return {};
    xmlBufferPtr buffer = xmlBufferCreate();
    for (xmlNode* child = m_node->children; child; child = child->next)
        htmlNodeDump(buffer, m_node->doc, child);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), size_t(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return out;
}

void HtmlNode::remove()
{
    if (!m_node)
        return;
    // Unlinking must come first: xmlFreeNode() does not repair the pointers of the parent and
    // siblings, which would still lead to the freed node. Other handles on this node or its
    // descendants are not reset.
    xmlUnlinkNode(m_node);
    xmlFreeNode(m_node);
    m_node = nullptr;
    m_kind = Kind::none;
}
