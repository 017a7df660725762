#pragma once

#include "Core/Canon/Testament.h"
#include "Core/Support/JsonText.h"

#include <QHash>
#include <QList>
#include <QString>

// One book of the canon as the canon file gives it.
struct Book
{
    QString id; // USFM-style code such as GEN, 1KI, JHN; compared exactly
    QString osis;
    QString name;
    QString shortName;
    Testament testament = Testament::ot;
    qint64 defaultOrder = 0;
    qint64 chapters = 0;
    QList<qint64> versesPerChapter; // canonical verse count of chapter n at index n - 1

    friend bool operator==(const Book&, const Book&) = default;
};

size_t qHash(const Book& book, size_t seed = 0);

template <> struct JsonCodec<Testament>
{
    static QJsonValue encode(Testament testament) { return testamentRawValue(testament); }
    static Result<Testament> decode(const QJsonValue& value);
};

template <> struct JsonCodec<Book>
{
    static QJsonValue encode(const Book& book);
    static Result<Book> decode(const QJsonValue& value);
};
