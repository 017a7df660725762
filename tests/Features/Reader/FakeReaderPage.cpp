/*
 * Lets tests inspect the scripts recorded in calls: they are filtered by function name, and the
 * argument is parsed back from the script text as JSON.
 */
#include "FakeReaderPage.h"

#include <QJsonArray>
#include <QJsonDocument>

QStringList FakeReaderPage::scripts(const QString& function) const
{
    QStringList out;
    // Including the opening bracket keeps a function from matching longer names that start the
    // same way.
    const QString prefix = QStringLiteral("window.reader.") + function + QLatin1Char('(');
    for (const Call& call : calls) {
        if (call.script.startsWith(prefix))
            out.append(call.script);
    }
    return out;
}

QJsonValue FakeReaderPage::argument(const QString& script)
{
    const qsizetype open = script.indexOf(QLatin1Char('('));
    if (open < 0 || !script.endsWith(QLatin1Char(')')))
        return QJsonValue(QJsonValue::Undefined);
    // Brackets turn the argument text into a JSON array, so a bare value parses too: "f(5)"
    // becomes "[5]" and yields 5. An empty argument list gives "[]", whose element 0 is Undefined.
    const QByteArray text = QStringLiteral("[%1]").arg(script.mid(open + 1, script.size() - open - 2)).toUtf8();
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return QJsonValue(QJsonValue::Undefined);
    return document.array().at(0);
}

QJsonValue FakeReaderPage::lastArgument(const QString& function) const
{
    const QStringList all = scripts(function);
    return all.isEmpty() ? QJsonValue(QJsonValue::Undefined) : argument(all.last());
}
