/*
 * Typed text is cut into tokens, read as an optional book ordinal, a name and up to three numbers,
 * and answered with ranked books. The constructor gathers the comparable names of each book once,
 * so a lookup only reads them. A lookup may try several readings of the name, scores each against
 * each book's names, keeps the best points per book and sorts. Chapter and verse play no part in
 * the ranking; they are fitted to the book only when a result is built. A built-in table of inputs
 * and expected labels can be run through the same lookup as a self-check.
 */
#include "Core/Canon/ReferenceParser.h"

#include "Core/Canon/Canon.h"
#include "Core/Canon/UnicodeText.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

struct ReferenceParser::Token
{
    enum class Kind { word, number, sep };
    Kind kind = Kind::word;
    QString text; // word
    qint64 number = 0; // number
    QChar sep; // sep: ':', '-' or '.'
};

// One way to read the typed name. "iki" yields both the plain name "iki" and ordinal 1 with name
// "ki".
struct ReferenceParser::Candidate
{
    std::optional<qint64> ordinal;
    QString name;
    bool split = false; // the ordinal was a Roman numeral cut off the front of the name
};

namespace {

// Joins a leading surrogate pair first, so numerals outside the 16-bit range are recognised too.
bool startsWithNumber(const QString& text)
{
    if (text.isEmpty())
        return false;
    return UnicodeText::isNumber(text.front().isHighSurrogate() && text.size() > 1
            ? QChar::surrogateToUcs4(text[0], text[1])
            : text[0].unicode());
}

// A run of ASCII digits that fits in 64 bits.
std::optional<qint64> asciiInteger(const QString& text)
{
    // Other numerals, such as "½", are refused here, and tokenize() then keeps the run as a word.
    // A run too long for 64 bits ends the same way through the failed conversion below.
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Expects folded text, since the patterns are lower case. Without this step "1st john" would split
// into 1, "st" and "john", and the name would become "stjohn". The word boundaries leave "21st"
// alone.
QString rewriteOrdinalSuffixes(QString text)
{
    static const std::array<std::pair<QRegularExpression, QString>, 4> rewrites = { {
        { QRegularExpression(QStringLiteral("\\b1st\\b"), QRegularExpression::UseUnicodePropertiesOption),
            QStringLiteral("1 ") },
        { QRegularExpression(QStringLiteral("\\b2nd\\b"), QRegularExpression::UseUnicodePropertiesOption),
            QStringLiteral("2 ") },
        { QRegularExpression(QStringLiteral("\\b3rd\\b"), QRegularExpression::UseUnicodePropertiesOption),
            QStringLiteral("3 ") },
        { QRegularExpression(QStringLiteral("\\b4th\\b"), QRegularExpression::UseUnicodePropertiesOption),
            QStringLiteral("4 ") },
    } };
    // Most typed text has none of them; skip the expressions then.
    static const std::array<QString, 4> suffixes
        = { QStringLiteral("1st"), QStringLiteral("2nd"), QStringLiteral("3rd"), QStringLiteral("4th") };
    // Both arrays are read with the same index, so their entries must stay in the same order.
    for (size_t i = 0; i < rewrites.size(); ++i) {
        if (text.contains(suffixes[i]))
            text.replace(rewrites[i].first, rewrites[i].second);
    }
    return text;
}

} // namespace

ReferenceParser::ReferenceParser(
    const Canon& canon, const QHash<QString, QString>& versionBooks, const QHash<QString, qint64>& versionChapterCounts)
    : m_canon(&canon)
    , m_versionBooks(versionBooks)
    , m_versionChapterCounts(versionChapterCounts)
{
    // Maps a book id to its index in m_namesByBook. An index stays valid when the vector grows,
    // whereas the reference namesOf returns does not, so it is used at once and not kept.
    QHash<QString, size_t> position;
    auto namesOf = [&](const QString& bookId) -> std::vector<Name>& {
        auto it = position.constFind(bookId);
        if (it == position.constEnd()) {
            it = position.insert(bookId, m_namesByBook.size());
            m_namesByBook.push_back(BookNames { bookId, {} });
        }
        return m_namesByBook[it.value()].names;
    };
    const QHash<QString, QStringList>& index = canon.aliasIndex();
    // One alias may belong to several books, and each of them gets its own copy of the name.
    for (auto it = index.begin(); it != index.end(); ++it) {
        const Name name = makeName(it.key());
        for (const QString& id : it.value())
            namesOf(id).push_back(name);
    }
    // The version's names are added beside the aliases, not in place of them. They are normalized
    // here because they arrive as display text, while the alias keys are used as they come. A book
    // that no alias mentions gets its entry here.
    for (auto it = versionBooks.begin(); it != versionBooks.end(); ++it)
        namesOf(it.key()).push_back(makeName(Canon::normalize(it.value())));
}

ReferenceParser::Name ReferenceParser::makeName(const QString& key)
{
    return Name { UnicodeText::characterCodes(key), startsWithNumber(key) };
}

// "Rev 21:1-4" gives the word "rev", 21, ':', 1, '-' and 4. A change between letters and digits
// also ends a run, so "iki3" gives "iki" and 3.
std::vector<ReferenceParser::Token> ReferenceParser::tokenize(const QString& text)
{
    const QString folded = rewriteOrdinalSuffixes(UnicodeText::foldCaseAndDiacritics(text));
    enum class Mode { none, letters, digits };
    std::vector<Token> tokens;
    QString buffer;
    Mode mode = Mode::none;
    // Reads mode to decide what the buffer holds, so it has to run before mode is changed.
    auto flush = [&] {
        if (buffer.isEmpty())
            return;
        Token token;
        const std::optional<qint64> number = mode == Mode::digits ? asciiInteger(buffer) : std::nullopt;
        if (number) {
            token.kind = Token::Kind::number;
            token.number = *number;
        } else {
            token.kind = Token::Kind::word;
            token.text = buffer;
        }
        tokens.push_back(std::move(token));
        buffer.clear();
    };
    for (const UnicodeText::Character& character : UnicodeText::characters(folded)) {
        if (UnicodeText::isLetter(character.first)) {
            if (mode != Mode::letters)
                flush();
            mode = Mode::letters;
            buffer.append(character.text);
        } else if (UnicodeText::isNumber(character.first)) {
            if (mode != Mode::digits)
                flush();
            mode = Mode::digits;
            buffer.append(character.text);
        } else {
            // Spaces and other punctuation end the current run and leave no token. An en dash is
            // stored as a hyphen so that ranges need only one test later.
            flush();
            mode = Mode::none;
            const QStringView c = character.text;
            if (c == u":" || c == u"-" || c == u"." || c == u"\u2013") {
                Token token;
                token.kind = Token::Kind::sep;
                token.sep = c == u"\u2013" ? QChar(u'-') : c[0];
                tokens.push_back(token);
            }
        }
    }
    flush();
    return tokens;
}

// Limiting b to a prefix lets score() compare a short typed key with just the beginning of a long
// name.
int ReferenceParser::editDistance(const Chars& a, const Chars& b, size_t bLength)
{
    // Levenshtein distance of a and the first bLength characters of b, with two rows.
    const size_t n = std::min(bLength, b.size());
    if (a.empty())
        return int(n);
    if (n == 0)
        return int(a.size());
    // Rows of up to 64 entries, enough for 63 compared characters, stay on the stack; longer ones
    // use the vectors. Both pointers must refer to rows of at least n + 1 entries.
    std::array<int, 64> smallPrevious;
    std::array<int, 64> smallCurrent;
    std::vector<int> largePrevious;
    std::vector<int> largeCurrent;
    int* previous = smallPrevious.data();
    int* current = smallCurrent.data();
    if (n + 1 > smallPrevious.size()) {
        largePrevious.resize(n + 1);
        largeCurrent.resize(n + 1);
        previous = largePrevious.data();
        current = largeCurrent.data();
    }
    // Turning an empty string into the first j characters takes j insertions.
    for (size_t j = 0; j <= n; ++j)
        previous[j] = int(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = int(i);
        for (size_t j = 1; j <= n; ++j) {
            // The diagonal cell is a match or a replacement; the cell above drops a character of
            // a, and the cell to the left adds one of b.
            const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({ previous[j] + 1, current[j - 1] + 1, substitution });
        }
        // After the swap the finished row is in previous, which is why the result is read from
        // there.
        std::swap(previous, current);
    }
    return previous[n];
}

// Returns the best match over all names of one book: 100 for equality, 80 when the key begins the
// name, 55 for one edit against the whole name, 50 for one edit and 40 for two against its
// beginning, 0 for none. "genisi" against "genesis" is one edit from "genesi" but two from the
// full name, so it gets 50; "genisis" gets 55.
int ReferenceParser::score(const Name& key, const std::vector<Name>& names)
{
    const Chars& k = key.chars;
    if (k.empty())
        return 0;
    int best = 0;
    for (const Name& name : names) {
        const Chars& n = name.chars;
        if (n == k)
            return 100;
        // The loop goes on after a prefix match, because a later name may still be equal.
        if (n.size() >= k.size() && std::equal(k.begin(), k.end(), n.begin()))
            best = std::max(best, 80);
        // Keys under three characters get no fuzzy match, as a single edit would change half or
        // more of them.
        if (best >= 55 || k.size() < 3)
            continue; // no fuzzy step can raise it
        // A number is never treated as a typing error. "1kings" must not match "2kings", and
        // "john" must not match "1john", though each pair is one edit apart.
        const bool alike
            = key.startsWithNumber ? (!n.empty() && n.front() == k.front()) : (n.empty() || !name.startsWithNumber);
        if (!alike)
            continue;
        const int d1 = editDistance(k, n, k.size());
        if (d1 == 2 && k.size() >= 6)
            best = std::max(best, 40);
        if (d1 == 1)
            best = std::max(best, 50);
        // Lengths that differ by more than one need at least two edits, so the second table is
        // skipped. The sizes are unsigned, hence the larger minus the smaller.
        const size_t lengthGap = n.size() > k.size() ? n.size() - k.size() : k.size() - n.size();
        if (lengthGap <= 1 && editDistance(k, n, n.size()) == 1)
            best = std::max(best, 55);
    }
    return best;
}

// Fits the typed numbers to the book. The chapter is settled before the verse, because the verse
// limit is looked up for the chapter finally chosen; if both are too large, the verse hint
// replaces the chapter hint.
ReferenceSuggestion ReferenceParser::build(const QString& bookId, int score, qint64 chapter,
    std::optional<qint64> verse, std::optional<qint64> verseEnd, bool explicitChapter) const
{
    const Book* book = m_canon->book(bookId);
    ReferenceSuggestion s;
    s.bookId = bookId;
    s.displayName = m_versionBooks.contains(bookId) ? m_versionBooks.value(bookId) : book ? book->name : bookId;
    s.chapter = std::max<qint64>(chapter, 1);
    // A book that neither the version nor the canon counts keeps the typed chapter, unclamped.
    const qint64 chapterCount = m_versionChapterCounts.contains(bookId) ? m_versionChapterCounts.value(bookId)
        : book                                                          ? book->chapters
                                                                        : s.chapter;
    // With 50 chapters, a typed 60 becomes 50 and the hint names the real count. A chapter typed
    // as 0 was already raised to 1 without a hint.
    if (chapterCount < s.chapter) {
        s.chapter = chapterCount;
        s.hint = s.displayName + QStringLiteral(" has ") + QString::number(chapterCount) + QStringLiteral(" chapters");
    }
    if (verse) {
        std::optional<qint64> verseCount;
        // The range check guards the index, as the chapter count may come from the version while
        // the verse counts come from the canon. Without a positive count the verse stays as typed.
        if (book && s.chapter >= 1 && s.chapter <= book->versesPerChapter.size()
            && book->versesPerChapter[s.chapter - 1] >= 1)
            verseCount = book->versesPerChapter[s.chapter - 1];
        // A verse past the end of the chapter becomes its last verse, and a typed range end is
        // dropped.
        if (verseCount && *verse > *verseCount) {
            s.verse = verseCount;
            s.hint = s.displayName + u' ' + QString::number(s.chapter) + QStringLiteral(" has ")
                + QString::number(*verseCount) + QStringLiteral(" verses");
        } else {
            s.verse = verse;
            // In a chapter of 20 verses, 18-25 becomes 18-20, while 20-25 shrinks to the single
            // verse 20. An end at or before the start is dropped as well.
            if (verseEnd && verseCount)
                verseEnd = std::min(*verseEnd, *verseCount);
            if (verseEnd && *verseEnd > *verse)
                s.verseEnd = verseEnd;
        }
    }
    s.explicitChapter = explicitChapter;
    s.score = score;
    // An empty version map means no version restricts the books, so each one counts as present.
    s.inCurrentVersion = m_versionBooks.isEmpty() || m_versionBooks.contains(bookId);
    return s;
}

QList<ReferenceSuggestion> ReferenceParser::suggestions(
    const QString& text, const std::optional<QString>& currentBook, int limit) const
{
    std::vector<Token> tokens = tokenize(text);
    if (tokens.empty())
        return {};

    size_t next = 0;
    std::optional<qint64> ordinal;
    // A leading number is an ordinal only from 1 to 4 and directly before a word. "1 jn 1"
    // therefore starts with ordinal 1, while "3:16" keeps both numbers for chapter and verse.
    if (tokens.size() >= 2 && tokens[1].kind == Token::Kind::word) {
        if (tokens[0].kind == Token::Kind::number && tokens[0].number >= 1 && tokens[0].number <= 4) {
            ordinal = tokens[0].number;
            next = 1;
        } else if (tokens[0].kind == Token::Kind::word) {
            const auto word = Canon::ordinalWords().constFind(tokens[0].text);
            if (word != Canon::ordinalWords().constEnd()) {
                ordinal = word.value();
                next = 1;
            }
        }
    }
    // Words are joined without spaces, so "song of songs" becomes "songofsongs". The first number
    // or separator ends the name.
    QString key;
    while (next < tokens.size() && tokens[next].kind == Token::Kind::word)
        key += tokens[next++].text;
    std::vector<qint64> numbers;
    // Counts the numbers seen before the last dash. In "21:1-4" it is 2, which makes the third
    // number a range end; in "21:1:4" there is no dash and the 4 is ignored.
    std::optional<size_t> dashAfter;
    for (; next < tokens.size(); ++next) {
        if (tokens[next].kind == Token::Kind::number)
            numbers.push_back(tokens[next].number);
        else if (tokens[next].kind == Token::Kind::sep && tokens[next].sep == u'-')
            dashAfter = numbers.size();
    }
    const qint64 chapter = numbers.empty() ? 1 : numbers[0];
    const std::optional<qint64> verse = numbers.size() >= 2 ? std::optional<qint64>(numbers[1]) : std::nullopt;
    const std::optional<qint64> verseEnd
        = numbers.size() >= 3 && dashAfter == 2u ? std::optional<qint64>(numbers[2]) : std::nullopt;
    const bool explicitChapter = !numbers.empty();

    if (key.isEmpty()) {
        // Numbers alone need a current book to apply to. They skip the scoring and give one result
        // with full points.
        if (!currentBook || numbers.empty())
            return {};
        return { build(*currentBook, 100, chapter, verse, verseEnd, true) };
    }

    std::vector<Candidate> candidates = { Candidate { ordinal, key, false } };
    if (!ordinal) {
        for (const auto& prefix :
            { QStringLiteral("iv"), QStringLiteral("iii"), QStringLiteral("ii"), QStringLiteral("i") }) {
            // At least one character must remain after the numeral. "iiki" yields both 2 with "ki"
            // and 1 with "iki", and scoring decides between them.
            if (key.size() > prefix.size() && key.startsWith(prefix))
                candidates.push_back(Candidate { Canon::ordinalWords().value(prefix), key.mid(prefix.size()), true });
        }
    }

    QHash<QString, int> bestByBook;
    for (const Candidate& candidate : candidates) {
        const Name scoringKey
            = makeName(candidate.ordinal ? QString::number(*candidate.ordinal) + candidate.name : candidate.name);
        for (const BookNames& book : m_namesByBook) {
            int points = score(scoringKey, book.names);
            if (points < 1)
                continue;
            // An ordinal, typed or split off, only fits books whose id begins with a number, so "1
            // gen" cannot offer GEN.
            const bool digitId = startsWithNumber(book.bookId);
            if ((candidate.split || candidate.ordinal) && !digitId)
                continue;
            // Splitting is a guess and ranks lower: for "is", a prefix match of "1s" falls from 80
            // to 50, below a plain prefix match of "is". The lowest match, 40, still leaves 5
            // after both deductions.
            if (candidate.split)
                points -= 30;
            if (!m_versionBooks.isEmpty() && !m_versionBooks.contains(book.bookId))
                points -= 5;
            // Several readings can reach the same book, which must appear once with its best
            // points.
            auto it = bestByBook.find(book.bookId);
            if (it == bestByBook.end())
                bestByBook.insert(book.bookId, points);
            else
                it.value() = std::max(it.value(), points);
        }
    }

    struct Ranked
    {
        QString bookId;
        int score;
        qint64 order;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(size_t(bestByBook.size()));
    for (auto it = bestByBook.begin(); it != bestByBook.end(); ++it) {
        const Book* book = m_canon->book(it.key());
        // Books unknown to the canon get 999 as their place for breaking ties.
        ranked.push_back(Ranked { it.key(), it.value(), book ? book->defaultOrder : 999 });
    }
    // Ids are unique here, so the last comparison settles every tie and the result does not depend
    // on the hash's iteration order.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.order != b.order)
            return a.order < b.order;
        return a.bookId < b.bookId;
    });
    QList<ReferenceSuggestion> out;
    for (size_t i = 0; i < ranked.size() && out.size() < limit; ++i)
        out.append(build(ranked[i].bookId, ranked[i].score, chapter, verse, verseEnd, explicitChapter));
    return out;
}

