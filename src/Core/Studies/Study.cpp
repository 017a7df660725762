#include "Core/Studies/Study.h"

#include "Core/Canon/Canon.h"

#include <QJsonArray>
#include <QJsonDocument>

QStringList Study::tagList() const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(tags.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QStringList list;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString())
            return {};
        list << value.toString();
    }
    return list;
}

QString StudyRef::label(const Canon& canon) const
{
    const Book* book = canon.book(bookId);
    QString text = (book ? book->name : bookId) + u' ' + QString::number(chapter);
    if (verseStart) {
        text += u':' + QString::number(*verseStart);
        if (verseEnd && *verseEnd != *verseStart)
            text += u'\u2013' + QString::number(*verseEnd);
    }
    return text;
}
