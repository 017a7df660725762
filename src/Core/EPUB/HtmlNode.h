#pragma once

#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;
class CssSelector;

// A handle on one node of an HtmlDocument (libxml2 tree); valid while its document lives and the node is in it.
// Names are as the HTML parser gives them: lower-case tags, attribute names as written.
class HtmlNode
{
public:
    HtmlNode() = default;
    explicit HtmlNode(_xmlNode* node);

    bool isNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }
    bool operator==(const HtmlNode& other) const { return m_node == other.m_node; }
    _xmlNode* raw() const { return m_node; }

    // The node kind is read once, when the handle is made: the walks ask for it at every node.
    bool isElement() const { return m_kind == Kind::element; }
    bool isText() const { return m_kind == Kind::text; }

    // Tag name of an element; empty for other nodes.
    std::string_view tag() const;
    // The tag compared without regard to ASCII case, without measuring the name first.
    bool tagEqualsIgnoringCase(const char* name) const;
    // An attribute's value, its name compared without regard to ASCII case; empty when absent.
    std::string_view attr(std::string_view name) const;
    bool hasAttr(std::string_view name) const;
    std::string_view id() const { return attr("id"); }
    std::string_view className() const { return attr("class"); }
    // One class among the white-space separated classes, compared without regard to ASCII case.
    bool hasClass(std::string_view cls) const;
    // The text of a text node as written, character references decoded.
    std::string_view rawText() const;

    HtmlNode parent() const;
    // The parent when it is an element.
    HtmlNode parentElement() const;
    HtmlNode firstChild() const;
    HtmlNode nextSibling() const;
    std::vector<HtmlNode> children() const;
    std::vector<HtmlNode> elementChildren() const;
    bool isAncestorOf(HtmlNode other) const;

    // The text of every descendant with each run of white space made one blank, the ends trimmed; block
    // elements and line breaks separate words.
    std::string text() const;
    void appendText(std::string& out) const;
    // As text(), leaving out every descendant element that matches the selector.
    std::string textExcluding(const CssSelector& excluded) const;

    // Descendant elements that match, in document order.
    std::vector<HtmlNode> select(const CssSelector& selector) const;
    HtmlNode selectFirst(const CssSelector& selector) const;
    // Every descendant element in document order.
    std::vector<HtmlNode> descendantElements() const;
    // The element with this id among the descendants.
    HtmlNode elementById(std::string_view id) const;

    // The markup of the children, as HTML.
    std::string innerHtml() const;

    // Unlinks the node from its parent and frees it with everything inside; the handle becomes null.
    void remove();

    // Document-order traversal of the subtree under `root`: the node after this one, or null past the end.
    HtmlNode nextInSubtree(HtmlNode root, bool enterChildren = true) const;

private:
    enum class Kind : unsigned char { none, element, text, other };

    _xmlNode* m_node = nullptr;
    Kind m_kind = Kind::none;
};
