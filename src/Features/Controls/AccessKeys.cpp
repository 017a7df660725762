/*
 * Chooses access keys for menu texts, writes them in Qt's "&" notation and reads a key back from
 * it. Earlier texts choose first, since each key given out joins the taken set before the next
 * text is looked at.
 */
#include "Features/Controls/AccessKeys.h"

#include <optional>

namespace AccessKeys {

namespace {

bool isKeyCharacter(QChar c)
{
    return c.isLetterOrNumber();
}

// The places a key may sit, word starts first.
QList<qsizetype> candidates(const QString& text)
{
    QList<qsizetype> starts;
    QList<qsizetype> others;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isKeyCharacter(text.at(i)))
            continue;
        if (i == 0 || !isKeyCharacter(text.at(i - 1)))
            starts.append(i);
        else
            others.append(i);
    }
    return starts + others;
}

} // namespace

QStringList assign(const QStringList& texts, QSet<QChar> taken)
{
    QStringList marked;
    for (const QString& text : texts) {
        std::optional<qsizetype> at;
        // Keys are compared in lower case: after "Open" takes "o", "Open as" becomes "Open &as".
        for (const qsizetype i : candidates(text)) {
            const QChar key = text.at(i).toLower();
            if (!taken.contains(key)) {
                taken.insert(key);
                at = i;
                break;
            }
        }
        QString out;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (at && i == *at)
                out += QLatin1Char('&');
            out += text.at(i);
            // A literal "&" is doubled so that it marks no key: "R&D" becomes "&R&&D".
            if (text.at(i) == QLatin1Char('&'))
                out += QLatin1Char('&');
        }
        marked.append(out);
    }
    return marked;
}

QChar keyOf(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (text.at(i + 1) == QLatin1Char('&')) {
            // Skips the second half of a doubled "&", which would otherwise mark the character
            // after it.
            ++i;
            continue;
        }
        return text.at(i + 1).toLower();
    }
    return {};
}

} // namespace AccessKeys
