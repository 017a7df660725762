#pragma once

#include "Core/Store/FtsPhrase.h"
#include "Core/Support/Result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class FtsTokenizer;

// FTS5's snippet() computed outside a query, byte for byte as SQLite 3.40.1 computes it for a row of a
// one-column table: the same window of tokens (matches scored, sentence starts preferred), the same markers
// around coalesced matches and the same ellipses. A search that ranks rows itself uses it for the few rows it
// shows, where asking FTS5 per row would merge a common prefix's doclists again for every row.
// Not for two threads at once: it reuses its buffers between rows.
class FtsSnippet
{
public:
    explicit FtsSnippet(const FtsTokenizer& tokenizer);

    // The text of snippet(table, 0, open, close, ellipsis, tokens) for a row whose text is `text` (UTF-8, or
    // whatever bytes a row holds), matched by a query that is the AND of `phrases`.
    Result<std::string> make(std::string_view text, const std::vector<FtsPhrase>& phrases, std::string_view open,
        std::string_view close, std::string_view ellipsis, int tokens) const;

private:
    struct Token
    {
        int start;
        int end;
    };
    // A match of one phrase: FTS5's instance, ordered by position, then by phrase.
    struct Instance
    {
        int position;
        int phrase;
    };
    struct Window
    {
        int score = 0;
        int start = 0;
    };

    Status readRow(std::string_view text, const std::vector<FtsPhrase>& phrases) const;
    void findInstances(const std::vector<FtsPhrase>& phrases) const;
    void findSentenceStarts(std::string_view text) const;
    Window bestWindow(int tokens) const;
    int scoreWindow(int first, int tokens, int* adjustedStart) const;
    void highlight(std::string_view text, std::string_view open, std::string_view close, std::string_view ellipsis,
        int tokens, int start, std::string& out) const;

    const FtsTokenizer& m_tokenizer;
    // Scratch reused between rows.
    mutable std::vector<Token> m_tokens;
    // One flag per token and query term (phrase terms laid end to end): whether the token matches the term.
    mutable std::vector<std::uint8_t> m_termMatches;
    mutable std::vector<int> m_phraseSizes;
    mutable std::vector<Instance> m_instances;
    mutable std::vector<int> m_sentenceStarts;
    mutable std::vector<std::uint8_t> m_seen;
};
