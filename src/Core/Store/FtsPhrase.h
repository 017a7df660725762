#pragma once

#include <string>
#include <vector>

// One phrase of a full-text query as FTS5 matches it: terms folded by the index's tokenizer, consecutive in the
// row; with prefix set, the last term matches every term it begins (byte for byte, as FTS5 compares).
struct FtsPhrase
{
    std::vector<std::string> terms;
    bool prefix = false;

    bool operator==(const FtsPhrase&) const = default;
};
