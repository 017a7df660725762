#pragma once

#include <QtGlobal>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class BookBuilder;
class HtmlDocument;

// Books whose verses are plain text that starts with chapter, colon and verse ("1:1 In the beginning"): each
// paragraph-like element's text is cut at the markers that continue the numbering and fed to the builder.
class PrefixSegmenter
{
public:
    struct Segment
    {
        qint64 chapter = 0;
        qint64 verse = 0;
        // The verse text after the marker.
        std::string text;
        // Text before the block's first accepted marker, trimmed; empty for every later segment.
        std::string lead;
        bool operator==(const Segment&) const = default;
    };
    struct Marker
    {
        size_t start = 0;
        size_t end = 0; // past the whitespace that follows the marker
        qint64 chapter = 0;
        qint64 verse = 0;
    };

    // The accepted segments of a text, given the chapter and verse in force before it.
    static std::vector<Segment> segments(
        std::string_view text, std::optional<qint64> lastChapter, std::optional<qint64> lastVerse);
    // True when at least one block of the document yielded a marker.
    static bool run(const HtmlDocument& document, BookBuilder& builder);

    // The next marker at or after pos: one to three digits at the start or after white space, ":" or ";", one to
    // three digits, an optional "." or ":", then white space or the end of the text.
    static std::optional<Marker> findMarker(std::string_view text, size_t pos);
};
