#pragma once

#include "Core/Support/JsonText.h"

#include <QString>

#include <functional>
#include <optional>

// One verse in canonical numbering. Values are not checked: the book need not be in the canon, and
// chapter and verse may be 0 or negative.
struct VerseRef
{
    QString bookId;
    qint64 chapter = 0;
    qint64 verse = 0;

    // "JHN.3.16"
    QString description() const;
    // The reverse of description(); nothing when the text does not have that form.
    static std::optional<VerseRef> fromString(QStringView text);

    friend bool operator==(const VerseRef&, const VerseRef&) = default;
    // Canonical order: the book's defaultOrder in Canon::shared() (0 for a book it lacks), chapter, verse.
    friend bool operator<(const VerseRef& a, const VerseRef& b);
    friend bool operator>(const VerseRef& a, const VerseRef& b) { return b < a; }
    friend bool operator<=(const VerseRef& a, const VerseRef& b) { return !(b < a); }
    friend bool operator>=(const VerseRef& a, const VerseRef& b) { return !(a < b); }
};

size_t qHash(const VerseRef& ref, size_t seed = 0);

template <> struct std::hash<VerseRef>
{
    size_t operator()(const VerseRef& ref) const { return qHash(ref); }
};

template <> struct JsonCodec<VerseRef>
{
    static QJsonValue encode(const VerseRef& ref);
    static Result<VerseRef> decode(const QJsonValue& value);
};