// The labels use book ids, not display names. Without allOf the first expected label must be the
// top suggestion; with it, all labels must appear, in any position. No expected list may be empty,
// because failedCheckVectors() takes its first entry.
const QList<ReferenceParser::CheckVector>& ReferenceParser::checkVectors()
{
    static const QList<CheckVector> vectors = {
        { QStringLiteral("Iki 3:5"), { QStringLiteral("1KI 3:5") }, false },
        { QStringLiteral("1 King 3:5"), { QStringLiteral("1KI 3:5") }, false },
        { QStringLiteral("I king 3:4"), { QStringLiteral("1KI 3:4") }, false },
        { QStringLiteral("ii kings 2"), { QStringLiteral("2KI 2") }, false },
        { QStringLiteral("jn 3:16"), { QStringLiteral("JHN 3:16") }, false },
        { QStringLiteral("1 jn 1"), { QStringLiteral("1JN 1") }, false },
        { QStringLiteral("ps 23"), { QStringLiteral("PSA 23") }, false },
        { QStringLiteral("song 2"), { QStringLiteral("SNG 2") }, false },
        { QStringLiteral("rev 21:1-4"), { QStringLiteral("REV 21:1-4") }, false },
        { QStringLiteral("is 53"), { QStringLiteral("ISA 53") }, false },
        { QStringLiteral("gen"), { QStringLiteral("GEN 1") }, false },
        { QStringLiteral("sir 1"), { QStringLiteral("SIR 1") }, false },
        { QStringLiteral("phil 4:13"), { QStringLiteral("PHP 4:13") }, false },
        { QStringLiteral("phm"), { QStringLiteral("PHM 1") }, false },
        { QStringLiteral("jud 1"), { QStringLiteral("JUD 1"), QStringLiteral("JDG 1") }, true },
        { QStringLiteral("ezr"), { QStringLiteral("EZR 1") }, false },
        { QStringLiteral("eze"), { QStringLiteral("EZK 1") }, false },
        { QStringLiteral("ezk"), { QStringLiteral("EZK 1") }, false },
    };
    return vectors;
}

