#include "Core/EPUB/HtmlDocument.h"

#include "Core/EPUB/CssSelector.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <mutex>

namespace {

constexpr int kParseOptions
    = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_COMPACT;

void initialiseLibrary()
{
    // libxml2 must set up its globals once before several threads parse at the same time.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

xmlNode* childElement(xmlNode* parent, const char* name)
{
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && strcmp(reinterpret_cast<const char*>(child->name), name) == 0)
            return child;
    }
    return nullptr;
}

xmlNode* rootElement(xmlDoc* doc)
{
    return xmlDocGetRootElement(doc);
}

// The parser yields no tree for empty input and may leave the body out; every document gets html and body.
void ensureBody(xmlDoc* doc)
{
    xmlNode* html = rootElement(doc);
    if (!html) {
        html = xmlNewDocNode(doc, nullptr, BAD_CAST "html", nullptr);
        xmlDocSetRootElement(doc, html);
    }
    if (!childElement(html, "body"))
        xmlAddChild(html, xmlNewDocNode(doc, nullptr, BAD_CAST "body", nullptr));
}

} // namespace

HtmlNodeCopy::HtmlNodeCopy(_xmlNode* node)
    : m_node(node)
{
}

HtmlNodeCopy::HtmlNodeCopy(HtmlNodeCopy&& other) noexcept
    : m_node(std::exchange(other.m_node, nullptr))
{
}

HtmlNodeCopy& HtmlNodeCopy::operator=(HtmlNodeCopy&& other) noexcept
{
    if (this != &other) {
        if (m_node)
            xmlFreeNode(m_node);
        m_node = std::exchange(other.m_node, nullptr);
    }
    return *this;
}

HtmlNodeCopy::~HtmlNodeCopy()
{
    if (m_node)
        xmlFreeNode(m_node);
}

void HtmlDocument::Closer::operator()(_xmlDoc* doc) const
{
    xmlFreeDoc(doc);
}

HtmlDocument::HtmlDocument(_xmlDoc* doc)
    : m_doc(doc)
{
}

HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

Result<HtmlDocument> HtmlDocument::parse(std::string_view utf8)
{
    initialiseLibrary();
    if (utf8.size() > size_t(INT_MAX))
        return fail(QStringLiteral("The document is too large to parse."));
    xmlDoc* doc = nullptr;
    if (!utf8.empty()) {
        htmlParserCtxtPtr context = htmlNewParserCtxt();
        if (!context)
            return fail(QStringLiteral("The HTML parser could not start."));
        doc = htmlCtxtReadMemory(context, utf8.data(), int(utf8.size()), nullptr, "UTF-8", kParseOptions);
        htmlFreeParserCtxt(context);
    }
    if (!doc)
        doc = htmlNewDocNoDtD(nullptr, nullptr);
    if (!doc)
        return fail(QStringLiteral("The HTML parser could not create a document."));
    ensureBody(doc);
    return HtmlDocument(doc);
}

Result<HtmlDocument> HtmlDocument::parseFragment(std::string_view utf8)
{
    std::string wrapped;
    wrapped.reserve(utf8.size() + 64);
    wrapped += "<html><head></head><body>";
    wrapped += utf8;
    wrapped += "</body></html>";
    return parse(std::string_view(wrapped));
}

HtmlNode HtmlDocument::root() const
{
    return HtmlNode(rootElement(m_doc.get()));
}

HtmlNode HtmlDocument::body() const
{
    return HtmlNode(childElement(rootElement(m_doc.get()), "body"));
}

std::string HtmlDocument::title() const
{
    static const CssSelector kTitle = CssSelector::compile("title");
    const HtmlNode title = HtmlNode(reinterpret_cast<xmlNode*>(m_doc.get())).selectFirst(kTitle);
    return title ? title.text() : std::string();
}

HtmlNode HtmlDocument::elementById(std::string_view id) const
{
    return HtmlNode(reinterpret_cast<xmlNode*>(m_doc.get())).elementById(id);
}

std::vector<HtmlNode> HtmlDocument::allElements() const
{
    return HtmlNode(reinterpret_cast<xmlNode*>(m_doc.get())).descendantElements();
}

std::vector<HtmlNode> HtmlDocument::select(const CssSelector& selector) const
{
    return HtmlNode(reinterpret_cast<xmlNode*>(m_doc.get())).select(selector);
}

void HtmlDocument::removeAll(const CssSelector& selector)
{
    std::vector<HtmlNode> selected = select(selector);
    // Later nodes first: a selected node inside another selected node goes before its ancestor frees it.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it)
        it->remove();
}

HtmlNodeCopy HtmlDocument::deepCopy(HtmlNode node) const
{
    if (!node)
        return HtmlNodeCopy();
    return HtmlNodeCopy(xmlDocCopyNode(node.raw(), m_doc.get(), 1));
}
