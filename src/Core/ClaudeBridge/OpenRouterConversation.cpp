/*
 * Builds the message list for one question: the system text, a user and assistant pair for each
 * earlier exchange that has an answer, then the new question with its attachments. One set of
 * context texts already sent runs through all of it, oldest first, so a repeated context is sent
 * in full once and afterwards only mentioned. Attachments travel with the new question only, as
 * data URLs encoded here; those of earlier exchanges are not sent again.
 */
#include "Core/ClaudeBridge/OpenRouterConversation.h"

#include <QFile>
#include <QFileInfo>

namespace {

using Part = OpenRouterClient::Message::Part;

QList<AskContextItem> storedItems(const AskExchange& exchange)
{
    if (!exchange.contextJSON)
        return {};
    // Stored context that cannot be decoded counts as none, so the old question is still sent,
    // just without it.
    auto items = AskContextItem::decodeList(exchange.contextJSON->toUtf8());
    return items ? std::move(items).value() : QList<AskContextItem>();
}

// "data:<type>;base64,<bytes>" written straight into one UTF-16 buffer: an attachment may be megabytes, and going
// through a Base64 byte array and a Latin-1 conversion would copy it twice more.
QString dataURL(QLatin1String type, const uchar* bytes, qint64 size)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const QLatin1String head("data:");
    const QLatin1String tail(";base64,");
    // Four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8. The string
    // starts uninitialized, so the loops below must write exactly this many.
    const qint64 encoded = (size + 2) / 3 * 4;
    QString url(head.size() + type.size() + tail.size() + encoded, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(url.data());
    for (QLatin1String piece : { head, type, tail }) {
        for (char c : piece)
            *out++ = char16_t(uchar(c));
    }
    qint64 i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes make 24 bits, read as four 6-bit indexes: "Man" becomes "TWFu". The top
        // index needs no mask, as nothing lies above it.
        const quint32 group = quint32(bytes[i]) << 16 | quint32(bytes[i + 1]) << 8 | bytes[i + 2];
        *out++ = char16_t(kAlphabet[group >> 18]);
        *out++ = char16_t(kAlphabet[(group >> 12) & 63]);
        *out++ = char16_t(kAlphabet[(group >> 6) & 63]);
        *out++ = char16_t(kAlphabet[group & 63]);
    }
    // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==" and
    // "Ma" becomes "TWE=".
    if (const qint64 rest = size - i) {
        const quint32 group = quint32(bytes[i]) << 16 | (rest == 2 ? quint32(bytes[i + 1]) << 8 : 0);
        *out++ = char16_t(kAlphabet[group >> 18]);
        *out++ = char16_t(kAlphabet[(group >> 12) & 63]);
        *out++ = rest == 2 ? char16_t(kAlphabet[(group >> 6) & 63]) : u'=';
        *out++ = u'=';
    }
    return url;
}

std::optional<Part> attachmentPart(const QUrl& url)
{
    // A URL without the file scheme is used as a path just as it is written.
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    const QString extension = QFileInfo(path).suffix().toLower();
    const bool image = OpenRouterConversation::imageExtensions().contains(extension);
    if (!image && extension != QLatin1String("pdf"))
        return std::nullopt;
    QFile file(path);
    // The size is checked before reading so a huge file is never loaded.
    if (!file.open(QIODevice::ReadOnly) || file.size() >= OpenRouterConversation::kAttachmentLimit)
        return std::nullopt;
    const qint64 size = file.size();
    QByteArray read;
    // Mapping spares a copy of the whole file. The mapping lasts as long as `file`, and dataURL()
    // has copied the bytes out by then.
    const uchar* bytes = size > 0 ? file.map(0, size) : nullptr;
    if (!bytes) {
        // Not mappable (a pipe, an empty file): read at most up to the limit, in case the file grows meanwhile.
        read = file.read(OpenRouterConversation::kAttachmentLimit);
        if (read.size() >= OpenRouterConversation::kAttachmentLimit || file.error() != QFileDevice::NoError)
            return std::nullopt;
        bytes = reinterpret_cast<const uchar*>(read.constData());
    }
    const qint64 length = read.isNull() ? size : read.size();
    if (image) {
        const QString type
            = QStringLiteral("image/") + (extension == QLatin1String("jpg") ? QStringLiteral("jpeg") : extension);
        // Needs a name of its own: QLatin1String only points at these bytes.
        const QByteArray latin1 = type.toLatin1();
        return Part::image(dataURL(QLatin1String(latin1), bytes, length));
    }
    return Part::file(QFileInfo(path).fileName(), dataURL(QLatin1String("application/pdf"), bytes, length));
}

} // namespace

