/*
 * Parses one book's HTML documents, cuts them at the book's anchors and walks them into chapters
 * and verses. parseBook owns the parsed documents and passes pointers to parseDocuments, which
 * settles the name and picks a method by source profile. Each method sends the documents in order
 * through one BookBuilder, so an open chapter can run on from one file into the next. A method
 * that finds no verses is dropped together with its builder, and the next one starts afresh.
 * finish() has to come before warnings() is read, because finishing can add to them.
 */
#include "Core/EPUB/BookParser.h"

#include "Core/Canon/Canon.h"
#include "Core/EPUB/BookBuilder.h"
#include "Core/EPUB/CssSelector.h"
#include "Core/EPUB/HtmlDocument.h"
#include "Core/EPUB/PrefixSegmenter.h"
#include "Core/EPUB/Utf8Text.h"

#include <stdexcept>

namespace {

// Tests bytes against ASCII only, independent of locale. A no-break space is two bytes in UTF-8
// and is not matched.
bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The word characters behind the \b of the verse key pattern. Bytes of non-ASCII letters are not
// among them, so such a letter ends a word here.
bool isWordChar(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Bytes above 0x7F pass through, so UTF-8 stays valid and the length does not change.
std::string asciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). "3–5" has five bytes but
// counts as 3, so the length limits below treat a dash as one character.
size_t codePointCount(std::string_view text)
{
    size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// "(^|\s|-)v\d|(^|\s)vn\b|versenum", or the key contains "vers".
bool looksLikeVerseKey(std::string_view key)
{
    // This also covers the "versenum" alternative, so the loop only has to look for the short
    // forms. The key must already be in lower case.
    if (key.find("vers") != std::string_view::npos)
        return true;
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] != 'v')
            continue;
        const bool atStartOrSpace = i == 0 || isAsciiSpace(key[i - 1]);
        // key[i - 1] is read only when atStartOrSpace is false, which implies i > 0. "v12" and
        // "note-v12" match, "rev1" does not.
        if (i + 1 < key.size() && isDigit(key[i + 1]) && (atStartOrSpace || key[i - 1] == '-'))
            return true;
        // "vn" must stand as a word of its own: "vn" and "vn-3" match, "vnote" does not. Unlike
        // "v" with a digit, it may not follow a hyphen.
        if (atStartOrSpace && i + 1 < key.size() && key[i + 1] == 'n'
            && (i + 2 == key.size() || !isWordChar(key[i + 2])))
            return true;
    }
    return false;
}

// "^(?:chapter|psalm|ps\.?|ch\.?)?\s*(\d{1,3})\.?$" without regard to case.
std::optional<qint64> chapterNumberOf(std::string_view text)
{
    const std::string lower = asciiLower(text);
    // The empty entry at the end admits a bare number such as "12.". A prefix that matches but
    // leads to no valid number only moves the loop on to the next one.
    static constexpr std::string_view kPrefixes[] = { "chapter", "psalm", "ps.", "ps", "ch.", "ch", "" };
    for (std::string_view prefix : kPrefixes) {
        if (lower.compare(0, prefix.size(), prefix) != 0)
            continue;
        size_t pos = prefix.size();
        while (pos < lower.size() && isAsciiSpace(lower[pos]))
            ++pos;
        const size_t start = pos;
        while (pos < lower.size() && isDigit(lower[pos]))
            ++pos;
        const size_t digits = pos - start;
        // Four digits or more, such as a year, are no chapter number.
        if (digits == 0 || digits > 3)
            continue;
        if (pos < lower.size() && lower[pos] == '.')
            ++pos;
        // Nothing may follow the number and its dot except one final newline, which a regex "$"
        // also allows. "Chapter 3" gives 3, "Chapter 3: The Flood" gives nothing.
        if (pos == lower.size() || (pos + 1 == lower.size() && lower[pos] == '\n')) {
            int number = 0;
            // The result needs no check, since one to three digits always fit an int.
            Utf8Text::parseDecimal(std::string_view(lower).substr(start, digits), number);
            return number;
        }
    }
    return std::nullopt;
}

