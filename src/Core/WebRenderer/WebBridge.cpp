#include "Core/WebRenderer/WebBridge.h"

#include "Core/Support/BundleResources.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <optional>

namespace {

// QJsonValue::fromVariant turns dates and other types into strings; page calls must not guess, so only
// the types with a JSON form pass.
std::optional<QJsonValue> strictJson(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue(QJsonValue::Null);
    case QMetaType::Bool:
        return QJsonValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QJsonValue(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QJsonValue(static_cast<double>(value.toULongLong()));
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        return QJsonValue(d);
    }
    case QMetaType::QString:
        return QJsonValue(value.toString());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray array;
        for (const QVariant& item : value.toList()) {
            auto json = strictJson(item);
            if (!json)
                return std::nullopt;
            array.append(*json);
        }
        return QJsonValue(array);
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            auto json = strictJson(it.value());
            if (!json)
                return std::nullopt;
            object.insert(it.key(), *json);
        }
        return QJsonValue(object);
    }
    case QMetaType::QJsonValue:
        return value.toJsonValue();
    case QMetaType::QJsonObject:
        return QJsonValue(value.toJsonObject());
    case QMetaType::QJsonArray:
        return QJsonValue(value.toJsonArray());
    default:
        return std::nullopt;
    }
}

} // namespace

QString WebBridge::webDirectory()
{
    const QString resources = BundleResources::directory();
#ifdef VERDANTH_BUILD_WEB_DIR
    // Uninstalled, the pages are staged with their libraries in the build tree; the source tree's pages lack
    // the libraries.
    if (QDir::cleanPath(resources) == QDir::cleanPath(QStringLiteral(VERDANTH_SOURCE_RESOURCE_DIR))
        && QFileInfo(QStringLiteral(VERDANTH_BUILD_WEB_DIR)).isDir())
        return QStringLiteral(VERDANTH_BUILD_WEB_DIR);
#endif
    return webDirectory(resources);
}

QString WebBridge::webDirectory(const QString& resourcesDirectory)
{
    return QDir(resourcesDirectory).filePath(QStringLiteral("web"));
}

QString WebBridge::literal(const QJsonValue& value)
{
    if (value.isUndefined())
        return QStringLiteral("null");
    // Qt writes only objects and arrays: wrap the value in a one-element array and cut the brackets.
    const QByteArray json = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    if (json.size() < 2)
        return QStringLiteral("null");
    QString text = QString::fromUtf8(json.mid(1, json.size() - 2));
    // U+2028 and U+2029 are valid in JSON but ended a line in older script engines; escape them so the
    // text is a script expression everywhere.
    text.replace(QChar(0x2028), QStringLiteral("\\u2028")).replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return text;
}

QString WebBridge::literal(const QVariant& value)
{
    const auto json = strictJson(value);
    return json ? literal(*json) : QStringLiteral("null");
}
