/*
 * Collapses, trims, escapes, tests and repairs UTF-8 held in byte strings. The white-space
 * routines step through the text with next, which does not check continuation bytes, so bytes of
 * unknown origin have to pass through repair first. repair, repairedSize and isValid share
 * validSequence as their one measure of well-formed text, and the first two use invalidSpan to
 * decide how much one replacement character stands for.
 */
#include "Core/EPUB/Utf8Text.h"

#include <climits>
#include <cstring>

namespace Utf8Text {

namespace {

// Length of the valid sequence at pos, or 0 when the bytes there are not valid UTF-8.
size_t validSequence(std::string_view s, size_t pos)
{
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80)
        return 1;
    const size_t left = s.size() - pos;
    auto cont = [&](size_t i) { return (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80; };
    // Lead bytes 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes,
    // which UTF-8 forbids.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return left >= 2 && cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !cont(1) || !cont(2))
            return 0;
        const auto b1 = static_cast<unsigned char>(s[pos + 1]);
        // After 0xE0 a low second byte would be an overlong form; after 0xED a high one would be a
        // surrogate, as ED A0 80 would give U+D800.
        if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F))
            return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !cont(1) || !cont(2) || !cont(3))
            return 0;
        const auto b1 = static_cast<unsigned char>(s[pos + 1]);
        // The same for four bytes: overlong forms after 0xF0, values above U+10FFFF after 0xF4.
        if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

// How many bytes an invalid sequence at pos spans: its lead byte and the continuation bytes that could belong to it
// (the maximal subpart, as the Unicode standard recommends for U+FFFD substitution).
size_t invalidSpan(std::string_view s, size_t pos)
{
    const auto b0 = static_cast<unsigned char>(s[pos]);
    size_t need = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        need = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        need = 2;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        need = 3;
    // Starting at 1 means the span is never 0, so the repair loops advance. E2 82 41 gives 2: the
    // 0x41 cannot continue the sequence and survives as the letter A.
    size_t i = 1;
    for (; i <= need && pos + i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (i == 1) {
            if (b0 == 0xE0)
                lo = 0xA0;
            else if (b0 == 0xED)
                hi = 0x9F;
            else if (b0 == 0xF0)
                lo = 0x90;
            else if (b0 == 0xF4)
                hi = 0x8F;
        }
        if (b < lo || b > hi)
            break;
    }
    return i;
}

} // namespace

// A blank is only noted when seen and written once more text follows, which drops trailing white
// space. Leading white space is judged by this call's text alone, not by what out holds: appending
// "a" and then " b" gives "ab".
void appendCollapsed(std::string& out, std::string_view text)
{
    bool pendingBlank = false;
    bool any = false;
    const char* data = text.data();
    size_t pos = 0;
    while (pos < text.size()) {
        // A run of printable ASCII other than the blank goes over in one piece.
        size_t end = pos;
        while (end < text.size() && static_cast<unsigned char>(data[end]) > 0x20
            && static_cast<unsigned char>(data[end]) < 0x80)
            ++end;
        if (end > pos) {
            if (pendingBlank) {
                out += ' ';
                pendingBlank = false;
            }
            out.append(data + pos, end - pos);
            any = true;
            pos = end;
            continue;
        }
        const size_t start = pos;
        const char32_t c = next(text, pos);
        if (isWhiteSpace(c)) {
            pendingBlank = any;
            continue;
        }
        if (pendingBlank) {
            out += ' ';
            pendingBlank = false;
        }
        // The source bytes are copied as they stand; the decoded code point served only for the
        // white-space test.
        out.append(data + start, pos - start);
        any = true;
    }
}

std::string collapse(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendCollapsed(out, text);
    return out;
}