// Runs against this parser's own version names and chapter counts, so these can affect the
// outcome.
QStringList ReferenceParser::failedCheckVectors() const
{
    auto quoted = [](const QStringList& labels) -> QString {
        QStringList parts;
        for (const QString& label : labels)
            parts.append(u'"' + label + u'"');
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    };
    QStringList failures;
    for (const CheckVector& vector : checkVectors()) {
        QStringList labels;
        for (const ReferenceSuggestion& s : suggestions(vector.input, std::nullopt, 5)) {
            QString label = s.bookId + u' ' + QString::number(s.chapter);
            if (s.verse)
                label += u':' + QString::number(*s.verse);
            if (s.verseEnd)
                label += u'-' + QString::number(*s.verseEnd);
            labels.append(label);
        }
        // In the other branch an empty result compares as an empty label, so finding nothing is
        // reported as a failure.
        if (vector.allOf) {
            const bool all = std::all_of(vector.expected.begin(), vector.expected.end(),
                [&](const QString& label) { return labels.contains(label); });
            if (!all)
                failures.append(vector.input + QStringLiteral(" \u2192 ") + quoted(labels)
                    + QStringLiteral(" (expected all of ") + quoted(vector.expected) + u')');
        } else if (labels.value(0) != vector.expected.first()) {
            failures.append(vector.input + QStringLiteral(" \u2192 ")
                + (labels.isEmpty() ? QStringLiteral("nothing") : labels.first()) + QStringLiteral(" (expected ")
                + vector.expected.first() + u')');
        }
    }
    return failures;
}