const QSet<QString>& OpenRouterConversation::imageExtensions()
{
    static const QSet<QString> extensions { QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("gif"), QStringLiteral("webp") };
    return extensions;
}

std::optional<QString> OpenRouterConversation::attachmentRefusal(const QString& path)
{
    // The same type and size rules as in attachmentPart(), which skips a file without saying why;
    // a change to one belongs in both. A file of exactly kAttachmentLimit is refused in both.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (!imageExtensions().contains(extension) && extension != QLatin1String("pdf"))
        return QStringLiteral("OpenRouter is sent only images and PDF documents");
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return QStringLiteral("the copy could not be read");
    if (info.size() >= kAttachmentLimit)
        return QStringLiteral("it is larger than OpenRouter takes (15 MB)");
    return std::nullopt;
}

QString OpenRouterConversation::userText(
    const QString& question, const QList<AskContextItem>& context, QSet<QString>& seen)
{
    if (context.isEmpty())
        return question;
    QStringList lines;
    for (const AskContextItem& item : context) {
        // Compared by content, not label: the same text under another label is also replaced by
        // the note, even within one question.
        if (seen.contains(item.content)) {
            lines << QStringLiteral("(Context \"") + item.label
                    + QStringLiteral("\": same as earlier in this conversation.)");
        } else {
            seen.insert(item.content);
            QString label = item.label;
            // The label stands between double quotes, so one inside it would end the attribute
            // early: My "notes" becomes My 'notes'.
            label.replace(QLatin1Char('"'), QLatin1Char('\''));
            lines << QStringLiteral("<context label=\"") + label + QStringLiteral("\">") << item.content.trimmed()
                  << QStringLiteral("</context>");
        }
        lines << QString();
    }
    lines << QStringLiteral("Question:") << question;
    return lines.join(QLatin1Char('\n'));
}

QList<OpenRouterClient::Message> OpenRouterConversation::messages(const QString& system,
    const QList<AskExchange>& history, const QList<AskContextItem>& context, const QString& question,
    const QList<QUrl>& attachments)
{
    QList<OpenRouterClient::Message> result { { QStringLiteral("system"), { Part::textPart(system) } } };
    QSet<QString> seen;
    for (const AskExchange& exchange : history) {
        // Skipped before userText() runs, so its context does not enter `seen`; otherwise a later
        // note could point to text that was never sent.
        if (exchange.answerMarkdown.isEmpty())
            continue;
        result.append(
            { QStringLiteral("user"), { Part::textPart(userText(exchange.question, storedItems(exchange), seen)) } });
        result.append({ QStringLiteral("assistant"), { Part::textPart(exchange.answerMarkdown) } });
    }
    // Built after the history, since its notes refer back to it. With no attachment added it keeps
    // a single text part, which OpenRouterClient::body() sends as a plain string.
    OpenRouterClient::Message current { QStringLiteral("user"), { Part::textPart(userText(question, context, seen)) } };
    for (const QUrl& url : attachments) {
        if (auto part = attachmentPart(url))
            current.parts.append(std::move(*part));
    }
    result.append(std::move(current));
    return result;
}
