/*
 * One mutex guards the queue, both flags and the version pointer, and one condition variable wakes
 * the parser and the save alike, so each wait tests its own condition again.
 */
#include "Core/Store/ParsedBookFeed.h"

void ParsedBookFeed::push(ParsedBook book)
{
    {
        std::lock_guard lock(m_mutex);
        m_books.push_back(std::move(book));
    }
    m_changed.notify_all();
}

void ParsedBookFeed::finish(const ParsedVersion* version)
{
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_version = version;
    }
    m_changed.notify_all();
}

std::optional<ParsedBook> ParsedBookFeed::next()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_books.empty() || m_finished; });
    // Queued books come before the end: if two are waiting when finish() is called, next() returns
    // both and only then nullopt.
    if (m_books.empty())
        return std::nullopt;
    ParsedBook book = std::move(m_books.front());
    m_books.pop_front();
    return book;
}

const ParsedVersion* ParsedBookFeed::version() const
{
    std::lock_guard lock(m_mutex);
    return m_version;
}

void ParsedBookFeed::awaitRelease()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_released; });
}

void ParsedBookFeed::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
}
