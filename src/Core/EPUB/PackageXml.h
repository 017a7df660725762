#pragma once

#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

#include <memory>
#include <vector>

// The XML side of package reading: names as written (prefix included, no namespace processing), a forgiving parse
// that keeps the tree built before a markup error, and no entities beyond XML's own.
namespace PackageXml {

std::unique_ptr<pugi::xml_document> parse(const QByteArray& text);
// Every descendant element whose name equals `name` without regard to ASCII case, in document order.
std::vector<pugi::xml_node> elements(pugi::xml_node root, const char* name);
// An attribute's value looked up without regard to case; empty when absent.
QString attribute(pugi::xml_node node, const char* name);
// The text of all descendants, white space collapsed to single blanks and trimmed. With maxBytes, the walk stops
// once it has that much text, and the result is cut to at most that many bytes of UTF-8 at a character boundary.
QString text(pugi::xml_node node, size_t maxBytes = 0);

} // namespace PackageXml
