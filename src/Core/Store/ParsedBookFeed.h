#pragma once

#include "Core/Scripture/ParsedVersion.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

// The books of a version handed from the parser to a save that runs while the parse goes on: in the order the
// parser found them, then the end of the parse with the whole parsed version, or without it when the parse failed.
// The books are implicitly shared copies, cheap to hand over; the whole version decides what is stored.
class ParsedBookFeed
{
public:
    // Parser side.
    void push(ParsedBook book);
    // `version` must outlive the save's release(); null when the parse failed or was cancelled.
    void finish(const ParsedVersion* version);
    // Waits until the save has released the parsed version, which may then be freed while the save commits.
    void awaitRelease();

    // Save side: the next book, waiting for it; absent once the parse has ended.
    std::optional<ParsedBook> next();
    // After next() came back empty: the parsed version, or null.
    const ParsedVersion* version() const;
    // The save reads neither the parsed version nor the books handed over any more (it may still hold copies of
    // them); also once the save has ended, whichever way.
    void release();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<ParsedBook> m_books;
    bool m_finished = false;
    bool m_released = false;
    const ParsedVersion* m_version = nullptr;
};
