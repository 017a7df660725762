#pragma once

#include "Core/Canon/Versification.h"
#include "Core/EPUB/MarkerSegmenter.h"
#include "Core/Scripture/ParsedVersion.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>
#include <vector>

class Canon;

// One book job to one parsed book: parses the job's documents, cuts them to the job's anchors, finds the book's
// own name, then its chapters and verses with the method of the package's source profile.
class BookParser
{
public:
    struct BookJob
    {
        QString bookId;
        // The book's own name when the table of contents gave a usable one.
        std::optional<QString> nativeName;
        // Archive paths in reading order, at least one.
        QStringList files;
        // Id of the element where the book begins inside its first file.
        std::optional<QString> startFragment;
        // Id of the element where the next book begins inside its last file.
        std::optional<QString> endFragment;
        bool operator==(const BookJob&) const = default;
    };
    struct BookResult
    {
        ParsedBook book;
        bool verseLevel = false;
        QStringList warnings;
    };
    struct ChainResult
    {
        QList<ParsedChapter> chapters;
        bool versesFound = false;
        QStringList warnings;
    };
    // Archive path → the file's text as UTF-8.
    using Texts = QHash<QString, QByteArray>;

    // Parses the job's texts and cuts them to its anchors; throws std::runtime_error naming the file when the
    // markup parser cannot read one whole.
    static BookResult parseBook(const BookJob& job, const Texts& texts, SourceProfile profile,
        const Versification& versification, const Canon& canon, const QString& titlePrefix);
    // The same from the job's documents, already parsed and cut, in the order of its files.
    static BookResult parseDocuments(const BookJob& job, const std::vector<const HtmlDocument*>& documents,
        SourceProfile profile, const Versification& versification, const Canon& canon, const QString& titlePrefix);

    // Verse elements by class, then bare superscripts, then chapter-and-verse prefixes, then chapters only.
    static ChainResult genericChain(
        const std::vector<const HtmlDocument*>& documents, const QString& bookId, const Versification& versification);
    // The catalogue layout's rules for one document: verse spans, chapter ids with the document's prefix.
    static MarkerSegmenter ebibleRules(const HtmlDocument& document);

    static std::optional<MarkerSegmenter::VerseStart> parseVerseNumber(std::string_view text);
    static MarkerSegmenter::FootnoteMap footnotes(const HtmlDocument& document);
    // Removes the body content before the element with id `from` and from the element with id `to` on.
    static void trim(HtmlDocument& document, const std::optional<QString>& from, const std::optional<QString>& to);
    // What trim() would leave, as a copy: for a document that other books read too. Nothing when trim() would
    // leave the body whole (the document itself serves then).
    static std::optional<HtmlDocument> trimmedCopy(
        const HtmlDocument& document, const std::optional<QString>& from, const std::optional<QString>& to);
    static std::optional<QString> ebibleNativeName(const HtmlDocument* document, const QString& titlePrefix);

    // The rules of the generic chain.
    static std::optional<MarkerSegmenter::VerseStart> classPatternVerse(HtmlNode element);
    static std::optional<MarkerSegmenter::VerseStart> bareSuperscriptVerse(HtmlNode element);
    static std::optional<qint64> chapterHeading(HtmlNode element);
    static bool isSkipTag(std::string_view tag);
};
