#include "Core/EPUB/HtmlDocument.h"

#include "Core/EPUB/CssSelector.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// XML_PARSE_HUGE lifts the parser's limits on nesting depth (256) and on the length of one text node: without it
// the parser stops at the limit and keeps only what came before, silently. Our own walks are iterative.
constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET
    | HTML_PARSE_COMPACT | XML_PARSE_HUGE;

void ignoreMessage(void*, const char*, ...) { }

void initialiseLibrary()
{
    // libxml2 must set up its globals once before several threads parse at the same time.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    // Failures come back as errors; libxml2 would also print some of them (running out of memory) on stderr.
    // The handler is per thread.
    xmlSetGenericErrorFunc(nullptr, ignoreMessage);
}

// Appends child as the last child of parent, without merging adjacent text nodes as xmlAddChild would.
void appendChild(xmlNode* parent, xmlNode* child)
{
    child->parent = parent;
    if (!parent->children) {
        parent->children = child;
    } else {
        parent->last->next = child;
        child->prev = parent->last;
    }
    parent->last = child;
}

xmlNode* shallowCopy(xmlNode* node, xmlDoc* doc)
{
    xmlNode* copy = xmlDocCopyNode(node, doc, 2);
    if (!copy)
        throw std::bad_alloc();
    return copy;
}

// A deep copy of the subtree under source, appended to parent. Iterative: documents nest as deep as they like.
void copyInto(xmlNode* source, xmlNode* parent, xmlDoc* doc)
{
    xmlNode* top = shallowCopy(source, doc);
    appendChild(parent, top);
    if (source->type != XML_ELEMENT_NODE || !source->children)
        return;
    xmlNode* from = source->children;
    xmlNode* into = top;
    for (;;) {
        xmlNode* copy = shallowCopy(from, doc);
        appendChild(into, copy);
        if (from->type == XML_ELEMENT_NODE && from->children) {
            into = copy;
            from = from->children;
            continue;
        }
        while (!from->next) {
            from = from->parent;
            if (from == source)
                return;
            into = into->parent;
        }
        from = from->next;
    }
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
        // The parser stops early only on a fatal error, running out of memory above all; what it built until then
        // is a part of the document, never to be taken for the whole.
        const bool halted = context->disableSAX != 0 || context->errNo == XML_ERR_NO_MEMORY;
        const int code = context->errNo;
        htmlFreeParserCtxt(context);
        if (halted) {
            xmlFreeDoc(doc);
            return fail(code == XML_ERR_NO_MEMORY
                    ? QStringLiteral("out of memory")
                    : QStringLiteral("the markup parser stopped with error ") + QString::number(code));
        }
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

HtmlDocument HtmlDocument::bodySlice(size_t first, size_t last) const
{
    xmlDoc* copy = htmlNewDocNoDtD(nullptr, nullptr);
    if (!copy)
        throw std::bad_alloc();
    HtmlDocument result(copy);
    xmlNode* html = rootElement(m_doc.get());
    xmlNode* htmlCopy = shallowCopy(html, copy);
    xmlDocSetRootElement(copy, htmlCopy);
    xmlNode* bodyNode = body().raw();
    for (xmlNode* child = html->children; child; child = child->next) {
        if (child != bodyNode) {
            copyInto(child, htmlCopy, copy);
            continue;
        }
        xmlNode* bodyCopy = shallowCopy(child, copy);
        appendChild(htmlCopy, bodyCopy);
        size_t index = 0;
        for (xmlNode* node = child->children; node && index < last; node = node->next, ++index) {
            if (index >= first)
                copyInto(node, bodyCopy, copy);
        }
    }
    return result;
}

HtmlNodeCopy HtmlDocument::deepCopy(HtmlNode node) const
{
    if (!node)
        return HtmlNodeCopy();
    return HtmlNodeCopy(xmlDocCopyNode(node.raw(), m_doc.get(), 1));
}
