#pragma once

#include <QByteArray>

#include <string>
#include <string_view>

// Small text routines over UTF-8 that the EPUB parser runs in its inner loops, where converting to QString and
// back would cost more than the work itself. Inputs are valid UTF-8 (see repair).
namespace Utf8Text {

// Decodes the code point at pos and moves pos past it.
inline char32_t next(std::string_view text, size_t& pos)
{
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    const size_t left = text.size() - pos;
    if (b0 >= 0xF0 && left >= 4) {
        const char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(text[pos + 1] & 0x3F) << 12)
            | (char32_t(text[pos + 2] & 0x3F) << 6) | char32_t(text[pos + 3] & 0x3F);
        pos += 4;
        return cp;
    }
    if (b0 >= 0xE0 && left >= 3) {
        const char32_t cp
            = (char32_t(b0 & 0x0F) << 12) | (char32_t(text[pos + 1] & 0x3F) << 6) | char32_t(text[pos + 2] & 0x3F);
        pos += 3;
        return cp;
    }
    if (b0 >= 0xC0 && left >= 2) {
        const char32_t cp = (char32_t(b0 & 0x1F) << 6) | char32_t(text[pos + 1] & 0x3F);
        pos += 2;
        return cp;
    }
    ++pos;
    return 0xFFFD;
}

// The Unicode White_Space property.
constexpr bool isWhiteSpace(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029
        || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Space separators (general category Zs, the no-break space included) and the tab.
constexpr bool isSpaceOrTab(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || c == '\t';
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Appends text with every run of white space made one blank, leading and trailing white space dropped.
void appendCollapsed(std::string& out, std::string_view text);
std::string collapse(std::string_view text);
// Appends text with & < > " replaced by their entities.
void appendEscaped(std::string& out, std::string_view text);

std::string_view trimSpacesAndTabs(std::string_view text);
std::string_view trimWhiteSpace(std::string_view text);
bool startsWithWhiteSpace(std::string_view text);
bool endsWithWhiteSpace(std::string_view text);
bool isAllWhiteSpace(std::string_view text);

// Decimal digits only, no sign, value fits an int.
bool parseDecimal(std::string_view text, int& value);

// Bytes as UTF-8 text: each invalid sequence becomes U+FFFD; one leading byte-order mark goes when asked.
QByteArray repair(QByteArray bytes, bool dropByteOrderMark = true);
// The size repair() would give (before any byte-order mark is dropped), counted without building the text.
size_t repairedSize(std::string_view bytes);
// Whether the bytes are valid UTF-8 throughout.
bool isValid(std::string_view bytes);

} // namespace Utf8Text
