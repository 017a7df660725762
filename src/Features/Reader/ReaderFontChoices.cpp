/*
 * Turns installed font families into picker entries, and reads a stored CSS font stack back as one
 * of those entries. Both directions pass family names through plainFamily() and cssValue(), so a
 * reading can be compared as plain text with an entry's value. readAs() walks the stack from the
 * left and stops at the first name that is a known alias, a generic keyword or an installed
 * family.
 */
#include "Features/Reader/ReaderFontChoices.h"

#include <QFontDatabase>
#include <QHash>

#include <algorithm>

namespace {

// These serve both as stored values and as lookup keys. They must stay lower case, since readAs()
// compares them with case-folded names.
const QString kSerif = QStringLiteral("serif");
const QString kSans = QStringLiteral("sans-serif");
const QString kMono = QStringLiteral("monospace");

// Faces of a Mac (and the CSS keywords WebKit gives them) by the alias that stands for them here.
const QHash<QString, QString>& macAliases()
{
    // Keys are lower case because readAs() folds a name's case before looking it up; a key with a
    // capital would not be found.
    static const QHash<QString, QString> table {
        { QStringLiteral("ui-serif"), kSerif },
        { QStringLiteral("new york"), kSerif },
        { QStringLiteral("georgia"), kSerif },
        { QStringLiteral("charter"), kSerif },
        { QStringLiteral("iowan old style"), kSerif },
        { QStringLiteral("palatino"), kSerif },
        { QStringLiteral("palatino linotype"), kSerif },
        { QStringLiteral("baskerville"), kSerif },
        { QStringLiteral("times"), kSerif },
        { QStringLiteral("-apple-system"), kSans },
        { QStringLiteral("blinkmacsystemfont"), kSans },
        { QStringLiteral("system-ui"), kSans },
        { QStringLiteral("ui-sans-serif"), kSans },
        { QStringLiteral("ui-rounded"), kSans },
        { QStringLiteral("san francisco"), kSans },
        { QStringLiteral("sf pro"), kSans },
        { QStringLiteral("sf pro text"), kSans },
        { QStringLiteral("sf pro display"), kSans },
        { QStringLiteral("sf rounded"), kSans },
        { QStringLiteral("sf pro rounded"), kSans },
        { QStringLiteral("avenir next"), kSans },
        { QStringLiteral("avenir"), kSans },
        { QStringLiteral("helvetica neue"), kSans },
        { QStringLiteral("helvetica"), kSans },
        { QStringLiteral("ui-monospace"), kMono },
        { QStringLiteral("sf mono"), kMono },
        { QStringLiteral("menlo"), kMono },
        { QStringLiteral("monaco"), kMono },
    };
    return table;
}

// The family names of a CSS font stack, unquoted.
QStringList stackFamilies(const QString& stack)
{
    // A small scanner: quote is null outside quotes and otherwise holds the character that will
    // close them. Commas inside quotes belong to the name, so "A, B", serif gives the two names A,
    // B and serif.
    QStringList names;
    QString current;
    QChar quote;
    for (int i = 0; i < stack.size(); ++i) {
        const QChar c = stack[i];
        if (!quote.isNull()) {
            // Takes the character after a backslash literally, which undoes the escaping done by
            // cssValue().
            if (c == QLatin1Char('\\') && i + 1 < stack.size())
                current += stack[++i];
            else if (c == quote)
                quote = QChar();
            else
                current += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char(',')) {
            names << current.simplified();
            current.clear();
        } else {
            current += c;
        }
    }
    // The last name has no comma after it, so it is added here. Empty names, from an empty stack
    // or a doubled comma, are then dropped.
    names << current.simplified();
    names.removeAll(QString());
    return names;
}

// Qt names a family that several foundries ship "Family [Foundry]"; the page knows only the family.
QString plainFamily(const QString& family)
{
    // "Courier [X]" becomes "Courier". Requiring a position above 0 covers both a missing bracket
    // (-1) and a name that would be left empty.
    const qsizetype bracket = family.indexOf(QLatin1String(" ["));
    return bracket > 0 && family.endsWith(QLatin1Char(']')) ? family.left(bracket) : family;
}

} // namespace

QString ReaderFontChoices::cssValue(const QString& family)
{
    QString escaped = family;
    // Backslashes go first; in the other order, the ones added before quotes would be doubled and
    // the quote would end the string early.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QList<FontChoice> ReaderFontChoices::choices(const QStringList& families)
{
    QList<FontChoice> result {
        { QStringLiteral("System Serif"), kSerif },
        { QStringLiteral("System Sans"), kSans },
        { QStringLiteral("System Mono"), kMono },
    };
    QStringList names;
    names.reserve(families.size());
    for (const QString& family : families) {
        const QString name = plainFamily(family).trimmed();
        if (!name.isEmpty())
            names << name;
    }
    // Stripping foundries can leave the same name twice, as with "Courier [X]" and "Courier [Y]".
    // Sorting comes first because std::unique drops only neighbouring duplicates.
    std::sort(names.begin(), names.end(),
        [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    result.reserve(result.size() + names.size());
    for (const QString& name : names)
        result.append({ name, cssValue(name) });
    return result;
}

QList<FontChoice> ReaderFontChoices::installed()
{
    QStringList families;
    for (const QString& family : QFontDatabase::families()) {
        if (!QFontDatabase::isPrivateFamily(family))
            families << family;
    }
    return choices(families);
}

QString ReaderFontChoices::readAs(const QString& stored, const QStringList& families)
{
    const QString trimmed = stored.trimmed();
    for (const QString& generic : { kSerif, kSans, kMono }) {
        if (trimmed == generic)
            return generic;
    }
    // Maps the case-folded name to its installed spelling, so a stored noto serif reads as "Noto
    // Serif" with its capitals, matching the picker's entry.
    QHash<QString, QString> installedByKey;
    for (const QString& family : families) {
        const QString name = plainFamily(family).trimmed();
        installedByKey.insert(name.toCaseFolded(), name);
    }
    // Names that mean nothing here are skipped: with Foo not installed, the stack Foo, Menlo,
    // serif reads as monospace, because Menlo comes before serif.
    for (const QString& name : stackFamilies(trimmed)) {
        const QString key = name.toCaseFolded();
        const auto alias = macAliases().constFind(key);
        if (alias != macAliases().constEnd())
            return *alias;
        if (key == kSerif || key == kSans || key == kMono)
            return key;
        const auto family = installedByKey.constFind(key);
        if (family != installedByKey.constEnd())
            return cssValue(*family);
    }
    return {};
}

// Falling back to the stored text leaves a stack without a reading for the page to resolve,
// instead of passing it an empty font.
QString ReaderFontChoices::pageFont(const QString& stored)
{
    const QString reading = readAs(stored, QFontDatabase::families());
    return reading.isEmpty() ? stored : reading;
}
