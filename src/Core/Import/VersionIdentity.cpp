/*
 * Derives a new version's id, scheme and abbreviation from its file path and title alone. An id
 * passes through three steps: the name is slugged, cut to a byte limit, then numbered until it is
 * free among the ids the caller passes in. Scheme and abbreviation look for known words in the
 * lower-cased title, and the abbreviation falls back to initials.
 */
#include "Core/Import/VersionIdentity.h"

#include "Core/Store/TextCharacters.h"
#include "Core/Support/LocalFileName.h"

#include <QFileInfo>

#include <array>
#include <utility>

namespace VersionIdentity {

namespace {

using Row = std::pair<const char*, const char*>;
// Keys must be lower-case, since they are searched for in a lower-cased title. The first matching
// row wins: a title with both "webster" and "revised version" gives WBT.
constexpr std::array<Row, 14> kAbbreviations { {
    { "world english bible", "WEB" },
    { "king james", "KJV" },
    { "american standard", "ASV" },
    { "berean standard", "BSB" },
    { "douay", "DRA" },
    { "young's literal", "YLT" },
    { "brenton", "LXX" },
    { "geneva", "GNV" },
    { "darby", "DBY" },
    { "webster", "WBT" },
    { "revised version", "RV" },
    { "bible in basic english", "BBE" },
    { "literal standard", "LSV" },
    { "net bible", "NET" },
} };

} // namespace

QString fileNameWithoutExtension(const QString& filePath)
{
    // It may become a title, which is text: bytes of the name that are not UTF-8 show as U+FFFD.
    const QString name = LocalFileName::shown(QFileInfo(filePath).fileName());
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden name, not an extension.
    return dot > 0 ? name.left(dot) : name;
}

QString slug(const QString& text)
{
    QStringList pieces;
    QString current;
    // Walking by grapheme keeps a letter and its combining marks together. A run of separators
    // adds no empty piece, so "King James (1611)" gives "king-james-1611".
    for (const QString& character : TextCharacters::graphemes(text.toLower())) {
        if (TextCharacters::isLetterOrNumber(character)) {
            current += character;
        } else if (!current.isEmpty()) {
            pieces << current;
            current.clear();
        }
    }
    if (!current.isEmpty())
        pieces << current;
    return pieces.join(QLatin1Char('-'));
}

namespace {

// The id names the stored copy "<id>.epub", staged first as ".<id>.epub.XXXXXX"; with a "-N" suffix that must
// still fit the 255-byte name limit of common file systems, so a slug from a very long file name is cut short.
constexpr qsizetype kMaxBaseBytes = 200;

QString fitForFileName(const QString& base)
{
    if (base.toUtf8().size() <= kMaxBaseBytes)
        return base;
    // The limit counts UTF-8 bytes but the cut falls between graphemes, so no character is split:
    // of 3-byte characters 66 fit (198 bytes), as the next would make 201.
    QString cut;
    qsizetype bytes = 0;
    for (const QString& character : TextCharacters::graphemes(base)) {
        bytes += character.toUtf8().size();
        if (bytes > kMaxBaseBytes)
            break;
        cut += character;
    }
    // A cut just after a separator would leave a hyphen at the end, and a numbered id would then
    // read "name--2".
    while (cut.endsWith(QLatin1Char('-')))
        cut.chop(1);
    return cut;
}

} // namespace

QString makeId(const QString& filePath, const QString& title, const QSet<QString>& existing)
{
    QString base = fitForFileName(slug(fileNameWithoutExtension(filePath)));
    if (base.isEmpty())
        base = fitForFileName(slug(title));
    if (base.isEmpty())
        base = QStringLiteral("version");
    // Normalizing serves the comparison only; the id returned keeps the form it was built in.
    QSet<QString> taken;
    for (const QString& id : existing)
        taken.insert(id.normalized(QString::NormalizationForm_C));
    if (!taken.contains(base.normalized(QString::NormalizationForm_C)))
        return base;
    // With "web" and "web-2" taken the result is "web-3". The loop ends because `existing` is
    // finite.
    for (qint64 n = 2;; ++n) {
        const QString candidate = base + QLatin1Char('-') + QString::number(n);
        if (!taken.contains(candidate.normalized(QString::NormalizationForm_C)))
            return candidate;
    }
}

QString guessScheme(const EPUBPackage::Metadata& metadata)
{
    // "Douay-Rheims Bible" gives "vulgate"; a title with none of the three words, even an empty
    // one, gives "kjv".
    const QString title = metadata.title.toLower();
    for (const char* word : { "douay", "rheims", "vulgate" }) {
        if (title.contains(QLatin1String(word)))
            return QStringLiteral("vulgate");
    }
    return QStringLiteral("kjv");
}

QString abbreviation(const QString& title)
{
    const QString lower = title.toLower();
    for (const auto& [key, abbrev] : kAbbreviations) {
        if (!lower.contains(QLatin1String(key)))
            continue;
        const QString found = QLatin1String(abbrev);
        // "british" is tested first, so a title with both words gives WEBBE.
        if (found == QStringLiteral("WEB")) {
            if (lower.contains(QStringLiteral("british")))
                return QStringLiteral("WEBBE");
            if (lower.contains(QStringLiteral("catholic")))
                return QStringLiteral("WEBC");
        }
        return found;
    }

    const QStringList characters = TextCharacters::graphemes(title);
    QString initials;
    int count = 0;
    // Anything but a letter ends a word, and only a word's first letter can count, up to five:
    // "New Living Translation" gives "NLT", while the B of "iBible" is passed over.
    bool atWordStart = true;
    for (const QString& character : characters) {
        if (!TextCharacters::isLetter(character)) {
            atWordStart = true;
            continue;
        }
        if (atWordStart && count < 5 && TextCharacters::isUppercase(character)) {
            initials += character;
            ++count;
        }
        atWordStart = false;
    }
    if (!initials.isEmpty())
        return initials;
    // Reached when no word starts with a capital, as in scripts without case: "biblia" gives
    // "BIBL", and an empty title stays empty.
    return characters.mid(0, 4).join(QString()).toUpper();
}

} // namespace VersionIdentity
