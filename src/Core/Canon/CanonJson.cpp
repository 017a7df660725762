/*
 * Reads JSON values strictly, returning the value or an error that names the key. A missing key is
 * told apart from a wrong type, and an explicit null counts as a wrong type.
 */
#include "Core/Canon/CanonJson.h"

#include <cmath>

Result<QJsonObject> CanonJson::object(const QJsonValue& value)
{
    if (!value.isObject())
        return fail(QStringLiteral("Expected an object."));
    return value.toObject();
}

Result<QString> CanonJson::string(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return fail(QStringLiteral("Missing key \"%1\".").arg(key));
    if (!value.isString())
        return fail(QStringLiteral("Expected a string for \"%1\".").arg(key));
    return value.toString();
}

Result<qint64> CanonJson::integer(const QJsonValue& value, const QString& what)
{
    if (value.isUndefined())
        return fail(QStringLiteral("Missing key \"%1\".").arg(what));
    // A value that is not a number becomes 0.5, which fails the whole-number test as well. 3.0 is
    // accepted as 3, while 3.5 is refused; the size limit also keeps the cast within qint64.
    const double d = value.toDouble(0.5);
    // Integers beyond ±2^53 lose precision in JSON numbers; they are not ours to accept.
    if (!value.isDouble() || d != std::floor(d) || std::fabs(d) > 9007199254740992.0)
        return fail(QStringLiteral("Expected an integer for \"%1\".").arg(what));
    return qint64(d);
}

Result<qint64> CanonJson::integer(const QJsonObject& object, const QString& key)
{
    return integer(object.value(key), key);
}
