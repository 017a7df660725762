/*
 * Parses CSS selector text and tests it against HTML elements. The parser works down from a
 * comma-separated list to chains of compounds, then to the tag, class, attribute and pseudo tests
 * of one compound; :not() and :has() hold whole selector lists, so parsing and matching both
 * recurse. Each parsed chain has one more compound than combinators, and matching relies on this
 * as it walks from the last compound up through the ancestors. A syntax error anywhere fails the
 * whole text: parse() then returns nothing and compile() a default selector.
 */
#include "Core/EPUB/CssSelector.h"

#include <strings.h>

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because a string_view need not end in a null byte, and
    // strncasecmp could read past the shorter text.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool isNameChar(char c)
{
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters, so non-ASCII names pass byte by
    // byte.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || static_cast<unsigned char>(c) >= 0x80;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

} // namespace

class CssSelector::Parser
{
public:
    explicit Parser(std::string_view text)
        : m_text(text)
    {
    }

    // A selector list up to the end of the text, or up to an unbalanced ")" when nested.
    bool parseList(CssSelector& out, bool nested)
    {
        for (;;) {
            Complex complex;
            if (!parseComplex(complex))
                return false;
            out.m_alternatives.push_back(std::move(complex));
            skipSpace();
            // A nested list still needs its closing bracket, so the end of the text is an error
            // there; for the outer list it is the only success.
            if (atEnd())
                return !nested;
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            // The bracket is left in place for parseCompound() to check and consume.
            if (peek() == ')' && nested)
                return true;
            return false;
        }
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek() const { return m_text[m_pos]; }
    void skipSpace()
    {
        while (!atEnd() && isSpace(peek()))
            ++m_pos;
    }

    bool parseComplex(Complex& complex)
    {
        skipSpace();
        for (;;) {
            Compound compound;
            if (!parseCompound(compound))
                return false;
            complex.compounds.push_back(std::move(compound));
            // Whether space was skipped decides between a descendant combinator and an error: "div
            // p" is valid, "div+p" is not. Space before a comma, a closing bracket or the end adds
            // no combinator.
            const size_t before = m_pos;
            skipSpace();
            if (atEnd() || peek() == ',' || peek() == ')')
                return true;
            if (peek() == '>') {
                ++m_pos;
                skipSpace();
                complex.combinators.push_back('>');
            } else if (m_pos > before) {
                complex.combinators.push_back(' ');
            } else {
                return false;
            }
        }
    }

    // Returns an empty string when no name starts here, which the callers treat as an error.
    // allowColon lets an attribute name such as epub:type be read whole.
    std::string parseName(bool allowColon)
    {
        const size_t start = m_pos;
        while (!atEnd() && (isNameChar(peek()) || (allowColon && (peek() == ':' || peek() == '|'))))
            ++m_pos;
        return std::string(m_text.substr(start, m_pos - start));
    }

    bool parseCompound(Compound& compound)
    {
        bool any = false;
        if (!atEnd() && peek() == '*') {
            // The star leaves tag empty, which matchesCompound() takes as any element.
            ++m_pos;
            any = true;
        } else if (!atEnd() && isNameChar(peek())) {
            compound.tag = parseName(false);
            any = true;
        }
        while (!atEnd()) {
            const char c = peek();
            if (c == '.') {
                ++m_pos;
                std::string cls = parseName(false);
                if (cls.empty())
                    return false;
                compound.classes.push_back(std::move(cls));
            } else if (c == '[') {
                ++m_pos;
                if (!parseAttribute(compound))
                    return false;
            } else if (c == ':') {
                ++m_pos;
                const std::string pseudo = parseName(false);
                // A pseudo-class needs its bracket, so ":first-child" fails the whole selector
                // here.
                if (atEnd() || peek() != '(')
                    return false;
                ++m_pos;
                CssSelector inner;
                if (!parseList(inner, true) || atEnd() || peek() != ')')
                    return false;
                ++m_pos;
                if (equalsIgnoringCase(pseudo, "not"))
                    compound.nots.push_back(std::move(inner));
                else if (equalsIgnoringCase(pseudo, "has"))
                    compound.hases.push_back(std::move(inner));
                else
                    return false;
            } else {
                break;
            }
            any = true;
        }
        // False for an empty compound, which is what rejects an empty text, a trailing comma and a
        // trailing ">".
        return any;
    }

    bool parseAttribute(Compound& compound)
    {
        skipSpace();
        AttributeTest test;
        test.name = parseName(true);
        skipSpace();
        if (test.name.empty() || atEnd())
            return false;
        if (peek() == '^') {
            test.op = AttributeTest::Op::prefix;
            ++m_pos;
        }
        // An operator is required, so a bare "[href]" is refused.
        if (atEnd() || peek() != '=')
            return false;
        ++m_pos;
        skipSpace();
        if (atEnd())
            return false;
        if (peek() == '"' || peek() == '\'') {
            const char quote = peek();
            // Runs to the next quote of the same kind, with no escapes, so the value may hold
            // spaces or "]".
            const size_t close = m_text.find(quote, m_pos + 1);
            if (close == std::string_view::npos)
                return false;
            test.value = std::string(m_text.substr(m_pos + 1, close - m_pos - 1));
            m_pos = close + 1;
        } else {
            const size_t start = m_pos;
            while (!atEnd() && peek() != ']' && !isSpace(peek()))
                ++m_pos;
            test.value = std::string(m_text.substr(start, m_pos - start));
        }
        skipSpace();
        if (atEnd() || peek() != ']')
            return false;
        ++m_pos;
        compound.attributes.push_back(std::move(test));
        return true;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

std::optional<CssSelector> CssSelector::parse(std::string_view text)
{
    CssSelector selector;
    Parser parser(text);
    // Success means the text was consumed to its end; a selector partly filled before an error is
    // thrown away.
    if (!parser.parseList(selector, false))
        return std::nullopt;
    return selector;
}

CssSelector CssSelector::compile(std::string_view text)
{
    return parse(text).value_or(CssSelector());
}

bool CssSelector::matchesCompound(const Compound& compound, HtmlNode element)
{
    if (!compound.tag.empty() && !element.tagEqualsIgnoringCase(compound.tag.c_str()))
        return false;
    for (const std::string& cls : compound.classes) {
        if (!element.hasClass(cls))
            return false;
    }
    for (const AttributeTest& test : compound.attributes) {
        if (!element.hasAttr(test.name))
            return false;
        const std::string_view value = element.attr(test.name);
        if (test.op == AttributeTest::Op::equals ? !equalsIgnoringCase(value, test.value)
                                                 : !startsWithIgnoringCase(value, test.value))
            return false;
    }
    for (const CssSelector& inner : compound.nots) {
        if (inner.matches(element))
            return false;
    }
    for (const CssSelector& inner : compound.hases) {
        bool found = false;
        // Looks at descendants rather than the element itself, passes over nodes that are not
        // elements, and stops at the first hit.
        for (HtmlNode node = element.nextInSubtree(element); node && !found; node = node.nextInSubtree(element))
            found = node.isElement() && inner.matches(node);
        if (!found)
            return false;
    }
    return true;
}

bool CssSelector::matchesFrom(const Complex& complex, size_t index, HtmlNode element)
{
    if (!matchesCompound(complex.compounds[index], element))
        return false;
    if (index == 0)
        return true;
    // The combinator at index - 1 joins the compounds at index - 1 and index.
    if (complex.combinators[index - 1] == '>') {
        const HtmlNode parent = element.parentElement();
        return parent && matchesFrom(complex, index - 1, parent);
    }
    // Every ancestor may be tried, since the nearest fit can fail further up. For "section > div
    // p" with section, div, div and p nested in that order, the inner div has the wrong parent but
    // the outer one fits.
    for (HtmlNode ancestor = element.parentElement(); ancestor; ancestor = ancestor.parentElement()) {
        if (matchesFrom(complex, index - 1, ancestor))
            return true;
    }
    return false;
}

bool CssSelector::matches(HtmlNode element) const
{
    if (!element.isElement())
        return false;
    for (const Complex& complex : m_alternatives) {
        // Starts at the last compound, the one that describes the element itself. parseComplex()
        // stores at least one before it succeeds, so the subtraction cannot wrap.
        if (matchesFrom(complex, complex.compounds.size() - 1, element))
            return true;
    }
    return false;
}
