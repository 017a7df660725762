/*
 * Cuts a marked excerpt out of one row's text. A call to make runs the steps in a fixed order,
 * because each reads the member buffers the earlier ones filled: the row is split into tokens with
 * a match flag per query term, the flags become phrase matches, sentence starts are collected, the
 * best-scoring window is picked, and the text of that window is written with markers. Positions,
 * window starts and sizes count tokens, while a token's start and end are byte offsets into the
 * text.
 */
#include "Core/Store/FtsSnippet.h"

#include "Core/Store/FtsTokenizer.h"

#include <algorithm>

namespace {

// SQLite does this arithmetic in C int; a caller's extreme token count overflows it, and the result wraps.
int wrapped(std::int64_t value)
{
    // Going through the unsigned type keeps the low 32 bits, so 2147483648 becomes -2147483648
    // without signed overflow.
    return static_cast<int>(static_cast<std::uint32_t>(value));
}

// SQLite appends through "%.*s" and its markers through strlen, so every piece ends at its first NUL byte.
std::string_view untilNul(std::string_view piece)
{
    const size_t nul = piece.find('\0');
    return nul == std::string_view::npos ? piece : piece.substr(0, nul);
}

// The bytes text[from, from + length); a negative length runs to the end, as SQLite reads it.
void appendText(std::string& out, std::string_view text, int from, int length)
{
    // Clamping at both ends keeps substr from throwing when an offset lies outside the text.
    const size_t begin = std::min(size_t(std::max(from, 0)), text.size());
    out += untilNul(text.substr(begin, length < 0 ? std::string_view::npos : size_t(length)));
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

FtsSnippet::FtsSnippet(const FtsTokenizer& tokenizer)
    : m_tokenizer(tokenizer)
{
}

Result<std::string> FtsSnippet::make(std::string_view text, const std::vector<FtsPhrase>& phrases,
    std::string_view open, std::string_view close, std::string_view ellipsis, int tokens) const
{
    if (Status read = readRow(text, phrases); !read)
        return fail(read.error());
    // Without matches the window keeps its defaults, score 0 and start 0, so the excerpt begins at
    // the row's first token.
    findInstances(phrases);
    findSentenceStarts(text);
    const Window best = bestWindow(tokens);
    std::string out;
    highlight(text, untilNul(open), untilNul(close), untilNul(ellipsis), tokens, best.start, out);
    return out;
}

Status FtsSnippet::readRow(std::string_view text, const std::vector<FtsPhrase>& phrases) const
{
    struct Term
    {
        std::string_view text;
        bool prefix;
    };
    // The views borrow from phrases, which outlives the tokenizing below. Only the last term of a
    // prefix phrase is open-ended: "in beg" with prefix set needs "in" exactly and then any token
    // beginning with "beg".
    std::vector<Term> terms;
    m_phraseSizes.clear();
    for (const FtsPhrase& phrase : phrases) {
        m_phraseSizes.push_back(int(phrase.terms.size()));
        for (size_t i = 0; i < phrase.terms.size(); ++i)
            terms.push_back({ phrase.terms[i], phrase.prefix && i + 1 == phrase.terms.size() });
    }
    m_tokens.clear();
    m_termMatches.clear();
    return m_tokenizer.tokenize(
        text, FtsTokenizer::Purpose::Document, [this, &terms](std::string_view token, int start, int end) {
            // Each token appends exactly terms.size() flags, so the flag of token t and term k
            // sits at t * terms.size() + k; findInstances relies on this layout.
            m_tokens.push_back({ start, end });
            for (const Term& term : terms)
                m_termMatches.push_back(term.prefix ? token.starts_with(term.text) : token == term.text);
        });
}

void FtsSnippet::findInstances(const std::vector<FtsPhrase>& phrases) const
{
    m_instances.clear();
    // The row length of the flag table is recovered by division, which a row without tokens must
    // skip.
    const size_t termCount = m_tokens.empty() ? 0 : m_termMatches.size() / m_tokens.size();
    const int tokenCount = int(m_tokens.size());
    // The outer loop runs over positions so that instances come out sorted by position, as the
    // binary search in scoreWindow requires. An empty phrase matches nowhere.
    for (int position = 0; position < tokenCount; ++position) {
        size_t firstTerm = 0;
        for (int phrase = 0; phrase < int(phrases.size()); ++phrase) {
            const int size = m_phraseSizes[size_t(phrase)];
            bool matches = size > 0 && position + size <= tokenCount;
            // With phrases of two terms and one term, termCount is 3 and the second phrase has
            // firstTerm 2, so at position 4 it reads flag 4 * 3 + 2 = 14.
            for (int k = 0; matches && k < size; ++k)
                matches = m_termMatches[size_t(position + k) * termCount + firstTerm + size_t(k)] != 0;
            if (matches)
                m_instances.push_back({ position, phrase });
            firstTerm += size_t(size);
        }
    }
}

void FtsSnippet::findSentenceStarts(std::string_view text) const
{
    // A token starts a sentence when blanks, then '.' or ':', come before it; the first token always does.
    m_sentenceStarts.clear();
    for (int position = 0; position < int(m_tokens.size()); ++position) {
        if (position == 0) {
            m_sentenceStarts.push_back(0);
            continue;
        }
        const int start = m_tokens[size_t(position)].start;
        int i = start - 1;
        char c = 0;
        for (; i >= 0; --i) {
            c = text[size_t(i)];
            if (!isBlank(c))
                break;
        }
        // The first test demands at least one blank: in "light. And" the scan from "And" at byte 7
        // skips byte 6 and stops at the full stop in byte 5, whereas the 16 of "3:16" starts
        // nothing.
        if (i != start - 1 && (c == '.' || c == ':'))
            m_sentenceStarts.push_back(position);
    }
}

FtsSnippet::Window FtsSnippet::bestWindow(int tokens) const
{
    Window best;
    const int docSize = int(m_tokens.size());
    for (const Instance& instance : m_instances) {
        int adjusted = 0;
        const int score = scoreWindow(instance.position, tokens, &adjusted);
        // The strict comparison keeps the earlier candidate when scores tie.
        if (score > best.score)
            best = { score, adjusted };
        // A row that fits in the window whole gains nothing from starting at a sentence.
        if (m_sentenceStarts.empty() || docSize <= tokens)
            continue;
        // The last sentence start at or before the match (the first token's start is always there).
        const auto after = std::upper_bound(m_sentenceStarts.begin(), m_sentenceStarts.end(), instance.position);
        const int sentence = *std::prev(std::max(after, m_sentenceStarts.begin() + 1));
        if (sentence < instance.position) {
            // The bonus is smaller than the 1000 for another phrase: a sentence window with one
            // phrase scores 1100 and beats a centred one with 1000, but loses to one that holds
            // two phrases and scores 2000.
            const int withBonus = scoreWindow(sentence, tokens, nullptr) + (sentence == 0 ? 120 : 100);
            if (withBonus > best.score)
                best = { withBonus, sentence };
        }
    }
    return best;
}

int FtsSnippet::scoreWindow(int first, int tokens, int* adjustedStart) const
{
    // A phrase's first match in the window counts 1000, each further one 1.
    m_seen.assign(m_phraseSizes.size(), 0);
    // The sum is taken in 64 bits, so a huge token count cannot overflow it.
    const std::int64_t end = std::int64_t(first) + tokens;
    int score = 0;
    int firstHit = -1;
    int lastHit = 0;
    auto it = std::lower_bound(m_instances.begin(), m_instances.end(), first,
        [](const Instance& instance, int position) { return instance.position < position; });
    for (; it != m_instances.end() && it->position < end; ++it) {
        std::uint8_t& seen = m_seen[size_t(it->phrase)];
        score += seen ? 1 : 1000;
        seen = 1;
        if (firstHit < 0)
            firstHit = it->position;
        // One past the final token of the instance visited last.
        lastHit = it->position + m_phraseSizes[size_t(it->phrase)];
    }
    if (adjustedStart) {
        // Centre the matches in the window, keeping it inside the row.
        std::int64_t start = wrapped(std::int64_t(firstHit) - wrapped(std::int64_t(tokens) - (lastHit - firstHit)) / 2);
        const int docSize = int(m_tokens.size());
        if (start + tokens > docSize)
            start = wrapped(std::int64_t(docSize) - tokens);
        if (start < 0)
            start = 0;
        *adjustedStart = int(start);
    }
    return score;
}

void FtsSnippet::highlight(std::string_view text, std::string_view open, std::string_view close,
    std::string_view ellipsis, int tokens, int start, std::string& out) const
{
    const int rangeStart = start;
    // Inclusive: start 16 with 10 tokens ends at 25.
    const int rangeEnd = wrapped(std::int64_t(start) + tokens - 1);
    const int docSize = int(m_tokens.size());
    if (start > 0)
        out += ellipsis;

    // Overlapping matches are marked as one: the next run of instances that share tokens.
    size_t nextInstance = 0;
    int matchStart = -1;
    int matchEnd = -1;
    // matchEnd is inclusive too. Two-token matches at 3 and 4 merge into 3 to 5, while one at 6
    // stays for the next call, since nextInstance stops on it. Both bounds are -1 once the matches
    // run out.
    auto nextMatch = [&] {
        matchStart = -1;
        matchEnd = -1;
        for (; nextInstance < m_instances.size(); ++nextInstance) {
            const Instance& instance = m_instances[nextInstance];
            const int last = instance.position - 1 + m_phraseSizes[size_t(instance.phrase)];
            if (matchStart < 0) {
                matchStart = instance.position;
                matchEnd = last;
            } else if (instance.position <= matchEnd) {
                matchEnd = std::max(matchEnd, last);
            } else {
                break;
            }
        }
    };
    // A match that begins before the window is left unmarked, so every match met below opens inside it.
    nextMatch();
    while (matchStart >= 0 && matchStart < start)
        nextMatch();

    // The first byte of the row not yet dealt with; each write below moves it forward.
    int offset = 0;
    int first = 0;
    int last = docSize - 1;
    if (rangeEnd > 0) {
        first = std::max(first, rangeStart);
        last = std::min(last, rangeEnd);
    }
    for (int position = first; position <= last; ++position) {
        const Token& token = m_tokens[size_t(position)];
        // Skips the text before the window. For a window at token 0 the offset stays 0, which
        // keeps punctuation in front of the first token.
        if (rangeEnd > 0 && rangeStart && position == rangeStart)
            offset = token.start;
        if (position == matchStart) {
            appendText(out, text, offset, token.start - offset);
            out += open;
            offset = token.start;
        }
        // Tested after the opening marker, because a one-token match opens and closes at the same
        // position.
        if (position == matchEnd) {
            appendText(out, text, offset, token.end - offset);
            out += close;
            offset = token.end;
            nextMatch();
        }
        if (rangeEnd > 0 && position == rangeEnd) {
            appendText(out, text, offset, token.end - offset);
            offset = token.end;
            // A match that runs past the window is closed here. One that ended on this token was
            // already closed, and nextMatch has moved on, so it gets no second marker.
            if (position >= matchStart && position < matchEnd)
                out += close;
        }
    }
    // When the window reaches the last token, whatever follows it, such as closing punctuation, is
    // kept and no ellipsis is added.
    if (rangeEnd >= docSize - 1)
        appendText(out, text, offset, int(text.size()) - offset);
    else
        out += ellipsis;
}
