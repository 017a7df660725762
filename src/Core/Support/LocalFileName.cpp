/*
 * Converts file names between raw bytes and QString, holding bytes that are not UTF-8 as lone low
 * surrogates. decode splits its input with sequenceLength and marks malformed bytes one at a time;
 * encode finds those marks and writes the bytes back. fromUrl, arguments and absolute build on
 * decode, so their results need encode, not toUtf8, to become system names again. shown is for
 * display only, as its replacement characters cannot be turned back.
 */
#include "Core/Support/LocalFileName.h"

#include <QUrl>

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <vector>

namespace {

// Byte 0xE9 becomes U+DCE9; bytes below 0x80 are ASCII and need no mark.
constexpr char16_t kKeptByteBase = 0xDC00;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at the start of bytes, or 0 when it is not one (overlong forms,
// surrogates and values above U+10FFFF count as malformed, as in the Unicode standard's table 3-7).
qsizetype sequenceLength(const unsigned char* bytes, qsizetype available)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    // Bounds for the second byte, narrowed for four leads: 0xE0 and 0xF0 to exclude overlong
    // forms, 0xED surrogates, 0xF4 values above U+10FFFF. Excluding surrogates matters here: ED B3
    // A9 spells U+DCE9, which is the mark for the single byte E9.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length test comes first so that bytes[1] is not read past the end.
    if (available < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (!isContinuation(bytes[i]))
            return 0;
    }
    return length;
}

bool isKeptByte(char16_t unit)
{
    return unit >= kKeptByteBase + 0x80 && unit <= kKeptByteBase + 0xFF;
}

} // namespace

QString LocalFileName::decode(QByteArrayView bytes)
{
    QString name;
    name.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    qsizetype i = 0;
    while (i < bytes.size()) {
        const qsizetype length = sequenceLength(data + i, bytes.size() - i);
        if (length == 0) {
            // One byte is kept and the next starts a new test: in 63 61 66 E9 the last byte asks
            // for three but only one is left, so it becomes U+DCE9.
            name += QChar(char16_t(kKeptByteBase + data[i]));
            ++i;
            continue;
        }
        name += QString::fromUtf8(reinterpret_cast<const char*>(data + i), length);
        i += length;
    }
    return name;
}

QByteArray LocalFileName::encode(const QString& name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0;
    // Converts the text between kept bytes as one run, so surrogate pairs stay together. For
    // "caf", U+DCE9, ".txt" it writes caf, the loop adds E9 and sets runStart to 4, and the last
    // flush writes .txt.
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            bytes += QStringView(name).mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name.at(i).unicode();
        // A kept byte is a lone low surrogate: one preceded by a high surrogate is half of a real character.
        const bool paired = i > 0 && name.at(i - 1).isHighSurrogate();
        if (isKeptByte(unit) && !paired) {
            flush(i);
            bytes += char(unit - kKeptByteBase);
            runStart = i + 1;
        }
    }
    flush(name.size());
    return bytes;
}

QString LocalFileName::shown(const QString& name)
{
    QString text = name;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        const bool pairedHigh = unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (pairedHigh) {
            ++i;
            continue;
        }
        // Unpaired high surrogates are replaced too, not just kept bytes.
        if (unit.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QString LocalFileName::fromUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    // toLocalFile() decodes the percent-encoded bytes as UTF-8 and loses those that are not.
    const QString path = decode(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    const QString host = url.host();
    if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return path;
    return QStringLiteral("//") + host + path;
}

QStringList LocalFileName::arguments(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << decode(argv[i]);
    return list;
}

QString LocalFileName::absolute(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')))
        return path;
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE means the buffer is too small, so it doubles; after another error, such as a
        // deleted folder, the path comes back still relative.
        if (errno != ERANGE)
            return path;
        buffer.resize(buffer.size() * 2);
    }
    QString folder = decode(buffer.data());
    // The root folder already ends in a slash.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + path;
}