void appendEscaped(std::string& out, std::string_view text)
{
    size_t runStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Most bytes need nothing: test the four that do with one comparison first.
        if (c > '>' || (c != '&' && c != '<' && c != '>' && c != '"'))
            continue;
        // Unescaped stretches are copied in one piece: for "a<b" this writes "a", the entity
        // follows, and the append after the loop writes "b".
        out.append(text.data() + runStart, i - runStart);
        out.append(c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&quot;");
        runStart = i + 1;
    }
    out.append(text.data() + runStart, text.size() - runStart);
}

namespace {

// Returns a view into the caller's buffer, which must outlive it. Text made up wholly of matching
// characters moves begin to the end, skips the second loop and gives an empty view.
template <typename Pred> std::string_view trimWith(std::string_view text, Pred pred)
{
    size_t begin = 0;
    while (begin < text.size()) {
        size_t pos = begin;
        if (!pred(next(text, pos)))
            break;
        begin = pos;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        size_t pos = start;
        if (!pred(next(text, pos)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace

// Line breaks are not trimmed and stop the trimming: " \n a " becomes "\n a".
std::string_view trimSpacesAndTabs(std::string_view text)
{
    return trimWith(text, isSpaceOrTab);
}

std::string_view trimWhiteSpace(std::string_view text)
{
    return trimWith(text, isWhiteSpace);
}

bool startsWithWhiteSpace(std::string_view text)
{
    if (text.empty())
        return false;
    size_t pos = 0;
    return isWhiteSpace(next(text, pos));
}

bool endsWithWhiteSpace(std::string_view text)
{
    if (text.empty())
        return false;
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    return isWhiteSpace(next(text, start));
}

// Empty text counts as all white space, though the two tests above return false for it.
bool isAllWhiteSpace(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        if (!isWhiteSpace(next(text, pos)))
            return false;
    }
    return true;
}

bool parseDecimal(std::string_view text, int& value)
{
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum cannot overflow.
    // Leading zeros count towards the nine. On failure value keeps what it had.
    if (text.empty() || text.size() > 9)
        return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

bool isValid(std::string_view bytes)
{
    size_t pos = 0;
    while (pos < bytes.size()) {
        // Skip ASCII eight bytes at a time.
        while (pos + 8 <= bytes.size()) {
            quint64 word;
            // memcpy reads the word without needing an aligned address.
            memcpy(&word, bytes.data() + pos, 8);
            // The mask picks the top bit of each byte, clear only in ASCII, so byte order does not
            // matter.
            if (word & 0x8080808080808080ULL)
                break;
            pos += 8;
        }
        if (pos >= bytes.size())
            break;
        const size_t len = validSequence(bytes, pos);
        if (len == 0)
            return false;
        pos += len;
    }
    return true;
}

size_t repairedSize(std::string_view bytes)
{
    if (isValid(bytes))
        return bytes.size();
    size_t size = 0;
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (const size_t len = validSequence(bytes, pos)) {
            size += len;
            pos += len;
        } else {
            // U+FFFD takes three bytes in UTF-8, so "A" followed by a stray 0xFF counts 1 + 3 = 4.
            // The steps must match those in repair or the sizes would differ.
            size += 3;
            pos += invalidSpan(bytes, pos);
        }
    }
    return size;
}

QByteArray repair(QByteArray bytes, bool dropByteOrderMark)
{
    if (dropByteOrderMark && bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Taken after the mark is removed, since the removal changes the data and size the view refers
    // to.
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    if (isValid(view))
        return bytes;
    QByteArray out;
    // Only a starting guess: a lone bad byte grows from one byte to three, and the array grows
    // further when needed.
    out.reserve(bytes.size() + 16);
    size_t pos = 0;
    while (pos < view.size()) {
        const size_t len = validSequence(view, pos);
        if (len) {
            out.append(view.data() + pos, qsizetype(len));
            pos += len;
        } else {
            out.append("\xEF\xBF\xBD");
            pos += invalidSpan(view, pos);
        }
    }
    return out;
}

} // namespace Utf8Text
