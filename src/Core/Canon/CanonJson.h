#pragma once

#include "Core/Support/Result.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Required keys of the canon's JSON forms, read strictly: a missing key or a wrong type fails.
namespace CanonJson {

Result<QJsonObject> object(const QJsonValue& value);
Result<QString> string(const QJsonObject& object, const QString& key);
Result<qint64> integer(const QJsonValue& value, const QString& what);
Result<qint64> integer(const QJsonObject& object, const QString& key);

} // namespace CanonJson