// Reads the number between the document's prefix and a closing "_0": with prefix "GN", the id
// "GN12_0" gives 12. The main element's own id "GN0_0" gives 0 and is refused, so it opens no
// chapter.
std::optional<qint64> ebibleChapter(HtmlNode element, const std::string& prefix)
{
    if (prefix.empty())
        return std::nullopt;
    const std::string_view id = element.id();
    // The length test comes first because it guarantees at least one character for the number and
    // keeps the substr calls within the id.
    if (id.size() < prefix.size() + 3 || id.substr(0, prefix.size()) != prefix || id.substr(id.size() - 2) != "_0")
        return std::nullopt;
    int number = 0;
    if (!Utf8Text::parseDecimal(id.substr(prefix.size(), id.size() - prefix.size() - 2), number) || number < 1)
        return std::nullopt;
    return number;
}

// The generic methods differ in their verse rule alone; chapter, skip and footnote rules are
// shared.
MarkerSegmenter genericRules(MarkerSegmenter::VerseRule verse)
{
    return MarkerSegmenter(
        std::move(verse), BookParser::chapterHeading,
        [](HtmlNode element) { return BookParser::isSkipTag(element.tag()); }, BookParser::footnotes);
}

// Chapters can exist without verses, so a non-empty list does not prove that verse navigation is
// possible.
bool anyVerse(const QList<ParsedChapter>& chapters)
{
    for (const ParsedChapter& chapter : chapters) {
        if (!chapter.verses.isEmpty())
            return true;
    }
    return false;
}

// Segments every document with the rules, opening chapter 1 first while the builder has nothing.
BookParser::ChainResult segmentAll(const std::vector<const HtmlDocument*>& documents, const MarkerSegmenter& rules,
    const QString& bookId, const Versification& versification)
{
    BookBuilder builder(bookId, versification);
    for (const HtmlDocument* document : documents) {
        // Text ahead of the first chapter heading goes to chapter 1, and a book without headings
        // becomes that one chapter. Testing the builder instead of the document's position lets
        // later files continue the chapter already open.
        if (builder.chapters().isEmpty() && !builder.chapterNumber())
            builder.startChapter(1);
        rules.run(*document, builder);
    }
    BookParser::ChainResult result;
    result.chapters = builder.finish();
    result.versesFound = anyVerse(result.chapters);
    result.warnings = builder.warnings();
    return result;
}

} // namespace

// An aside is skipped in the running text, but footnotes() still collects those that have an id.
bool BookParser::isSkipTag(std::string_view tag)
{
    return tag == "script" || tag == "style" || tag == "nav" || tag == "aside" || tag == "hr" || tag == "img"
        || tag == "head";
}

