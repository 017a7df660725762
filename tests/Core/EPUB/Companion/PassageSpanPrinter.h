/*
 * Lets GoogleTest print a PassageSpan as its book id and start-end.
 */
#pragma once

#include "Core/EPUB/Companion/PassageSpan.h"

#include <ostream>

inline void PrintTo(const PassageSpan& span, std::ostream* os)
{
    *os << span.bookId.toStdString() << ' ' << span.chapterStart << '-' << span.chapterEnd;
}
