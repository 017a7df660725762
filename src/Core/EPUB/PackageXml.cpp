#include "Core/EPUB/PackageXml.h"

#include "Core/EPUB/Utf8Text.h"

#include <strings.h>

namespace PackageXml {

std::unique_ptr<pugi::xml_document> parse(const QByteArray& text)
{
    auto document = std::make_unique<pugi::xml_document>();
    // pugixml leaves what it built before an error in the document, which is the forgiving parse we want; it never
    // reads a DTD, so no external or custom entity is expanded.
    document->load_buffer(text.constData(), size_t(text.size()), pugi::parse_default, pugi::encoding_utf8);
    return document;
}

std::vector<pugi::xml_node> elements(pugi::xml_node root, const char* name)
{
    std::vector<pugi::xml_node> found;
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element && strcasecmp(node.name(), name) == 0)
            found.push_back(node);
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != root && !node.next_sibling())
            node = node.parent();
        if (!node || node == root)
            break;
        node = node.next_sibling();
    }
    return found;
}

QString attribute(pugi::xml_node node, const char* name)
{
    for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute()) {
        if (strcasecmp(attr.name(), name) == 0)
            return QString::fromUtf8(attr.value());
    }
    return {};
}

QString text(pugi::xml_node node, size_t maxBytes)
{
    std::string all;
    pugi::xml_node current = node.first_child();
    while (current) {
        if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata) {
            all += current.value();
            // Collapsing can only shrink the text, so four times the limit leaves room for the white space it drops.
            if (maxBytes && all.size() > 4 * maxBytes)
                break;
        }
        if (current.first_child()) {
            current = current.first_child();
            continue;
        }
        while (current && current != node && !current.next_sibling())
            current = current.parent();
        if (!current || current == node)
            break;
        current = current.next_sibling();
    }
    std::string collapsed = Utf8Text::collapse(all);
    if (maxBytes && collapsed.size() > maxBytes) {
        size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(collapsed[cut]) & 0xC0) == 0x80)
            --cut;
        collapsed.resize(cut);
        while (!collapsed.empty() && collapsed.back() == ' ')
            collapsed.pop_back();
    }
    return QString::fromStdString(collapsed);
}

} // namespace PackageXml