std::optional<MarkerSegmenter::VerseStart> BookParser::parseVerseNumber(std::string_view text)
{
    // No-break spaces become plain blanks first, so that the trimming here and around each piece
    // removes them too.
    std::string plain;
    plain.reserve(text.size());
    for (size_t pos = 0; pos < text.size(); ++pos) {
        if (text.compare(pos, 2, "\xC2\xA0") == 0) {
            plain += ' ';
            ++pos;
        } else {
            plain += text[pos];
        }
    }
    const std::string_view trimmed = Utf8Text::trimSpacesAndTabs(plain);
    // Nine code points are enough for a range with three-digit ends and blanks around the dash,
    // such as "176 – 180".
    if (trimmed.empty() || codePointCount(trimmed) > 9)
        return std::nullopt;
    // Pieces between hyphen-minus, en dash and em dash, empty pieces dropped.
    std::vector<std::string_view> pieces;
    // start is where the current piece begins, and width is the byte length of the dash to step
    // over. For "3–5", cut(1, 3) stores "3" and sets start to 4, then the closing cut(5, 0) stores
    // "5". In "3-" the second piece is empty and dropped, which leaves the single verse 3.
    size_t start = 0;
    auto cut = [&](size_t end, size_t width) {
        if (end > start)
            pieces.push_back(trimmed.substr(start, end - start));
        start = end + width;
    };
    for (size_t pos = 0; pos < trimmed.size();) {
        if (trimmed[pos] == '-') {
            cut(pos, 1);
            pos += 1;
        } else if (trimmed.compare(pos, 3, "\xE2\x80\x93") == 0 || trimmed.compare(pos, 3, "\xE2\x80\x94") == 0) {
            cut(pos, 3);
            pos += 3;
        } else {
            ++pos;
        }
    }
    cut(trimmed.size(), 0);
    if (pieces.empty() || pieces.size() > 2)
        return std::nullopt;
    int first = 0;
    // The limit of 199 leaves room for the longest chapter, with 176 verses, and refuses larger
    // numbers that are unlikely to be verses.
    if (!Utf8Text::parseDecimal(Utf8Text::trimSpacesAndTabs(pieces[0]), first) || first < 1 || first > 199)
        return std::nullopt;
    if (pieces.size() == 1)
        return MarkerSegmenter::VerseStart { first, std::nullopt };
    int last = 0;
    // A range that does not rise, such as "5-3", is refused outright and not reduced to verse 5.
    // The end has no upper limit here; BookBuilder::startVerse deals with ranges that are too
    // long.
    if (!Utf8Text::parseDecimal(Utf8Text::trimSpacesAndTabs(pieces[1]), last) || last <= first)
        return std::nullopt;
    return MarkerSegmenter::VerseStart { first, last };
}

std::optional<MarkerSegmenter::VerseStart> BookParser::classPatternVerse(HtmlNode element)
{
    const std::string_view tag = element.tag();
    // Only inline elements can be markers, so a block whose class mentions verses is not mistaken
    // for one.
    if (!(tag == "span" || tag == "sup" || tag == "b" || tag == "strong" || tag == "a" || tag == "small"))
        return std::nullopt;
    // The blank between id and class lets the first class count as the start of a word: id "x"
    // with class "v3" gives "x v3", which matches.
    std::string key(element.id());
    key += ' ';
    key += element.className();
    if (!looksLikeVerseKey(asciiLower(key)))
        return std::nullopt;
    // The whole text must be a verse number, so a span that wraps the verse's words is refused
    // even when its class matches.
    return parseVerseNumber(element.text());
}

// Without a class to go by, a link directly around or inside the superscript marks it as a note
// reference rather than a verse number.
std::optional<MarkerSegmenter::VerseStart> BookParser::bareSuperscriptVerse(HtmlNode element)
{
    if (element.tag() != "sup")
        return std::nullopt;
    if (const HtmlNode parent = element.parentElement(); parent && parent.tag() == "a")
        return std::nullopt;
    for (HtmlNode child = element.firstChild(); child; child = child.nextSibling()) {
        if (child.isElement() && child.tag() == "a")
            return std::nullopt;
    }
    return parseVerseNumber(element.text());
}

std::optional<qint64> BookParser::chapterHeading(HtmlNode element)
{
    const std::string_view tag = element.tag();
    // Accepts "h" plus a digit, which keeps "hr" out. Any other element qualifies by having "chap"
    // in its class or id.
    bool qualifies = tag.size() == 2 && tag[0] == 'h' && isDigit(tag[1]);
    if (!qualifies) {
        std::string key = asciiLower(element.className());
        key += ' ';
        key += asciiLower(element.id());
        qualifies = key.find("chap") != std::string::npos;
    }
    if (!qualifies)
        return std::nullopt;
    const std::string text = element.text();
    const std::string_view trimmed = Utf8Text::trimSpacesAndTabs(text);
    // An element that wraps a whole chapter may also have "chap" in its class; its long text rules
    // it out as a heading.
    if (codePointCount(trimmed) > 24)
        return std::nullopt;
    return chapterNumberOf(trimmed);
}

