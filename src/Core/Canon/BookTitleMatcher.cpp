/*
 * Finds the canon book that a free-form title names, going from strict to loose. match() strips
 * misleading text, then looks up the whole title and its pieces around separators through exact().
 * If that fails, it splits the title into words, picks out an ordinal and tries short runs of
 * words, skipping those made only of filler. Lookups compare normalized keys from the canon's
 * indexes, and the first hit ends the search.
 */
#include "Core/Canon/BookTitleMatcher.h"

#include "Core/Canon/Canon.h"
#include "Core/Canon/UnicodeText.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// " called " is also found inside " commonly called ", where the text before it keeps the word
// "commonly"; the longer separator later cuts that off as well.
const QStringList& separators()
{
    // Tried in this order, letter case included; the blanks belong to them.
    static const QStringList list = {
        QStringLiteral(":"),
        QStringLiteral(";"),
        QStringLiteral(","),
        QStringLiteral(" called "),
        QStringLiteral(" Called "),
        QStringLiteral(" commonly called "),
    };
    return list;
}

// Digits only, value 1 to 4 (leading zeros allowed).
std::optional<qint64> digitOrdinal(const QString& word)
{
    if (word.isEmpty())
        return std::nullopt;
    for (QChar c : word) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    qsizetype firstNonZero = 0;
    while (firstNonZero < word.size() && word[firstNonZero] == u'0')
        ++firstNonZero;
    // "03" leaves the one digit 3 and gives 3, while "12" leaves two digits and gives nothing. For
    // "0" no digit is left, and the size test stops the condition before it reads past the end.
    if (word.size() - firstNonZero != 1 || word[firstNonZero] < u'1' || word[firstNonZero] > u'4')
        return std::nullopt;
    return word[firstNonZero].unicode() - u'0';
}

} // namespace

// Collects the normalized full names, which isStrong() needs to let a short name such as "Job"
// count as a name by itself. Short names and codes are not collected.
BookTitleMatcher::BookTitleMatcher(const Canon& canon, bool douay)
    : m_canon(&canon)
    , m_douay(douay)
{
    for (const Book& book : canon.books())
        m_bookNameKeys.insert(Canon::normalize(book.name));
}

// Compared with the folded words from tokenize(), so entries must be in folded lower case. A run
// that mixes these words with others is still tried, as "song of songs" is.
const QSet<QString>& BookTitleMatcher::stopWords()
{
    static const QSet<QString> words = {
        QStringLiteral("the"),
        QStringLiteral("of"),
        QStringLiteral("book"),
        QStringLiteral("books"),
        QStringLiteral("to"),
        QStringLiteral("a"),
        QStringLiteral("an"),
        QStringLiteral("and"),
        QStringLiteral("saint"),
        QStringLiteral("st"),
        QStringLiteral("gospel"),
        QStringLiteral("according"),
        QStringLiteral("epistle"),
        QStringLiteral("letter"),
        QStringLiteral("general"),
        QStringLiteral("paul"),
        QStringLiteral("apostle"),
        QStringLiteral("prophet"),
        QStringLiteral("called"),
        QStringLiteral("or"),
        QStringLiteral("first"),
        QStringLiteral("second"),
        QStringLiteral("third"),
        QStringLiteral("fourth"),
        QStringLiteral("old"),
        QStringLiteral("new"),
        QStringLiteral("testament"),
        QStringLiteral("holy"),
        QStringLiteral("bible"),
        QStringLiteral("version"),
        QStringLiteral("king"),
        QStringLiteral("moses"),
        QStringLiteral("chapter"),
        QStringLiteral("part"),
    };
    return words;
}

// The Douay table has to come first, because the same name can stand for a different book there
// than in the alias index.
std::optional<QString> BookTitleMatcher::exact(const QString& text) const
{
    const QString key = Canon::normalize(text);
    if (m_douay) {
        const auto douay = m_canon->douayNames().constFind(key);
        if (douay != m_canon->douayNames().constEnd())
            return douay.value();
    }
    // A key naming two or more ids is treated like an unknown one, which is how an ambiguous name
    // ends without a guess.
    const auto ids = m_canon->aliasIndex().constFind(key);
    if (ids != m_canon->aliasIndex().constEnd() && ids.value().size() == 1)
        return ids.value().first();
    return std::nullopt;
}

