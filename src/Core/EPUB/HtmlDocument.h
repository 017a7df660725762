#pragma once

#include "Core/EPUB/HtmlNode.h"
#include "Core/Support/Result.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string_view>

struct _xmlDoc;
struct _xmlNode;

// A deep copy of an element, outside any tree; freed with the copy.
class HtmlNodeCopy
{
public:
    HtmlNodeCopy() = default;
    explicit HtmlNodeCopy(_xmlNode* node);
    HtmlNodeCopy(HtmlNodeCopy&& other) noexcept;
    HtmlNodeCopy& operator=(HtmlNodeCopy&& other) noexcept;
    ~HtmlNodeCopy();
    HtmlNode root() const { return HtmlNode(m_node); }

private:
    _xmlNode* m_node = nullptr;
};

// An HTML document parsed with libxml2's forgiving HTML parser (XHTML self-closed tags stay empty, tag names come
// out lower-case, the network is never used, nesting depth is not limited). Move-only; its nodes live as long as it
// does. A document nothing changes may be read by several threads at once.
class HtmlDocument
{
public:
    // Fails when the parser could not read the whole text (out of memory, say): never a part taken for the whole.
    static Result<HtmlDocument> parse(std::string_view utf8);
    static Result<HtmlDocument> parse(const QByteArray& utf8)
    {
        return parse(std::string_view(utf8.constData(), size_t(utf8.size())));
    }
    static Result<HtmlDocument> parse(const QString& text) { return parse(text.toUtf8()); }
    // A fragment of body content, parsed into the body of an otherwise empty document.
    static Result<HtmlDocument> parseFragment(std::string_view utf8);

    HtmlDocument(HtmlDocument&&) noexcept;
    HtmlDocument& operator=(HtmlDocument&&) noexcept;
    ~HtmlDocument();

    // The root element (html).
    HtmlNode root() const;
    HtmlNode body() const;
    // The text of the first title element; empty when there is none.
    std::string title() const;
    HtmlNode elementById(std::string_view id) const;
    // Every element of the document in document order.
    std::vector<HtmlNode> allElements() const;
    std::vector<HtmlNode> select(const CssSelector& selector) const;
    // Removes every element of the selection from the tree.
    void removeAll(const CssSelector& selector);

    HtmlNodeCopy deepCopy(HtmlNode node) const;
    // A copy of the document whose body keeps only its child nodes from index `first` up to, not including,
    // `last`; everything outside the body is copied whole. Throws std::bad_alloc when memory runs out.
    HtmlDocument bodySlice(size_t first, size_t last) const;

private:
    struct Closer
    {
        void operator()(_xmlDoc* doc) const;
    };
    explicit HtmlDocument(_xmlDoc* doc);

    std::unique_ptr<_xmlDoc, Closer> m_doc;
};