// Maps each note's id to its text. Ids and texts are copied into strings of their own, notes left
// empty are omitted, and when an id repeats the later non-empty note wins.
MarkerSegmenter::FootnoteMap BookParser::footnotes(const HtmlDocument& document)
{
    static const CssSelector kNotes = CssSelector::compile(
        "aside, div.footnote > *, [epub:type=footnote], [epub:type=endnote], li[id^=fn], div[id^=fn]");
    static const CssSelector kBackLinks = CssSelector::compile("a.notebackref, a[epub:type=backlink], .notemark");
    MarkerSegmenter::FootnoteMap notes;
    for (const HtmlNode note : document.select(kNotes)) {
        // A note without an id cannot be looked up by a reference, so it is passed over.
        const std::string_view id = note.id();
        if (id.empty())
            continue;
        // The note's text without its back-link and mark: what a copy with those removed would read.
        const std::string text = note.textExcluding(kBackLinks);
        const std::string_view trimmed = Utf8Text::trimWhiteSpace(text);
        if (!trimmed.empty())
            notes.insert_or_assign(std::string(id), std::string(trimmed));
    }
    return notes;
}

namespace {

// The body's child nodes that trim() keeps: from the start anchor's top-level node up to, not including, the end
// anchor's.
std::pair<size_t, size_t> trimRange(
    const HtmlDocument& document, const std::optional<QString>& from, const std::optional<QString>& to)
{
    const HtmlNode body = document.body();
    const std::vector<HtmlNode> children = body ? body.children() : std::vector<HtmlNode>();
    // Finds the index of the body child that holds the anchor, however deeply the anchor is
    // nested. The cut therefore falls between top-level nodes, and content before the anchor
    // within the same node stays with it.
    auto position = [&](const std::optional<QString>& anchor) -> std::optional<size_t> {
        if (!anchor || !body)
            return std::nullopt;
        const QByteArray id = anchor->toUtf8();
        HtmlNode node = document.elementById(std::string_view(id.constData(), size_t(id.size())));
        // An element outside the body never meets it on the way up, so the climb ends at a null
        // node and the anchor counts as not found.
        while (node && node.parent() != body)
            node = node.parent();
        if (!node)
            return std::nullopt;
        for (size_t i = 0; i < children.size(); ++i) {
            if (children[i] == node)
                return i;
        }
        return std::nullopt;
    };
    // An anchor that is absent or not found leaves its side uncut.
    return { position(from).value_or(0), position(to).value_or(children.size()) };
}

} // namespace

void BookParser::trim(HtmlDocument& document, const std::optional<QString>& from, const std::optional<QString>& to)
{
    const HtmlNode body = document.body();
    if (!body)
        return;
    // The list and the range are both taken before anything is removed, so the indexes keep
    // pointing at the same nodes during the loop.
    const std::vector<HtmlNode> children = body.children();
    const auto [start, end] = trimRange(document, from, to);
    for (size_t i = 0; i < children.size(); ++i) {
        if (i < start || i >= end) {
            HtmlNode child = children[i];
            child.remove();
        }
    }
}

std::optional<HtmlDocument> BookParser::trimmedCopy(
    const HtmlDocument& document, const std::optional<QString>& from, const std::optional<QString>& to)
{
    const auto [start, end] = trimRange(document, from, to);
    const HtmlNode body = document.body();
    // A document without a body has nothing to cut and also gives no copy.
    if (start == 0 && (!body || end >= body.children().size()))
        return std::nullopt;
    return document.bodySlice(start, end);
}

