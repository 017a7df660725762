#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A small reader of comma-separated text: quoted cells with doubled quotes, LF or CR LF line ends, a leading
// byte-order mark. Cells are never trimmed; rows may differ in length.
namespace CSV {
QList<QStringList> parse(const QString& text);
} // namespace CSV
