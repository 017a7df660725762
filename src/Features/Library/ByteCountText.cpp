/*
 * Formats a byte count with one decimal, so 1500000 reads "1.5 MB" in an English locale.
 */
#include "Features/Library/ByteCountText.h"

#include <QLocale>

QString ByteCountText::fileSize(qint64 bytes)
{
    if (bytes < 1)
        return QStringLiteral("\u2014");
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}