std::optional<QString> BookParser::ebibleNativeName(const HtmlDocument* document, const QString& titlePrefix)
{
    if (!document)
        return std::nullopt;
    QString title = QString::fromStdString(document->title());
    if (!titlePrefix.isEmpty() && title.startsWith(titlePrefix))
        title = title.mid(titlePrefix.size());
    // name is a view into this array, which must stay alive and unchanged until the return.
    QByteArray utf8 = title.toUtf8();
    std::string_view name = Utf8Text::trimSpacesAndTabs(std::string_view(utf8.constData(), size_t(utf8.size())));
    // The catalogue titles each document "<package title> <book> <first chapter>": the chapter is no part of the
    // book's name.
    const size_t blank = name.find_last_of(' ');
    // With the package prefix gone, "1 Samuel 1" becomes "1 Samuel". A bare "1 Samuel" stays
    // whole, because its last word is not a number.
    if (blank != std::string_view::npos && blank + 1 < name.size()) {
        int number = 0;
        const std::string_view before = Utf8Text::trimSpacesAndTabs(name.substr(0, blank));
        if (!before.empty() && Utf8Text::parseDecimal(name.substr(blank + 1), number))
            name = before;
    }
    // A title made up of the package title alone leaves nothing, and the caller falls back to the
    // canon's name.
    if (name.empty())
        return std::nullopt;
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

// The prefix is read from the main element, whose id "GN0_0" gives "GN", so the rules must be
// built anew for each document. Without such an id the prefix stays empty and ebibleChapter finds
// no chapters.
MarkerSegmenter BookParser::ebibleRules(const HtmlDocument& document)
{
    static const CssSelector kMain = CssSelector::compile("div.main");
    std::string prefix;
    if (const HtmlNode main = document.root().selectFirst(kMain)) {
        const std::string_view id = main.id();
        if (id.size() >= 3 && id.substr(id.size() - 3) == "0_0")
            prefix = std::string(id.substr(0, id.size() - 3));
    }
    // The chapter rule holds its own copy of the prefix, since the segmenter outlives this
    // function.
    return MarkerSegmenter(
        [](HtmlNode element) -> std::optional<MarkerSegmenter::VerseStart> {
            if (element.tag() != "span" || !element.hasClass("verse"))
                return std::nullopt;
            return parseVerseNumber(element.text());
        },
        [prefix](HtmlNode element) { return ebibleChapter(element, prefix); },
        [](HtmlNode element) {
            // Elements of class "footnote" stay out of the verse text; footnotes() picks up their
            // children that have ids.
            return isSkipTag(element.tag()) || element.hasClass("tnav") || element.hasClass("footnote");
        },
        footnotes);
}

BookParser::ChainResult BookParser::genericChain(
    const std::vector<const HtmlDocument*>& documents, const QString& bookId, const Versification& versification)
{
    for (const MarkerSegmenter::VerseRule& rule :
        { MarkerSegmenter::VerseRule(classPatternVerse), MarkerSegmenter::VerseRule(bareSuperscriptVerse) }) {
        int hits = 0;
        for (const HtmlDocument* document : documents) {
            for (const HtmlNode element : document->allElements()) {
                if (rule(element))
                    ++hits;
            }
        }
        // One or two matches across the book may be chance, such as a stray superscript number, so
        // at least three are needed before the rule is tried.
        if (hits < 3)
            continue;
        // The count covers all elements, including those the walk skips, so enough hits do not
        // guarantee verses. Only the finished chapters decide.
        ChainResult result = segmentAll(documents, genericRules(rule), bookId, versification);
        if (result.versesFound)
            return result;
    }

    // A builder of its own keeps this attempt separate from the element rules tried above.
    BookBuilder prefixed(bookId, versification);
    bool found = false;
    // run() stands left of || so that it is called for every document; the other way round, the
    // walk would stop after the first file with verses.
    for (const HtmlDocument* document : documents)
        found = PrefixSegmenter::run(*document, prefixed) || found;
    if (found) {
        ChainResult result;
        result.chapters = prefixed.finish();
        result.versesFound = true;
        result.warnings = prefixed.warnings();
        return result;
    }

    // A verse rule that never matches leaves the chapter headings as the only structure.
    ChainResult result = segmentAll(documents,
        genericRules([](HtmlNode) { return std::optional<MarkerSegmenter::VerseStart>(); }), bookId, versification);
    result.versesFound = false;
    return result;
}

BookParser::BookResult BookParser::parseBook(const BookJob& job, const Texts& texts, SourceProfile profile,
    const Versification& versification, const Canon& canon, const QString& titlePrefix)
{
    std::vector<HtmlDocument> documents;
    for (qsizetype k = 0; k < job.files.size(); ++k) {
        const auto text = texts.constFind(job.files[k]);
        // A file without a text is left out and the book is built from the rest, whereas a parse
        // failure abandons the whole book.
        if (text == texts.constEnd())
            continue;
        auto document = HtmlDocument::parse(*text);
        if (!document)
            throw std::runtime_error(
                (job.files[k] + QStringLiteral(": ") + document.error().message).toUtf8().toStdString());
        // The anchors go by position in job.files, not by the documents parsed so far, so a
        // missing first file does not pass its start anchor to the second. A book in a single file
        // gets both.
        const std::optional<QString> from = k == 0 ? job.startFragment : std::nullopt;
        const std::optional<QString> to = k == job.files.size() - 1 ? job.endFragment : std::nullopt;
        if (from || to)
            trim(document.value(), from, to);
        documents.push_back(std::move(document).value());
    }
    // Pointers are taken only once the vector is complete, because growing it would move the
    // documents.
    std::vector<const HtmlDocument*> pointers;
    pointers.reserve(documents.size());
    for (const HtmlDocument& document : documents)
        pointers.push_back(&document);
    return parseDocuments(job, pointers, profile, versification, canon, titlePrefix);
}

BookParser::BookResult BookParser::parseDocuments(const BookJob& job, const std::vector<const HtmlDocument*>& documents,
    SourceProfile profile, const Versification& versification, const Canon& canon, const QString& titlePrefix)
{
    BookResult result;
    result.book.bookId = job.bookId;
    // The name comes from the first source that has one: the job, the document title (ebible
    // only), the canon, and finally the book id.
    std::optional<QString> name = job.nativeName;
    if (!name && profile == SourceProfile::ebible)
        name = ebibleNativeName(documents.empty() ? nullptr : documents.front(), titlePrefix);
    if (!name) {
        if (const Book* book = canon.book(job.bookId))
            name = book->name;
    }
    result.book.nativeName = name.value_or(job.bookId);

    const QString chapterLevelWarning
        = job.bookId + QStringLiteral(": verses not found, chapter-level navigation only");
    if (profile == SourceProfile::ebible) {
        BookBuilder builder(job.bookId, versification);
        // Rules are per document but the builder is shared. Unlike segmentAll, this opens no
        // chapter 1 beforehand, so chapters come from the ids alone.
        for (const HtmlDocument* document : documents)
            ebibleRules(*document).run(*document, builder);
        result.book.chapters = builder.finish();
        result.warnings = builder.warnings();
        // A catalogue book without a single verse is navigated by chapter, like any other.
        result.verseLevel = anyVerse(result.book.chapters);
        // A book without any chapters gets no warning, as there would be nothing to navigate by
        // chapter either.
        if (!result.verseLevel && !result.book.chapters.isEmpty())
            result.warnings.append(chapterLevelWarning);
        return result;
    }
    if (profile == SourceProfile::gutenberg) {
        BookBuilder builder(job.bookId, versification);
        bool found = false;
        for (const HtmlDocument* document : documents)
            found = PrefixSegmenter::run(*document, builder) || found;
        // Without a verse these chapters and their warnings are discarded, and the generic chain
        // below starts over from the same documents.
        QList<ParsedChapter> chapters = builder.finish();
        if (found) {
            result.book.chapters = std::move(chapters);
            result.warnings = builder.warnings();
            result.verseLevel = true;
            return result;
        }
    }
    ChainResult chain = genericChain(documents, job.bookId, versification);
    result.book.chapters = std::move(chain.chapters);
    result.warnings = std::move(chain.warnings);
    result.verseLevel = chain.versesFound;
    if (!chain.versesFound)
        result.warnings.append(chapterLevelWarning);
    return result;
}
