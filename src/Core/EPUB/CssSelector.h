#pragma once

#include "Core/EPUB/HtmlNode.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The CSS selectors the EPUB parser uses: type and universal selectors, classes, [attr=v] and [attr^=v]
// (attribute names may hold a colon, as in epub:type), descendant and child combinators, selector lists,
// :not(list) and :has(list). Names and values compare without regard to ASCII case. Compiled once, then
// read-only, so one selector may be matched from several threads.
class CssSelector
{
public:
    static std::optional<CssSelector> parse(std::string_view text);
    // For selectors written in the code: an invalid one matches nothing.
    static CssSelector compile(std::string_view text);

    bool matches(HtmlNode element) const;

private:
    struct AttributeTest
    {
        enum class Op { equals, prefix };
        std::string name;
        Op op = Op::equals;
        std::string value;
    };
    struct Compound
    {
        std::string tag; // empty: any element
        std::vector<std::string> classes;
        std::vector<AttributeTest> attributes;
        std::vector<CssSelector> nots;
        std::vector<CssSelector> hases;
    };
    struct Complex
    {
        std::vector<Compound> compounds;
        // combinators[i] joins compounds[i] and compounds[i + 1]: ' ' descendant, '>' child.
        std::vector<char> combinators;
    };
    class Parser;

    static bool matchesCompound(const Compound& compound, HtmlNode element);
    static bool matchesFrom(const Complex& complex, size_t index, HtmlNode element);

    std::vector<Complex> m_alternatives;
};
