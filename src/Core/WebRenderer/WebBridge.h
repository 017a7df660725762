#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariant>

// What both web pages rely on: where the pages lie and how a value becomes one argument of a page call.
namespace WebBridge {

// The folder holding reader.html, viewer.html, their scripts and styles, and licenses.md.
QString webDirectory();
// Same, under a resources folder of the caller's choosing (tests).
QString webDirectory(const QString& resourcesDirectory);

// The JSON text of one value, written so it can stand as a script expression. "null" for a value
// without a JSON form (a date, a non-finite number, a map with an unsupported value inside).
QString literal(const QJsonValue& value);
QString literal(const QVariant& value);

} // namespace WebBridge
