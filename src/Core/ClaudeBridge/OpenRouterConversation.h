#pragma once

#include "Core/ClaudeBridge/AskContextItem.h"
#include "Core/ClaudeBridge/OpenRouterClient.h"
#include "Core/Store/AskExchange.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

// The chat messages of one OpenRouter question: the instructions, the answered exchanges before it, and the
// question with its context blocks and attached images and PDF documents. Context that an earlier message
// already carried in full is sent as a one-line reference. Never fails: undecodable stored context, unreadable,
// oversized and unsupported attachments are left out.
namespace OpenRouterConversation {
// An attachment of this size or more is not sent.
inline constexpr qint64 kAttachmentLimit = 15'000'000;

const QSet<QString>& imageExtensions();
// Why the file would be left out of a message (a sentence without a full stop), none when it is sent.
std::optional<QString> attachmentRefusal(const QString& path);

QList<OpenRouterClient::Message> messages(const QString& system, const QList<AskExchange>& history,
    const QList<AskContextItem>& context, const QString& question, const QList<QUrl>& attachments);
// The text of one user message; adds the contents it writes out in full to `seen`.
QString userText(const QString& question, const QList<AskContextItem>& context, QSet<QString>& seen);
} // namespace OpenRouterConversation