// Decides whether a phrase may be looked up without an ordinal. The length is that of the
// normalized key, without blanks: "acts" has four characters and passes, while "gen" has three and
// passes only if a book has that as its full name.
bool BookTitleMatcher::isStrong(const QString& phrase) const
{
    const QString key = Canon::normalize(phrase);
    return key.size() > 3 || m_bookNameKeys.contains(key);
}

// Folds the text as Canon::normalize() does but keeps the words apart, so they can be compared
// with the stop words and ordinal words.
QStringList BookTitleMatcher::tokenize(const QString& text)
{
    const QString folded = UnicodeText::foldCaseAndDiacritics(text);
    QStringList words;
    for (QStringView part : UnicodeText::letterAndNumberRuns(folded))
        words.append(part.toString());
    return words;
}

std::optional<QString> BookTitleMatcher::match(const QString& title) const
{
    // One copy per thread: titles are matched on the import's worker threads.
    thread_local const QRegularExpression kingJames(
        QStringLiteral("king james"), QRegularExpression::CaseInsensitiveOption);
    thread_local const QRegularExpression possessive(
        QStringLiteral("['\u2019]s\\b"), QRegularExpression::UseUnicodePropertiesOption);

    QString cleaned = title;
    // Without this, "King James Version" would leave "james" as a word to look up, and that is
    // also the name of a book.
    cleaned.remove(kingJames);
    cleaned.remove(possessive);
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty())
        return std::nullopt;

    // The whole title is tried first, then for each separator present the text after its first
    // occurrence, then the text before it. "The First Book of Moses, called Genesis" yields "
    // called Genesis" and "The First Book of Moses" at the comma, and "Genesis" at " called ".
    QStringList candidates = { cleaned };
    for (const QString& separator : separators()) {
        const qsizetype at = cleaned.indexOf(separator);
        if (at < 0)
            continue;
        candidates.append(cleaned.mid(at + separator.size()));
        candidates.append(cleaned.left(at));
    }
    for (const QString& candidate : candidates) {
        if (std::optional<QString> id = exact(candidate))
            return id;
    }

    const QStringList words = tokenize(cleaned);
    if (words.isEmpty())
        return std::nullopt;

    // The first word that is an ordinal word or a number from 1 to 4 is taken, and later ones are
    // ignored.
    std::optional<qint64> ordinal;
    for (const QString& word : words) {
        const auto named = Canon::ordinalWords().constFind(word);
        if (named != Canon::ordinalWords().constEnd()) {
            ordinal = named.value();
            break;
        }
        if ((ordinal = digitOrdinal(word)))
            break;
    }

    const QSet<QString>& stop = stopWords();
    // Runs of up to five words are tried from left to right, the longest first at each start, so a
    // long name such as "song of songs" is tried before its first word alone.
    for (qsizetype start = 0; start < words.size(); ++start) {
        for (qsizetype length = std::min<qsizetype>(5, words.size() - start); length >= 1; --length) {
            const QStringList window = words.mid(start, length);
            const bool onlyFiller = std::all_of(window.begin(), window.end(),
                [&](const QString& word) { return stop.contains(word) || Canon::ordinalWords().contains(word); });
            if (onlyFiller)
                continue;
            const QString phrase = window.join(u' ');
            const bool strong = isStrong(phrase);
            // The numbered form goes first because the plain name can be another book: with
            // ordinal 3 and the phrase "john", "3 john" is looked up before "john". An ordinal
            // also lets in a weak phrase of three characters, so "sam" after "second" is tried as
            // "2 sam".
            if (ordinal && (strong || phrase.size() > 2)) {
                if (std::optional<QString> id = exact(QString::number(*ordinal) + u' ' + phrase))
                    return id;
            }
            // Weak phrases are not looked up by themselves, as a short everyday word may equal
            // some book's abbreviation.
            if (strong) {
                if (std::optional<QString> id = exact(phrase))
                    return id;
            }
        }
    }
    return std::nullopt;
}
