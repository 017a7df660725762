#pragma once

#include "Core/Support/Result.h"

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;
struct Fts5Tokenizer;
struct fts5_tokenizer;

// FTS5's own tokenizer, run outside a query: the same terms, folded the same way, at the same byte offsets as the
// full-text index sees them. Each object has a private in-memory connection that owns the module, so it lives as
// long as the object. Not for two threads at once: the tokenizer keeps a folding buffer.
class FtsTokenizer
{
public:
    // Whether text is tokenized as a stored row or as a query's phrase (FTS5 makes no difference for the
    // tokenizers we use, but passes it on).
    enum class Purpose { Document, Query };
    // Called for every token: the folded term, and the byte range of its source in the text.
    using Visit = void (*)(void* context, std::string_view term, int start, int end);

    // The tokenizer the verse index is declared with: "unicode61 remove_diacritics 2".
    static Result<std::unique_ptr<FtsTokenizer>> verses();
    // Any FTS5 tokenizer by its declaration's words, as in tokenize='unicode61 remove_diacritics 2'.
    static Result<std::unique_ptr<FtsTokenizer>> create(const std::vector<std::string>& declaration);
    ~FtsTokenizer();
    FtsTokenizer(const FtsTokenizer&) = delete;
    FtsTokenizer& operator=(const FtsTokenizer&) = delete;

    Status tokenize(std::string_view utf8, Purpose purpose, Visit visit, void* context) const;
    template <typename F> Status tokenize(std::string_view utf8, Purpose purpose, F&& visit) const
    {
        using Function = std::remove_reference_t<F>;
        return tokenize(
            utf8, purpose,
            [](void* context, std::string_view term, int start, int end) {
                (*static_cast<Function*>(context))(term, start, end);
            },
            const_cast<void*>(static_cast<const void*>(&visit)));
    }
    // The folded terms of text, in order.
    Result<std::vector<std::string>> terms(std::string_view utf8, Purpose purpose) const;

private:
    FtsTokenizer() = default;

    sqlite3* m_db = nullptr;
    fts5_tokenizer* m_module = nullptr;
    Fts5Tokenizer* m_tokenizer = nullptr;
};
